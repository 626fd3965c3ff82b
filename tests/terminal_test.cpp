#include "console/terminal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  EXPECT_EQ(console::find_cursor_report(GetParam().bytes), GetParam().expected);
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

}  // namespace
