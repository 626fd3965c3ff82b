#include "console/screen.hpp"

#include <algorithm>

#include "sys/control_bytes.hpp"

namespace console {

Screen::Screen(int width, int height, Cursor start)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cursor_{std::clamp(start.x, 1, width_), std::clamp(start.y, 1, height_)},
      bytes_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), ' '),
      states_(bytes_.size(), CellState::unknown) {}

void Screen::put(unsigned char byte) {
  if (byte == sys::kCarriageReturn) {
    cursor_.x = 1;
  } else if (byte == sys::kLineFeed) {
    line_feed();
  } else {
    const std::size_t cell = index(cursor_.x, cursor_.y);
    bytes_[cell] = byte;
    states_[cell] = CellState::dirty;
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
  for (int y = 1; y <= old.height_; ++y) {
    for (int x = 1; x <= old.width_; ++x) {
      if (old.state_at(x, y) != CellState::dirty) continue;
      any = true;
      const int to = y + rows_down;
      if (to < 1 || to > height_ || x > width_) continue;
      bytes_[index(x, to)] = old.byte_at(x, y);
      states_[index(x, to)] = CellState::dirty;
    }
  }
  if (any) {
    cursor_ = {std::clamp(old.cursor_.x, 1, width_),
               std::clamp(old.cursor_.y + rows_down, 1, height_)};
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
  const auto row = static_cast<std::ptrdiff_t>(width_);
  std::move(bytes_.begin() + row, bytes_.end(), bytes_.begin());
  std::move(states_.begin() + row, states_.end(), states_.begin());
  // The terminal brings in a blank row as well, so these cells are known.
  std::fill(bytes_.end() - row, bytes_.end(), ' ');
  std::fill(states_.end() - row, states_.end(), CellState::shown);
}

}  // namespace console
