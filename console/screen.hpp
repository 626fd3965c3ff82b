// A model of the text screen: cells and a cursor, changed only by the bytes written to it.
#pragma once

#include <functional>
#include <vector>

namespace console {

// 1-based column and row, as the screen addresses them.
struct Cursor {
  int x = 1;
  int y = 1;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

enum class CellState : unsigned char {
  unknown,  // never written: whatever the terminal showed before we started
  shown,    // the terminal shows this cell's byte
  dirty,    // written here, not yet sent to the terminal
};

class Screen {
 public:
  // Sizes below 1 x 1 are raised to it; the cursor is clamped onto the screen.
  Screen(int width, int height, Cursor start);

  // CR returns to column 1, LF moves down and keeps the column, every other byte fills the
  // cell under the cursor and moves right; past the last column the cursor wraps to the next
  // row, past the last row the whole screen scrolls up by one.
  void put(unsigned char byte);

  // Moves the cursor; a column or row off the screen leaves it where it is.
  void gotoxy(int x, int y);

  // Takes over the cells `old` holds and has not yet shown, `rows_down` rows lower, and its
  // cursor with them when there are any: the terminal moved what it shows by as much. Cells
  // that land off this screen are lost.
  void take_unshown(const Screen& old, int rows_down);

  // Called just before every scroll, while the rows still stand where they were.
  void on_scroll(std::function<void()> hook) { before_scroll_ = std::move(hook); }

  int width() const { return width_; }
  int height() const { return height_; }
  Cursor cursor() const { return cursor_; }
  unsigned char byte_at(int x, int y) const { return bytes_[index(x, y)]; }
  CellState state_at(int x, int y) const { return states_[index(x, y)]; }
  void mark_shown(int x, int y) { states_[index(x, y)] = CellState::shown; }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x - 1);
  }
  void line_feed();
  void scroll();

  int width_;
  int height_;
  Cursor cursor_;
  std::vector<unsigned char> bytes_;
  std::vector<CellState> states_;
  std::function<void()> before_scroll_;
};

}  // namespace console
