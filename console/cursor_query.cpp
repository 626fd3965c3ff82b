#include "console/cursor_query.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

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

  // Puts the keys back into the input queue, as if typed again, under the terminal's own
  // settings (so line editing and CR apply) but without echo: they were echoed when typed,
  // or read while echo was off. Gives up where the kernel refuses TIOCSTI.
  void give_back(std::string_view keys) {
    if (keys.empty()) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return;
    for (const char key : keys) {
      if (::ioctl(fd_, TIOCSTI, &key) != 0) break;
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

// One round of questions; a round asked again after a stop supersedes the one before.
class Questions {
 public:
  explicit Questions(int fd) : fd_(fd) {}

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
    const Cursor cursor = reports[first_report_];
    if (size_) return Layout{*size_, cursor};
    const Cursor corner = reports[first_report_ + 1];
    return Layout{{corner.x, corner.y}, cursor};
  }

 private:
  int fd_;
  std::optional<Size> size_;
  std::size_t first_report_ = 0;
};

}  // namespace

std::optional<Layout> measure_terminal(int fd, std::chrono::milliseconds limit) {
  const sys::JobControl job_control;  // declared first: a stop owed is carried out last
  RawInput raw(fd);
  if (!raw.active()) return {};
  ReplySorter input;
  Questions questions(fd);
  auto deadline = std::chrono::steady_clock::now() + limit;
  const auto answered = [&] { return questions.answered(input); };
  bool waiting = questions.ask(input);
  while (waiting && read_replies(fd, input, deadline, answered)) {
    if (!sys::stop_requested()) continue;  // a resize: the console looks at it later
    raw.suspend();
    sys::stop_now();
    if (!raw.resume()) break;
    (void)sys::take_screen_change();  // asked afresh here
    waiting = questions.ask(input);
    deadline = std::chrono::steady_clock::now() + limit;
  }
  read_pending(fd, input);
  raw.give_back(input.keys());
  return questions.layout(input);
}

void drop_late_replies(int fd) {
  const sys::JobControl job_control;
  RawInput raw(fd);
  if (!raw.active()) return;
  ReplySorter input;
  read_pending(fd, input);
  raw.give_back(input.keys());
}

}  // namespace console
