#include "console/screen.hpp"

#include <algorithm>

#include "sys/control_bytes.hpp"

namespace console {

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
    write(cursor_.x, cursor_.y, byte);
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
  for (const int y : old.dirty_rows()) {
    const int length = old.row_length(y);
    for (int x = 1; x <= length; ++x) {
      if (old.state_at(x, y) != CellState::dirty) continue;
      any = true;
      const int to = y + rows_down;
      if (to < 1 || to > height_ || x > width_) continue;
      write(x, to, old.byte_at(x, y));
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

unsigned char Screen::byte_at(int x, int y) const {
  const Row* row = find_row(y);
  if (row == nullptr || x > static_cast<int>(row->cells.size())) return ' ';
  return row->cells[static_cast<std::size_t>(x - 1)].byte;
}

CellState Screen::state_at(int x, int y) const {
  const Row* row = find_row(y);
  if (row == nullptr) return unwritten_state(line_of(y));
  if (x > static_cast<int>(row->cells.size())) return row->rest;
  return row->cells[static_cast<std::size_t>(x - 1)].state;
}

void Screen::mark_shown(int y) {
  const auto found = rows_.find(line_of(y));
  if (found == rows_.end() || !found->second.dirty) return;
  Row& row = found->second;
  for (Cell& cell : row.cells) {
    if (cell.state == CellState::dirty) cell.state = CellState::shown;
  }
  row.dirty = false;
  dirty_lines_.erase(found->first);
}

std::vector<int> Screen::kept_rows() const {
  std::vector<int> rows;
  rows.reserve(rows_.size());
  for (const auto& [line, row] : rows_) rows.push_back(static_cast<int>(line - scrolled_));
  return rows;
}

std::vector<int> Screen::dirty_rows() const {
  std::vector<int> rows;
  rows.reserve(dirty_lines_.size());
  for (const Line line : dirty_lines_) rows.push_back(static_cast<int>(line - scrolled_));
  return rows;
}

int Screen::row_length(int y) const {
  const Row* row = find_row(y);
  return row == nullptr ? 0 : static_cast<int>(row->cells.size());
}

Screen::Row& Screen::row_at(int y) {
  const Line line = line_of(y);
  auto [at, created] = rows_.try_emplace(line);
  if (created) at->second.rest = unwritten_state(line);
  return at->second;
}

void Screen::write(int x, int y, unsigned char byte) {
  Row& row = row_at(y);
  const auto needed = static_cast<std::size_t>(x);
  if (row.cells.size() < needed) row.cells.resize(needed, Cell{' ', row.rest});
  row.cells[needed - 1] = {byte, CellState::dirty};
  if (!row.dirty) {
    row.dirty = true;
    dirty_lines_.insert(line_of(y));
  }
}

void Screen::line_feed() {
  if (cursor_.y < height_) {
    ++cursor_.y;
  } else {
    scroll();
  }
}

void Screen::scroll() {
  if (before_scroll_) before_scroll_();
  rows_.erase(line_of(1));
  dirty_lines_.erase(line_of(1));
  ++scrolled_;
  // The terminal brings in a blank row as well, so its cells are known.
  shown_blank_from_ = std::min(shown_blank_from_, line_of(height_));
}

}  // namespace console
