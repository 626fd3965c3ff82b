#include "console/terminal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using console::Cursor;

struct ReportCase {
  const char* name;
  std::string bytes;
  std::optional<Cursor> expected;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class CursorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CursorReport, IsFoundAmongOtherBytes) {
  const auto found = console::find_cursor_report(GetParam().bytes);
  EXPECT_EQ(found ? std::optional(found->cursor) : std::nullopt, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CursorReport,
    ::testing::Values(ReportCase{"Plain", "\x1b[12;5R", Cursor{5, 12}},
                      ReportCase{"AfterTypeAhead", "ls -l\r\x1b[3;1R", Cursor{1, 3}},
                      ReportCase{"AfterAnArrowKey", "\x1b[A\x1b[25;80R", Cursor{80, 25}},
                      ReportCase{"FollowedByKeys", "\x1b[7;9Rxyz", Cursor{9, 7}},
                      ReportCase{"Incomplete", "\x1b[7;9", std::nullopt},
                      ReportCase{"NoSemicolon", "\x1b[79R", std::nullopt},
                      ReportCase{"ZeroRow", "\x1b[0;4R", std::nullopt},
                      ReportCase{"EmptyColumn", "\x1b[4;R", std::nullopt},
                      ReportCase{"TwoSemicolons", "\x1b[4;5;6R", std::nullopt},
                      ReportCase{"Huge", "\x1b[99999999999;1R", std::nullopt},
                      ReportCase{"Nothing", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes arrive in the chunks given; reports come out, every other byte stays, in order.
struct SortCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Cursor> reports;
  std::string keys;
  friend void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }
};

class ReplySorting : public ::testing::TestWithParam<SortCase> {};

TEST_P(ReplySorting, KeepsTheKeysAroundTheReports) {
  console::ReplySorter sorter;
  for (const auto& chunk : GetParam().chunks) sorter.feed(chunk);
  EXPECT_EQ(sorter.reports(), GetParam().reports);
  EXPECT_EQ(sorter.keys(), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReplySorting,
    ::testing::Values(
        SortCase{"ReportAlone", {"\x1b[3;7R"}, {Cursor{7, 3}}, ""},
        SortCase{"KeysBeforeAndAfter", {"ls -l\n\x1b[3;7Recho\r"}, {Cursor{7, 3}}, "ls -l\necho\r"},
        SortCase{"TwoReports", {"a\x1b[3;7R\x1b[40;80Rb"}, {Cursor{7, 3}, Cursor{80, 40}}, "ab"},
        SortCase{"ReportInPieces", {"x\x1b", "[1", "2;", "5", "Ry"}, {Cursor{5, 12}}, "xy"},
        SortCase{"ArrowKeyIsAKey", {"\x1b[A", "\x1b[2;2R"}, {Cursor{2, 2}}, "\x1b[A"},
        SortCase{"ArrowKeyInPieces", {"\x1b[", "A"}, {}, "\x1b[A"},
        SortCase{"UnfinishedReportStays", {"k\x1b[5;"}, {}, "k\x1b[5;"},
        SortCase{"ZeroRowIsNoReport", {"\x1b[0;4R"}, {}, "\x1b[0;4R"},
        SortCase{"ManyChunksOfKeys", {"one ", "two ", "three"}, {}, "one two three"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
