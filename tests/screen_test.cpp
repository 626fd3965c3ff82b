#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::Cursor;
using console::Screen;

void put_all(Screen& screen, const std::string& bytes) {
  for (unsigned char byte : bytes) screen.put(byte);
}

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
  put_all(screen, "aa\r\nbb\r\ncc\r\ndd");
  EXPECT_EQ(row_text(screen, 1), "bb  ");
  EXPECT_EQ(row_text(screen, 2), "cc  ");
  EXPECT_EQ(row_text(screen, 3), "dd  ");
  EXPECT_EQ(screen.cursor(), (Cursor{3, 3}));
}

TEST(ScreenScroll, CallsTheHookBeforeRowsMove) {
  Screen screen(4, 2, {1, 2});
  put_all(screen, "top");
  std::string seen;
  screen.on_scroll([&] { seen = row_text(screen, 2); });
  put_all(screen, "\n");
  EXPECT_EQ(seen, "top ");
  EXPECT_EQ(row_text(screen, 1), "top ");
  EXPECT_EQ(screen.state_at(1, 2), console::CellState::shown);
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
  EXPECT_EQ(screen.state_at(2, 2), console::CellState::dirty);
  EXPECT_EQ(screen.state_at(1, 2), console::CellState::unknown);
}

TEST(ScreenUnshown, MovesWithTheTerminalOntoTheNewScreen) {
  Screen old(10, 6, {1, 2});
  put_all(old, "gone\r\nshown\r\n");
  for (int x = 1; x <= 5; ++x) old.mark_shown(x, 3);
  put_all(old, "drawn\r\nnext0123456789");  // a row wider than the new screen, and a wrap
  Screen fresh(6, 4, {1, 2});               // the terminal moved its rows up by two
  fresh.take_unshown(old, -2);              // "gone" lands above the screen
  EXPECT_EQ(row_text(fresh, 1), "      ");  // shown already: not taken again
  EXPECT_EQ(row_text(fresh, 2), "drawn ");
  EXPECT_EQ(row_text(fresh, 3), "next01");
  EXPECT_EQ(row_text(fresh, 4), "6789  ");
  EXPECT_EQ(fresh.state_at(1, 2), console::CellState::dirty);
  EXPECT_EQ(fresh.state_at(1, 1), console::CellState::unknown);
  EXPECT_EQ(fresh.cursor(), (Cursor{5, 4}));
}

TEST(ScreenUnshown, NothingUnshownKeepsTheCursorGiven) {
  Screen old(10, 6, {4, 3});
  Screen fresh(10, 6, {1, 5});
  fresh.take_unshown(old, 2);
  EXPECT_EQ(fresh.cursor(), (Cursor{1, 5}));
}

TEST(ScreenSize, DegenerateSizesStillHoldTheCursor) {
  Screen screen(0, -4, {9, 9});
  EXPECT_EQ(screen.width(), 1);
  EXPECT_EQ(screen.height(), 1);
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
  put_all(screen, "abc\n\r");
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
  EXPECT_EQ(screen.byte_at(1, 1), ' ');  // every character scrolled away at once
}

}  // namespace
