#include "console/cursor_query.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "sys/io.hpp"
#include "sys/job_control.hpp"
#include "sys/signal_cleanup.hpp"

namespace console {
namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";
// The cursor, then the far corner's position between saving and restoring the cursor: the
// size and the cursor in one round trip (\0337 is ESC 7, \0338 ESC 8).
constexpr std::string_view kCornerQuery = "\x1b[6n\0337\x1b[999;999H\x1b[6n\0338";
constexpr std::size_t kChunk = 256;

// Raw input for the length of the query: no echo, no line editing; signals still work.
class RawInput {
 public:
  explicit RawInput(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    sys::arm_terminal_restore(fd_, saved_);
    active_ = resume();
    if (!active_) sys::disarm_terminal_restore();
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  ~RawInput() {
    if (!active_) return;
    suspend();
    sys::disarm_terminal_restore();
  }
  bool active() const { return active_; }
  // The terminal's own settings, for a stop.
  void suspend() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  bool resume() {
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }

  // Puts the keys back into the input queue, under the terminal's own settings (so line
  // editing and CR apply), echoing those that were not echoed when typed.
  void give_back(std::string_view keys, bool echoed) {
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    if (::tcsetattr(fd_, TCSANOW, echoed ? &quiet : &saved_) != 0) return;
    for (const char key : keys) {
      if (::ioctl(fd_, TIOCSTI, &key) != 0) return;
    }
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One read of what the terminal has sent, sorted; false when nothing came or it failed.
bool read_into(int fd, ReplySorter& input) {
  char chunk[kChunk];
  const ssize_t n = sys::read_some(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  input.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  return true;
}

// Reads what the terminal sends until `enough`, the deadline or an error; true when a signal
// interrupted the wait.
template <class Enough>
bool read_replies(int fd, ReplySorter& input, std::chrono::steady_clock::time_point deadline,
                  Enough&& enough) {
  while (!enough()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0) return errno == EINTR;
    if (ready == 0 || !read_into(fd, input)) return false;
  }
  return false;
}

// Everything the terminal has sent so far, without waiting.
void read_pending(int fd, ReplySorter& input) {
  while (read_into(fd, input)) {  // VMIN 0: a read of nothing when all is taken
  }
}

// The questions that measure the terminal; asked again after a stop, they supersede the
// round before.
class LayoutRequest {
 public:
  explicit LayoutRequest(int fd) : fd_(fd) {}

  bool ask(const ReplySorter& input) {
    size_ = window_size(fd_);
    first_report_ = input.reports().size();
    return sys::write_all(fd_, size_ ? kCursorQuery : kCornerQuery);
  }
  bool answered(const ReplySorter& input) const {
    return input.reports().size() >= first_report_ + (size_ ? 1 : 2);
  }
  std::optional<Layout> layout(const ReplySorter& input) const {
    if (!answered(input)) return {};
    const auto& reports = input.reports();
    const auto cursor = reports[first_report_];
    if (!cursor) return {};
    if (size_) return Layout{*size_, *cursor};
    const auto corner = reports[first_report_ + 1];
    if (!corner) return {};
    return Layout{{corner->x, corner->y}, *cursor};
  }

 private:
  int fd_;
  std::optional<Size> size_;
  std::size_t first_report_ = 0;
};

// Where the keys read change between typed under the terminal's own settings, so echoed when
// typed, and typed in raw input, unechoed. The keys start echoed.
class EchoChanges {
 public:
  void note(const ReplySorter& input) { ends_.push_back(input.keys().size()); }
  void hand_over(const ReplySorter& input, TypeAhead& typed) const {
    const std::string_view keys = input.keys();
    std::size_t from = 0;
    bool echoed = true;
    for (const std::size_t end : ends_) {
      const std::size_t to = std::clamp(end, from, keys.size());
      typed.add(keys.substr(from, to - from), echoed);
      from = to;
      echoed = !echoed;
    }
    typed.add(keys.substr(from), echoed);
  }

 private:
  std::vector<std::size_t> ends_;
};

}  // namespace

void TypeAhead::add(std::string_view keys, bool echoed) {
  if (keys.empty()) return;
  if (runs_.empty() || runs_.back().echoed != echoed) runs_.push_back({"", echoed});
  runs_.back().keys.append(keys);
}

void TypeAhead::give_back(int fd) {
  if (runs_.empty() && !reply_may_come_late_) return;
  sys::JobControl job_control;
  give_back_in_raw_input(fd);
  job_control.end();  // a stop owed is carried out with the terminal's own settings
}

void TypeAhead::give_back_in_raw_input(int fd) {
  RawInput raw(fd);
  if (!raw.active()) return;
  // Typed while the program ran under the terminal's settings, so echoed, and after those
  // held; a late reply is taken out on the way.
  ReplySorter input;
  read_pending(fd, input);
  add(input.keys(), true);
  for (const Run& run : runs_) raw.give_back(run.keys, run.echoed);
  runs_.clear();
}

namespace {

std::optional<Layout> measure_in_raw_input(int fd, std::chrono::milliseconds limit,
                                           TypeAhead& typed) {
  RawInput raw(fd);
  if (!raw.active()) return {};
  ReplySorter input;
  EchoChanges echo;
  // The keys typed so far, and where their echo changes.
  const auto take_keys = [&] {
    read_pending(fd, input);
    echo.note(input);
  };
  take_keys();  // typed before raw input began
  LayoutRequest request(fd);
  auto deadline = std::chrono::steady_clock::now() + limit;
  const auto answered = [&] { return request.answered(input); };
  bool waiting = request.ask(input);
  while (waiting) {
    // A signal: the wait goes on. A stop waits for the answer, or for the wait to end, so
    // that no reply arrives while the shell reads the terminal; a resize is looked at later.
    if (read_replies(fd, input, deadline, answered)) {
      if (sys::stop_requested()) sys::keep_noting_stops();  // a second Ctrl-Z waits as well
      continue;
    }
    if (!sys::stop_requested()) break;
    take_keys();
    raw.suspend();
    sys::stop_now();
    if (!raw.resume()) break;
    take_keys();                      // typed while the terminal had its own settings
    (void)sys::take_screen_change();  // asked afresh here
    waiting = request.ask(input);
    deadline = std::chrono::steady_clock::now() + limit;
  }
  read_pending(fd, input);
  echo.hand_over(input, typed);
  if (!request.answered(input)) typed.expect_late_reply();
  return request.layout(input);
}

}  // namespace

std::optional<Layout> measure_terminal(int fd, std::chrono::milliseconds limit, TypeAhead& typed) {
  sys::JobControl job_control;
  auto layout = measure_in_raw_input(fd, limit, typed);
  job_control.end();  // a stop owed is carried out with the terminal's own settings
  return layout;
}

}  // namespace console
