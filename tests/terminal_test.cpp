/*
 * Checks that cursor reports are recognised, separated from typed keys and used to measure the
 * screen. The first two suites hand complete strings to find_cursor_report, the third feeds pieces
 * to a ReplySorter and then reads both of its outputs, and the last test measures through a Tty on
 * a pseudo-terminal whose other end is played by a thread. On the wire the row comes before the
 * column, while Cursor holds the column first, so expected values look swapped.
 */
#include "console/terminal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/tty.hpp"

namespace {

using console::Cursor;

using Report = std::optional<Cursor>;  // none: a report whose numbers are no place

struct ReportCase {
  const char* name;
  std::string bytes;
  std::optional<Report> expected;  // none: no report at all
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class CursorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CursorReport, IsFoundAmongOtherBytes) {
  const auto found = console::find_cursor_report(GetParam().bytes);
  EXPECT_EQ(found ? std::optional(found->cursor) : std::nullopt, GetParam().expected);
}

// In the first case row 12 and column 5 become Cursor{5, 12}. A minus inside a number makes the
// bytes no report at all, unlike a leading minus, which the next suite expects to be a report
// without a place.
INSTANTIATE_TEST_SUITE_P(
    Replies, CursorReport,
    ::testing::Values(ReportCase{"Plain", "\x1b[12;5R", Report{Cursor{5, 12}}},
                      ReportCase{"AfterTypeAhead", "ls -l\r\x1b[3;1R", Report{Cursor{1, 3}}},
                      ReportCase{"AfterAnArrowKey", "\x1b[A\x1b[25;80R", Report{Cursor{80, 25}}},
                      ReportCase{"FollowedByKeys", "\x1b[7;9Rxyz", Report{Cursor{9, 7}}},
                      ReportCase{"LargestTerminal", "\x1b[65535;65535R",
                                 Report{Cursor{65535, 65535}}},
                      ReportCase{"Incomplete", "\x1b[7;9", std::nullopt},
                      ReportCase{"NoSemicolon", "\x1b[79R", std::nullopt},
                      ReportCase{"EmptyColumn", "\x1b[4;R", std::nullopt},
                      ReportCase{"TwoSemicolons", "\x1b[4;5;6R", std::nullopt},
                      ReportCase{"MinusInsideANumber", "\x1b[4-1;5R", std::nullopt},
                      ReportCase{"Nothing", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers no terminal can have: still the terminal's answer, just no place on it.
class ImpossibleReport : public ::testing::TestWithParam<std::string> {};

TEST_P(ImpossibleReport, IsAReportWithNoPlace) {
  // One key on each side pins the bounds: around a six-byte report the string has 8 bytes, so
  // start is 1 and end is 7, one past the R.
  const std::string bytes = "k" + GetParam() + "z";
  const auto found = console::find_cursor_report(bytes);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->cursor, std::nullopt);
  EXPECT_EQ(found->start, 1u);
  EXPECT_EQ(found->end, bytes.size() - 1);
}

// 65536 is one above the largest valid coordinate, and the twenty-digit row does not fit in 64
// bits, so parsing has to survive overflow and still find the end of the report.
INSTANTIATE_TEST_SUITE_P(Replies, ImpossibleReport,
                         ::testing::Values("\x1b[0;0R", "\x1b[0;4R", "\x1b[4;0R", "\x1b[-1;5R",
                                           "\x1b[5;-3R", "\x1b[65536;1R", "\x1b[1;65536R",
                                           "\x1b[99999999;99999999R",
                                           "\x1b[99999999999999999999;1R"));

// The bytes arrive in the chunks given; reports come out, every other byte stays, in order.
struct SortCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Report> reports;
  std::string keys;
  friend void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }
};

class ReplySorting : public ::testing::TestWithParam<SortCase> {};

TEST_P(ReplySorting, KeepsTheKeysAroundTheReports) {
  console::ReplySorter sorter;
  // One sorter sees all the chunks, so a sequence cut anywhere must be carried over to the next
  // feed.
  for (const auto& chunk : GetParam().chunks) sorter.feed(chunk);
  EXPECT_EQ(sorter.reports(), GetParam().reports);
  EXPECT_EQ(sorter.keys(), GetParam().keys);
}

// ReportInPieces joins up to x, a report of row 12 and column 5, then y: the result is Cursor{5,
// 12} and the keys "xy". An escape sequence that turns out to be no report, or is still unfinished
// at the end, must come back whole among the keys.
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
        SortCase{"ZeroRowIsAReportWithNoPlace", {"\x1b[0;4R"}, {std::nullopt}, ""},
        SortCase{"NegativeRowInPieces", {"a\x1b[-", "1;9", "Rb"}, {std::nullopt}, "ab"},
        SortCase{"ManyChunksOfKeys", {"one ", "two ", "three"}, {}, "one two three"}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits up to a second for the program's cursor query on the terminal's master side.
bool await_query(int master) {
  // Gathered across reads, since the query may arrive split or behind other output.
  std::string sent;
  while (sent.find("\x1b[6n") == std::string::npos) {
    pollfd readable{master, POLLIN, 0};
    char chunk[64];
    // A timeout gives 0 and a failure -1, so both end the wait.
    if (::poll(&readable, 1, 1000) != 1) return false;
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) return false;
    sent.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

void set_size(int master, int width, int height) {
  winsize size{};
  // The fields of winsize are 16-bit, so larger values would wrap.
  size.ws_col = static_cast<unsigned short>(width);
  size.ws_row = static_cast<unsigned short>(height);
  ::ioctl(master, TIOCSWINSZ, &size);
}

// The window grows between the program's look at its size and the terminal's answer, which is
// of the new size: the answer and the size it read belong to different windows.
TEST(Tty, ASizeChangeDuringTheMeasurementMeasuresAgain) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  set_size(master, 40, 10);
  bool asked_again = false;
  std::thread terminal([&] {
    if (!await_query(master)) return;
    // The new size and the signal must both come before the answer; otherwise the program could
    // accept the answer before it learns of the change.
    set_size(master, 80, 30);
    ::raise(SIGWINCH);  // as the kernel sends it to the terminal's foreground
    (void)::write(master, "\x1b[30;1R", 8);
    // A second query is the proof that the first answer was not simply accepted.
    asked_again = await_query(master);
    if (asked_again) (void)::write(master, "\x1b[30;1R", 8);
  });
  std::optional<console::Layout> layout;
  sys::ScreenChange change;
  {
    // The inner scope destroys the Tty while the master side is still open.
    console::Tty tty{sys::UniqueFd(slave)};
    EXPECT_TRUE(tty.taken());
    layout = tty.measure(change, std::chrono::milliseconds(1000));
  }
  // The thread uses master and writes asked_again, so it must finish before the one is closed and
  // the other read.
  terminal.join();
  ::close(master);
  EXPECT_TRUE(asked_again);
  ASSERT_TRUE(layout.has_value());
  // Row 30 does not exist in the first window of 10 rows; it fits only the size of 80 by 30 read
  // again after the change.
  EXPECT_EQ(layout->size, (console::Size{80, 30}));
  EXPECT_EQ(layout->cursor, (Cursor{1, 30}));
  EXPECT_TRUE(change.resized);
}

}  // namespace
