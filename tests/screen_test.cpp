/*
 * Checks the in-memory model of a text screen: where bytes move the cursor, which cells they fill
 * and which rows are still waiting to be shown. Rows and columns count from 1. A written row that
 * scrolls off the top before it is shown stays held at row 0 and then at negative rows, until
 * mark_shown lets it go. The tests feed bytes through put_all and then ask the model for its
 * cursor, its cells and its unshown rows.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::Cursor;
using console::Screen;

// Goes through unsigned char so that bytes above 0x7F, such as 0xC9, do not turn negative where
// char is signed.
void put_all(Screen& screen, const std::string& bytes) {
  for (unsigned char byte : bytes) screen.put(byte);
}

// Gives the full width, with blanks as spaces. Row 0 works too and shows the row that last
// scrolled off, if it is still held.
std::string row_text(const Screen& screen, int y) {
  std::string text;
  for (int x = 1; x <= screen.width(); ++x) text += static_cast<char>(screen.byte_at(x, y));
  return text;
}

struct CursorCase {
  const char* name;
  int width;
  int height;
  Cursor start;
  std::string bytes;
  Cursor expected;
  friend void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }
};

class ScreenCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(ScreenCursor, EndsWhereTheRulesSay) {
  const CursorCase& c = GetParam();
  Screen screen(c.width, c.height, c.start);
  put_all(screen, c.bytes);
  EXPECT_EQ(screen.cursor(), c.expected);
}

// The cursor wraps as soon as the last column is filled, not at the next character: from {9, 2} on
// a width of 10, "xy" fills columns 9 and 10 and ends at {1, 3}. In the bottom right cell the same
// wrap scrolls, so the cursor stays on row 5.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScreenCursor,
    ::testing::Values(CursorCase{"CarriageReturnGoesToColumnOne", 80, 25, {7, 3}, "\r", {1, 3}},
                      CursorCase{"LineFeedKeepsTheColumn", 80, 25, {7, 3}, "\n", {7, 4}},
                      CursorCase{"TwoLinesFromColumnOne", 80, 25, {1, 5}, "a\r\nb\r\n", {1, 7}},
                      CursorCase{"CharacterMovesRight", 80, 25, {1, 1}, "abc", {4, 1}},
                      CursorCase{"LastColumnWrapsToNextRow", 10, 5, {9, 2}, "xy", {1, 3}},
                      CursorCase{
                          "LongLineContinuesOnNextRow", 10, 5, {1, 1}, "0123456789ab", {3, 2}},
                      CursorCase{"CrLfOnLastRowStaysOnLastRow", 80, 25, {5, 25}, "\r\n", {1, 25}},
                      CursorCase{"BottomRightCellScrolls", 10, 5, {10, 5}, "z", {1, 5}},
                      CursorCase{"EmptyRowAfterBoxLine", 80, 25, {1, 1}, "x\r\n\n", {1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenScroll, MovesEveryRowUpAndBlanksTheLast) {
  Screen screen(4, 3, {1, 1});
  // Four lines on three rows: the third CR LF scrolls once, taking "aa" off the top, and "dd"
  // leaves the cursor in column 3.
  put_all(screen, "aa\r\nbb\r\ncc\r\ndd");
  EXPECT_EQ(row_text(screen, 1), "bb  ");
  EXPECT_EQ(row_text(screen, 2), "cc  ");
  EXPECT_EQ(row_text(screen, 3), "dd  ");
  EXPECT_EQ(screen.cursor(), (Cursor{3, 3}));
}

TEST(ScreenScroll, IsHeldUntilShown) {
  Screen screen(4, 2, {1, 2});
  // "top" is written on row 2, and each line feed on the last row moves it up by one, to row 1 and
  // then to row 0.
  put_all(screen, "top\n\n");
  EXPECT_EQ(screen.unshown_scrolls(), 2);
  EXPECT_EQ(row_text(screen, 0), "top ");
  EXPECT_FALSE(screen.unshown(1, 2)) << "the terminal brings the new row in blank";
  // Clears the count of scrolls alone; rows that scrolled off are released one by one with
  // mark_shown.
  screen.mark_scrolls_shown();
  EXPECT_EQ(screen.unshown_scrolls(), 0);
  EXPECT_EQ(row_text(screen, 0), "top ") << "its cells wait for a frame of their own";
}

struct GotoCase {
  int x;
  int y;
  Cursor expected;
  friend void PrintTo(const GotoCase& c, std::ostream* os) { *os << c.x << "," << c.y; }
};

class ScreenGotoxy : public ::testing::TestWithParam<GotoCase> {};

TEST_P(ScreenGotoxy, MovesOnlyOntoTheScreen) {
  Screen screen(80, 25, {4, 6});
  screen.gotoxy(GetParam().x, GetParam().y);
  EXPECT_EQ(screen.cursor(), GetParam().expected);
}

// A position with either coordinate out of range is ignored, not clamped: {81, 5} leaves the
// cursor at {4, 6}, not at {80, 5}.
INSTANTIATE_TEST_SUITE_P(Range, ScreenGotoxy,
                         ::testing::Values(GotoCase{1, 0, {4, 6}}, GotoCase{0, 5, {4, 6}},
                                           GotoCase{81, 5, {4, 6}}, GotoCase{1, 26, {4, 6}},
                                           GotoCase{-3, -3, {4, 6}}, GotoCase{1, 1, {1, 1}},
                                           GotoCase{80, 25, {80, 25}}, GotoCase{12, 9, {12, 9}}));

TEST(ScreenCells, WrittenBytesAreDirtyOthersUnknown) {
  Screen screen(10, 3, {2, 2});
  put_all(screen, "\xC9Z");
  EXPECT_EQ(screen.byte_at(2, 2), 0xC9);
  EXPECT_EQ(screen.byte_at(3, 2), 'Z');
  EXPECT_TRUE(screen.unshown(2, 2));
  // The row has been written to, but this cell in it has not, so there is nothing to show for it.
  EXPECT_FALSE(screen.unshown(1, 2));
}

TEST(ScreenUnshown, MovesWithTheTerminalOntoTheNewScreen) {
  Screen old(10, 6, {1, 2});
  put_all(old, "gone\r\nshown\r\n");
  old.mark_shown(3);
  // "drawn" goes to row 4, "next012345" to row 5 and "6789" to row 6, leaving the cursor at {5,
  // 6}. Moved up by two and cut to six columns, these become rows 2 to 4, and the cursor becomes
  // {5, 4}.
  put_all(old, "drawn\r\nnext0123456789");  // a row wider than the new screen, and a wrap
  Screen fresh(6, 4, {1, 2});               // the terminal moved its rows up by two
  fresh.take_unshown(old, -2);              // "gone" lands above the screen
  EXPECT_EQ(row_text(fresh, 1), "      ");  // shown already: not taken again
  EXPECT_EQ(row_text(fresh, 2), "drawn ");
  EXPECT_EQ(row_text(fresh, 3), "next01");
  EXPECT_EQ(row_text(fresh, 4), "6789  ");
  EXPECT_TRUE(fresh.unshown(1, 2));
  EXPECT_FALSE(fresh.unshown(1, 1));
  EXPECT_EQ(fresh.cursor(), (Cursor{5, 4}));
}

TEST(ScreenUnshown, NothingUnshownKeepsTheCursorGiven) {
  Screen old(10, 6, {4, 3});
  Screen fresh(10, 6, {1, 5});
  // With no row to take, the shift is not applied to the cursor either: it stays at {1, 5}, the
  // place given to the constructor.
  fresh.take_unshown(old, 2);
  EXPECT_EQ(fresh.cursor(), (Cursor{1, 5}));
}

constexpr int kLargest = 65535;  // the largest size a terminal can report

TEST(ScreenRows, OnlyTheRowsWrittenAreHeldAndScrollWithTheScreen) {
  // A full grid of this size would have over four billion cells, so the model can only hold the
  // rows that were written.
  Screen screen(kLargest, kLargest, {1, kLargest - 1});
  put_all(screen, "ab\r\ncd\r\n");  // the second CR LF scrolls
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{kLargest - 2, kLargest - 1}));
  EXPECT_EQ(screen.row_length(kLargest - 2), 2);
  EXPECT_EQ(screen.row_length(kLargest), 0);
  EXPECT_EQ(screen.byte_at(2, kLargest - 2), 'b');
  EXPECT_EQ(screen.byte_at(1, kLargest - 1), 'c');
  EXPECT_EQ(screen.byte_at(kLargest, kLargest - 1), ' ');
  EXPECT_EQ(screen.cursor(), (Cursor{1, kLargest}));
  EXPECT_TRUE(screen.unshown(1, kLargest - 1));
  EXPECT_FALSE(screen.unshown(3, kLargest - 1));  // never written
  EXPECT_FALSE(screen.unshown(1, 1));
  EXPECT_FALSE(screen.unshown(kLargest, kLargest));
}

TEST(ScreenRows, RowsScrolledOffTheTopAreHeldAboveItUntilShown) {
  Screen screen(kLargest, 3, {1, 1});
  put_all(screen, "a\r\nb\r\nc\r\nd");
  // The third CR LF has already scrolled once, putting "a" at row 0. Ten more scrolls take "a" to
  // "d" to rows -10 to -7, and make 11 scrolls in all.
  for (int i = 0; i < 10; ++i) put_all(screen, "\n");
  put_all(screen, "e");
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{-10, -9, -8, -7, 3}));
  EXPECT_EQ(screen.unshown_scrolls(), 11);
  EXPECT_EQ(screen.byte_at(1, -9), 'b');
  EXPECT_EQ(screen.byte_at(2, 3), 'e');  // the column kept through the line feeds
  EXPECT_FALSE(screen.unshown(1, 3));
  for (const int y : {-10, -9, -8, -7}) screen.mark_shown(y);
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{3}));
}

TEST(ScreenRows, ARowShownIsNoLongerHeldUntilWrittenAgain) {
  Screen screen(20, 5, {4, 2});
  put_all(screen, "xy\r\nz");
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{2, 3}));
  screen.mark_shown(2);
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{3}));
  EXPECT_EQ(screen.row_length(2), 0);
  EXPECT_FALSE(screen.unshown(5, 2));
  screen.gotoxy(5, 2);
  // Writing to a row that was shown holds it again, but with the new cell alone; its neighbour "x"
  // in column 4 is not sent a second time.
  put_all(screen, "Y");
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{2, 3}));
  EXPECT_FALSE(screen.unshown(4, 2)) << "shown before";
  EXPECT_TRUE(screen.unshown(5, 2));
  EXPECT_EQ(screen.byte_at(5, 2), 'Y');
  EXPECT_EQ(screen.byte_at(1, 3), 'z');
}

TEST(ScreenRows, ARowScrolledAwayIsHeldAtRowZero) {
  Screen screen(20, 2, {1, 1});
  put_all(screen, "a\r\nb\r\n");
  EXPECT_EQ(screen.unshown_rows(), (std::vector<int>{0, 1}));
  EXPECT_EQ(screen.byte_at(1, 0), 'a');
  EXPECT_EQ(screen.byte_at(1, 1), 'b');
}

TEST(ScreenUnshown, HugeScreensTakeOnlyTheRowsWritten) {
  Screen old(kLargest, kLargest, {1, kLargest - 1});
  put_all(old, "left\r\n");
  Screen fresh(kLargest, kLargest, {1, 1});
  // "left" stands on row 65534 and the shift is -65532, so it lands on row 2. The cursor goes from
  // row 65535 to row 3.
  fresh.take_unshown(old, -(kLargest - 3));
  EXPECT_EQ(fresh.unshown_rows(), (std::vector<int>{2}));
  EXPECT_EQ(row_text(fresh, 2).substr(0, 5), "left ");
  EXPECT_EQ(fresh.cursor(), (Cursor{1, 3}));
}

TEST(ScreenSize, DegenerateSizesStillHoldTheCursor) {
  // Sizes below 1 become 1, and the starting cursor is pulled onto the single cell that is left.
  Screen screen(0, -4, {9, 9});
  EXPECT_EQ(screen.width(), 1);
  EXPECT_EQ(screen.height(), 1);
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
  put_all(screen, "abc\n\r");
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
  EXPECT_EQ(screen.byte_at(1, 1), ' ');  // every character scrolled away at once
}

}  // namespace
