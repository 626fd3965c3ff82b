#include "console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/signal_cleanup.hpp"

namespace console {
namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::size_t kReplyWindow = 64;  // bytes kept while looking for the report

// Raw input for the length of the query: no echo, no line editing; signals still work.
class RawInput {
 public:
  explicit RawInput(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    sys::arm_terminal_restore(fd_, saved_);
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
    if (!active_) sys::disarm_terminal_restore();
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  ~RawInput() {
    if (!active_) return;
    ::tcsetattr(fd_, discard_input_ ? TCSAFLUSH : TCSANOW, &saved_);
    sys::disarm_terminal_restore();
  }
  bool active() const { return active_; }
  void discard_pending_input() { discard_input_ = true; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  bool discard_input_ = false;
};

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return {};
  return value;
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

std::optional<Cursor> find_cursor_report(std::string_view bytes) {
  for (std::size_t start = bytes.find("\x1b["); start != std::string_view::npos;
       start = bytes.find("\x1b[", start + 1)) {
    const std::string_view rest = bytes.substr(start + 2);
    const std::size_t end = rest.find_first_not_of("0123456789;");
    if (end == std::string_view::npos || rest[end] != 'R') continue;
    const std::string_view body = rest.substr(0, end);
    const std::size_t semicolon = body.find(';');
    if (semicolon == std::string_view::npos) continue;
    const auto row = parse_number(body.substr(0, semicolon));
    const auto column = parse_number(body.substr(semicolon + 1));
    if (row && column && *row >= 1 && *column >= 1) return Cursor{*column, *row};
  }
  return {};
}

std::optional<Cursor> query_cursor(int fd, std::chrono::milliseconds limit) {
  RawInput raw(fd);
  if (!raw.active() || !sys::write_all(fd, kCursorQuery)) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string received;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[kReplyWindow];
    const ssize_t n = sys::read_some(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
    if (const auto cursor = find_cursor_report(received)) return cursor;
    // Type-ahead can be long; only the newest bytes can still begin the report.
    if (received.size() > kReplyWindow) received.erase(0, received.size() - kReplyWindow);
  }
  raw.discard_pending_input();
  return {};
}

}  // namespace console
