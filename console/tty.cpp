#include "console/tty.hpp"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "sys/signal_cleanup.hpp"

namespace console {
namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";
// The cursor, then the far corner's position between saving and restoring the cursor: the
// size and the cursor in one round trip (\0337 is ESC 7, \0338 ESC 8).
constexpr std::string_view kCornerQuery = "\x1b[6n\0337\x1b[999;999H\x1b[6n\0338";
constexpr std::size_t kChunk = 256;
constexpr char kControlFlip = 0x40;  // ^Z is Ctrl-Z's byte with this bit flipped

// One read of what the terminal has sent, sorted; false when nothing came or it failed.
bool read_into(int fd, ReplySorter& input) {
  char chunk[kChunk];
  const ssize_t n = sys::read_some(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  input.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  return true;
}

// The questions that measure the terminal once.
class LayoutRequest {
 public:
  explicit LayoutRequest(int fd) : fd_(fd) {}

  bool ask() {
    size_ = window_size(fd_);
    return sys::write_all(fd_, size_ ? kCursorQuery : kCornerQuery);
  }
  bool answered(const ReplySorter& input) const {
    return input.reports().size() >= (size_ ? 1u : 2u);
  }
  std::optional<Layout> layout(const ReplySorter& input) const {
    if (!answered(input)) return {};
    const auto& reports = input.reports();
    if (!reports[0]) return {};
    if (size_) return Layout{*size_, *reports[0]};
    if (!reports[1]) return {};
    return Layout{{reports[1]->x, reports[1]->y}, *reports[0]};
  }

 private:
  int fd_;
  std::optional<Size> size_;
};

// What the terminal echoes for its suspend key: ^Z for Ctrl-Z, where control keys echo so.
std::string suspend_echo(const termios& settings) {
  const char key = static_cast<char>(settings.c_cc[VSUSP]);
  const bool echoes = (settings.c_lflag & ECHO) != 0 && (settings.c_lflag & ECHOCTL) != 0;
  if (!echoes || (key >= ' ' && key != '\x7f')) return "";
  return {'^', static_cast<char>(key ^ kControlFlip)};
}

}  // namespace

Tty::Tty(sys::UniqueFd terminal) : terminal_(std::move(terminal)) {
  if (!terminal_ || ::tcgetattr(fd(), &found_) != 0) return;
  sys::arm_terminal_restore(fd(), found_);
  taken_ = hold();
  if (taken_) {
    take_keys(true);  // typed before the program started, under the terminal's own settings
  } else {
    sys::disarm_terminal_restore();
  }
}

bool Tty::hold() {
  termios raw = found_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return ::tcsetattr(fd(), TCSADRAIN, &raw) == 0;
}

std::optional<Layout> Tty::measure(sys::ScreenChange& change, std::chrono::milliseconds limit) {
  while (taken_ && hold()) {  // again, where a stop not taken here let the shell set its own
    const auto layout = ask_once(limit);
    const sys::ScreenChange since = sys::take_screen_change();
    if (!since) return layout;
    change.add(since);
  }
  return {};
}

std::optional<Layout> Tty::ask_once(std::chrono::milliseconds limit) {
  ReplySorter input;
  LayoutRequest request(fd());
  if (!request.ask()) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!request.answered(input)) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      if (sys::stop_requested()) sys::keep_noting_stops();  // a second Ctrl-Z waits as well
      continue;
    }
    if (ready <= 0 || !read_into(fd(), input)) break;
  }
  typed_.push_back({input.keys(), false});
  if (sys::stop_requested()) stop();
  return request.layout(input);
}

void Tty::stop() {
  if (!taken_) return sys::stop_now();
  if (sys::stop_typed()) (void)sys::write_all(fd(), suspend_echo(found_));
  let_go();
  sys::stop_now();
  hold();
  take_keys(true);  // typed since the shell gave the terminal back
}

void Tty::take_keys(bool echoed) {
  ReplySorter input;
  while (read_into(fd(), input)) {  // VMIN 0: a read of nothing when all is taken
  }
  typed_.push_back({input.keys(), echoed});
}

void Tty::release() {
  if (!taken_) return;
  taken_ = false;
  let_go();
  give_back_keys();
  ::tcsetattr(fd(), TCSANOW, &found_);
  sys::disarm_terminal_restore();
  job_control_.end();  // a stop owed is carried out with the terminal's own settings
}

// Keys left in raw input when line editing comes back would be made a line of their own, and
// the shell would read those: all of them are taken first, once the output has gone. A reply
// that came late is taken out on the way.
void Tty::let_go() {
  ::tcdrain(fd());
  take_keys(false);
  ::tcsetattr(fd(), TCSANOW, &found_);
}

// Under the terminal's own settings, so that line editing and CR apply; echoed unless the
// terminal echoed them when they were typed. Gives up where the kernel refuses TIOCSTI.
void Tty::give_back_keys() {
  termios quiet = found_;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  for (const Keys& run : typed_) {
    if (run.keys.empty()) continue;
    if (::tcsetattr(fd(), TCSANOW, run.echoed ? &quiet : &found_) != 0) return;
    for (const char key : run.keys) {
      if (::ioctl(fd(), TIOCSTI, &key) != 0) return;
    }
  }
}

}  // namespace console
