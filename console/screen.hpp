// A model of the text screen: cells and a cursor, changed only by the bytes written to it.
//
// Only the rows written to are kept, each as far as it was written, and the rows that hold
// cells not yet shown are listed apart: a terminal of any size costs the model no more than
// what is drawn on it, and a scroll or a frame costs the same on every size.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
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
  unsigned char byte_at(int x, int y) const;
  CellState state_at(int x, int y) const;
  // Every cell of row `y` written and not yet shown is shown now.
  void mark_shown(int y);

  // The rows that hold written cells, top to bottom. Every other row is blank, unknown or
  // shown as blank.
  std::vector<int> kept_rows() const;
  // The rows that hold cells written and not yet shown, top to bottom.
  std::vector<int> dirty_rows() const;
  // How many cells of row `y`, from column 1, may hold written bytes: every cell to their
  // right is blank and was never written.
  int row_length(int y) const;

 private:
  struct Cell {
    unsigned char byte = ' ';
    CellState state = CellState::unknown;
  };
  struct Row {
    CellState rest = CellState::unknown;  // the state of every cell past those held
    bool dirty = false;                   // listed in dirty_lines_
    std::vector<Cell> cells;
  };
  // Rows are keyed by their line since the start, which a scroll does not change: the row
  // on screen is that line less the lines scrolled away.
  using Line = std::int64_t;

  Line line_of(int y) const { return scrolled_ + y; }
  CellState unwritten_state(Line line) const {
    return line >= shown_blank_from_ ? CellState::shown : CellState::unknown;
  }
  const Row* find_row(int y) const;
  Row& row_at(int y);
  // Writes `byte` into the cell, not yet shown.
  void write(int x, int y, unsigned char byte);
  void line_feed();
  void scroll();

  int width_;
  int height_;
  Cursor cursor_;
  std::map<Line, Row> rows_;
  std::set<Line> dirty_lines_;
  Line scrolled_ = 0;
  // Lines from here on came in blank at the bottom with a scroll, so the terminal shows them.
  Line shown_blank_from_ = std::numeric_limits<Line>::max();
  std::function<void()> before_scroll_;
};

}  // namespace console
