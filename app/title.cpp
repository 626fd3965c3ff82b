/*
 * Draws the title box through the console in code page 437 bytes, each row made of a border,
 * kInnerWidth cells and a border.
 */
#include "app/title.hpp"

namespace app {
namespace {

// Code page 437 double-line box characters.
constexpr int kTopLeft = 201;      // ╔
constexpr int kTopRight = 187;     // ╗
constexpr int kBottomLeft = 200;   // ╚
constexpr int kBottomRight = 188;  // ╝
constexpr int kHorizontal = 205;   // ═
constexpr int kVertical = 186;     // ║
constexpr int kInnerWidth = 26;

constexpr char kCredit[] = " Wisdom of many ages      ";
// sizeof counts the closing NUL, so 27 - 1 = 26.
static_assert(sizeof kCredit - 1 == kInnerWidth, "the credit fills the box exactly");

}  // namespace

void cprintr(console::Console& con, int c, int n) {
  for (int i = 0; i < n; ++i) con.cprintf("%c", c);
}

void display_title(console::Console& con) {
  con.cprintf("%c", kTopLeft);
  cprintr(con, kHorizontal, kInnerWidth);
  con.cprintf("%c\r\n", kTopRight);
  // The text between the two borders must also be kInnerWidth characters long; no assertion checks
  // this one.
  con.cprintf("%c Aphorizmator v2.0        %c\r\n", kVertical, kVertical);
  con.cprintf("%c%s%c\r\n", kVertical, kCredit, kVertical);
  con.cprintf("%c", kBottomLeft);
  cprintr(con, kHorizontal, kInnerWidth);
  con.cprintf("%c\r\n\n", kBottomRight);
}

}  // namespace app
