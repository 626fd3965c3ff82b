// A model of the text screen: cells and a cursor, changed only by the bytes written to it.
//
// Only what is written and not yet shown is held: cells, in the rows they were written to,
// each row as far as it was written, and the scrolls. A row that scrolls off the top with
// cells not yet shown is kept, at row 0 and above, until they are shown. A terminal of any
// size therefore costs the model no more than what is drawn on it between two frames.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace console {

// 1-based column and row, as the screen addresses them.
struct Cursor {
  int x = 1;
  int y = 1;
  friend bool operator==(const Cursor&, const Cursor&) = default;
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

  // Takes over the cells `old` has not yet shown, `rows_down` rows lower, and its cursor with
  // them when there are any: the terminal moved what it shows by as much. Cells that land
  // off this screen are lost.
  void take_unshown(const Screen& old, int rows_down);

  int width() const { return width_; }
  int height() const { return height_; }
  Cursor cursor() const { return cursor_; }
  // Scrolls since the scrolls were last shown: row y stood at row y + unshown_scrolls() then.
  int unshown_scrolls() const { return unshown_scrolls_; }
  void mark_scrolls_shown() { unshown_scrolls_ = 0; }
  // Whether the cell holds a byte written and not yet shown.
  bool unshown(int x, int y) const;
  // The byte written there and not yet shown; a blank for every other cell.
  unsigned char byte_at(int x, int y) const;
  // Row `y` is shown now: its cells are no longer held.
  void mark_shown(int y);

  // The rows that hold cells not yet shown, top to bottom, those scrolled away first.
  std::vector<int> unshown_rows() const;
  // How many cells of row `y`, from column 1, are held: every cell to their right is one
  // that was not written.
  int row_length(int y) const;

 private:
  struct Cell {
    unsigned char byte = ' ';
    bool unshown = false;
  };
  // Rows are keyed by their line since the start, which a scroll does not change: the row
  // on screen is that line less the lines scrolled away.
  using Line = std::int64_t;
  using Row = std::vector<Cell>;

  Line line_of(int y) const { return scrolled_ + y; }
  const Row* find_row(int y) const;
  const Cell* find_cell(int x, int y) const;
  // Writes `byte` into the cell, not yet shown.
  void fill_cell(int x, int y, unsigned char byte);
  void line_feed();

  int width_;
  int height_;
  Cursor cursor_;
  std::map<Line, Row> rows_;
  Line scrolled_ = 0;
  int unshown_scrolls_ = 0;
};

}  // namespace console
