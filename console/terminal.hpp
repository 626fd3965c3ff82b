// The user's terminal: found through /dev/tty, measured, and its cursor reports told apart
// from the keys typed around them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.hpp"
#include "sys/io.hpp"

namespace console {

struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};

// The terminal's size and where its cursor stands.
struct Layout {
  Size size;
  Cursor cursor;
};

// The terminal this process belongs to, if it has one that it may draw on now: /dev/tty,
// in the foreground, and not declared dumb by TERM.
sys::UniqueFd open_controlling_terminal();

// TIOCGWINSZ; none when the terminal does not say (serial lines often report 0 x 0).
std::optional<Size> window_size(int fd);

// A cursor position report `ESC [ row ; col R`, and where it lies in the bytes searched.
struct FoundReport {
  std::optional<Cursor> cursor;  // none when its numbers are no place on any terminal
  std::size_t start;
  std::size_t end;  // one past its R
};

// The first report anywhere in the bytes, so that keys typed ahead of it do not hide it.
// Whatever its numbers, a report is the terminal's answer and never keys typed.
std::optional<FoundReport> find_cursor_report(std::string_view bytes);

// Sorts what the terminal sends, as it comes, into cursor reports and the keys typed
// meanwhile, which keep their order. A report may arrive in pieces.
class ReplySorter {
 public:
  void feed(std::string_view bytes);
  // One per report, none where its numbers are no place on any terminal.
  const std::vector<std::optional<Cursor>>& reports() const { return reports_; }
  // Every byte that is not part of a complete report, an unfinished one included.
  const std::string& keys() const { return keys_; }

 private:
  std::vector<std::optional<Cursor>> reports_;
  std::string keys_;
  std::size_t unsorted_from_ = 0;  // where in keys_ a report may still begin
};

}  // namespace console
