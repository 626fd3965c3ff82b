#include "console/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace console {
namespace {

constexpr std::string_view kReportStart = "\x1b[";
constexpr std::string_view kReportBody = "0123456789;-";
// A terminal tells its size in 16 bits, so no row or column lies beyond this.
constexpr int kLargestPosition = 65535;

// A report's number as terminals write it: digits, a minus sign allowed where one went wrong.
bool is_number(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number as a row or column; none when no terminal can have it.
std::optional<int> position_of(std::string_view number) {
  int value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || value < 1 || value > kLargestPosition) return {};
  return value;
}

// Where the bytes end in what may still grow into a report: ESC, or ESC [ and digits and
// semicolons; the size when they do not.
std::size_t unfinished_report(std::string_view bytes) {
  const std::size_t escape = bytes.rfind(kReportStart[0]);
  if (escape == std::string_view::npos) return bytes.size();
  const std::string_view tail = bytes.substr(escape);
  if (tail.size() == 1) return escape;
  if (!tail.starts_with(kReportStart)) return bytes.size();
  const bool open =
      tail.find_first_not_of(kReportBody, kReportStart.size()) == std::string_view::npos;
  return open ? escape : bytes.size();
}

}  // namespace

sys::UniqueFd open_controlling_terminal() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return {};
  sys::UniqueFd tty = sys::open_fd("/dev/tty", O_RDWR | O_NOCTTY);
  // Drawing from a background job would stop it (SIGTTOU) or mix with the foreground's.
  if (tty && ::tcgetpgrp(tty.get()) != ::getpgrp()) tty.reset();
  return tty;
}

std::optional<Size> window_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {};
  return Size{size.ws_col, size.ws_row};
}

std::optional<FoundReport> find_cursor_report(std::string_view bytes) {
  for (std::size_t start = bytes.find(kReportStart); start != std::string_view::npos;
       start = bytes.find(kReportStart, start + 1)) {
    const std::string_view rest = bytes.substr(start + kReportStart.size());
    const std::size_t end = rest.find_first_not_of(kReportBody);
    if (end == std::string_view::npos || rest[end] != 'R') continue;
    const std::string_view body = rest.substr(0, end);
    const std::size_t semicolon = body.find(';');
    if (semicolon == std::string_view::npos) continue;
    const std::string_view row_text = body.substr(0, semicolon);
    const std::string_view column_text = body.substr(semicolon + 1);
    if (!is_number(row_text) || !is_number(column_text)) continue;
    const auto row = position_of(row_text);
    const auto column = position_of(column_text);
    FoundReport found{std::nullopt, start, start + kReportStart.size() + end + 1};
    if (row && column) found.cursor = Cursor{*column, *row};
    return found;
  }
  return {};
}

void ReplySorter::feed(std::string_view bytes) {
  keys_.append(bytes);
  while (const auto found = find_cursor_report(std::string_view(keys_).substr(unsorted_from_))) {
    reports_.push_back(found->cursor);
    keys_.erase(unsorted_from_ + found->start, found->end - found->start);
  }
  unsorted_from_ += unfinished_report(std::string_view(keys_).substr(unsorted_from_));
}

}  // namespace console
