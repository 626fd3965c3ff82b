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
constexpr std::string_view kReportBody = "0123456789;";

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return {};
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
    const auto row = parse_number(body.substr(0, semicolon));
    const auto column = parse_number(body.substr(semicolon + 1));
    if (row && column && *row >= 1 && *column >= 1) {
      return FoundReport{{*column, *row}, start, start + kReportStart.size() + end + 1};
    }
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
