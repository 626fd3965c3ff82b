// The user's terminal: found through /dev/tty, measured, and asked where its cursor is.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "console/screen.hpp"
#include "sys/io.hpp"

namespace console {

struct Size {
  int width;
  int height;
};

// The terminal this process belongs to, if it has one that it may draw on now: /dev/tty,
// in the foreground, and not declared dumb by TERM.
sys::UniqueFd open_controlling_terminal();

// TIOCGWINSZ; none when the terminal does not say.
std::optional<Size> window_size(int fd);

// The cursor position report `ESC [ row ; col R` found anywhere in the bytes, so that keys
// typed ahead of the report do not hide it.
std::optional<Cursor> find_cursor_report(std::string_view bytes);

// Sends `ESC [ 6 n` and reads the report in raw mode, waiting at most `limit`. The terminal's
// settings are restored before returning; bytes read that are not the report are dropped,
// and after a timeout pending input is discarded so a late report cannot land on the
// user's command line.
std::optional<Cursor> query_cursor(int fd, std::chrono::milliseconds limit);

}  // namespace console
