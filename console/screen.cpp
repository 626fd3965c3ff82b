/*
 * Turns written bytes into cells held until a sink has shown them. Bytes enter through put, which
 * files them with fill_cell under row plus scrolled_; the readers go back through find_row and
 * find_cell by the same sum. mark_shown then drops a row once it is drawn.
 */
#include "console/screen.hpp"

#include <algorithm>

#include "sys/control_bytes.hpp"

namespace console {

// The raised width_ and height_ are set before cursor_, so each clamp has a valid range.
Screen::Screen(int width, int height, Cursor start)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cursor_{std::clamp(start.x, 1, width_), std::clamp(start.y, 1, height_)} {}

void Screen::put(unsigned char byte) {
  if (byte == sys::kCarriageReturn) {
    cursor_.x = 1;
  } else if (byte == sys::kLineFeed) {
    line_feed();
  } else {
    fill_cell(cursor_.x, cursor_.y, byte);
    if (++cursor_.x > width_) {
      cursor_.x = 1;
      line_feed();
    }
  }
}

void Screen::gotoxy(int x, int y) {
  if (x < 1 || x > width_ || y < 1 || y > height_) return;
  cursor_ = {x, y};
}

void Screen::take_unshown(const Screen& old, int rows_down) {
  bool any = false;
  for (const int y : old.unshown_rows()) {
    const int length = old.row_length(y);
    for (int x = 1; x <= length; ++x) {
      if (!old.unshown(x, y)) continue;
      any = true;
      // Old row 0, already scrolled away, lands on row 2 when rows_down is 2. A cell dropped below
      // still counts in any, so the cursor moves too.
      const int to = y + rows_down;
      if (to < 1 || to > height_ || x > width_) continue;
      fill_cell(x, to, old.byte_at(x, y));
    }
  }
  if (any) {
    cursor_ = {std::clamp(old.cursor_.x, 1, width_),
               std::clamp(old.cursor_.y + rows_down, 1, height_)};
  }
}

const Screen::Row* Screen::find_row(int y) const {
  const auto found = rows_.find(line_of(y));
  return found == rows_.end() ? nullptr : &found->second;
}

const Screen::Cell* Screen::find_cell(int x, int y) const {
  const Row* row = find_row(y);
  if (row == nullptr || x < 1 || x > static_cast<int>(row->size())) return nullptr;
  return &(*row)[static_cast<std::size_t>(x - 1)];
}

bool Screen::unshown(int x, int y) const {
  const Cell* cell = find_cell(x, y);
  return cell != nullptr && cell->unshown;
}

unsigned char Screen::byte_at(int x, int y) const {
  const Cell* cell = find_cell(x, y);
  return cell == nullptr ? ' ' : cell->byte;
}

void Screen::mark_shown(int y) {
  rows_.erase(line_of(y));
}

std::vector<int> Screen::unshown_rows() const {
  std::vector<int> rows;
  rows.reserve(rows_.size());
  for (const auto& [line, row] : rows_) rows.push_back(static_cast<int>(line - scrolled_));
  return rows;
}

int Screen::row_length(int y) const {
  const Row* row = find_row(y);
  return row == nullptr ? 0 : static_cast<int>(row->size());
}

void Screen::fill_cell(int x, int y, unsigned char byte) {
  Row& row = rows_[line_of(y)];
  const auto needed = static_cast<std::size_t>(x);
  // Columns jumped over become blanks with unshown false, so they don't pass for written ones.
  if (row.size() < needed) row.resize(needed);
  row[needed - 1] = {byte, true};
}

void Screen::line_feed() {
  if (cursor_.y < height_) {
    ++cursor_.y;
  } else {
    // No cell moves: each held line now reads one row higher, and the cursor's row is a fresh
    // line.
    ++scrolled_;
    ++unshown_scrolls_;
  }
}

}  // namespace console
