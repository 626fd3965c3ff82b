// Asking the terminal where its cursor is, and how large it is when it does not say, without
// losing the keys typed meanwhile or leaving a reply for the shell to read.
//
// Sequences sent:
//   CSI 6 n           (DSR) report the cursor: the terminal answers CSI row ; col R
//   ESC 7 / ESC 8     (DECSC / DECRC) save and restore the cursor around the corner probe
//   CSI 999 ; 999 H   (CUP) the far corner, which the terminal clamps to its size
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.hpp"
#include "console/terminal.hpp"

namespace console {

// How long a slow link may take to answer.
inline constexpr std::chrono::milliseconds kCursorReplyLimit{1000};

// The terminal's size and where its cursor stands.
struct Layout {
  Size size;
  Cursor cursor;
};

// Keys read from the terminal while it was asked, held until the run is over and then given
// back to its input queue ahead of those typed since, as if typed after the program ended:
// echoed then, except those the terminal echoed already when they were typed.
class TypeAhead {
 public:
  void add(std::string_view keys, bool echoed);
  // An answer may still come after the wait: it is taken out of the input before the keys
  // go back.
  void expect_late_reply() { reply_may_come_late_ = true; }
  // Gives the keys back to the terminal `fd` under its own settings. Gives up where the
  // kernel refuses TIOCSTI.
  void give_back(int fd);

 private:
  struct Run {
    std::string keys;
    bool echoed;
  };
  void give_back_in_raw_input(int fd);
  std::vector<Run> runs_;
  bool reply_may_come_late_ = false;
};

// Measures the terminal in one moment of raw input: TIOCGWINSZ, or the corner probe when it
// reports no size, and the cursor report. Waits at most `limit` for the replies, counted
// again after a stop. A stop that comes meanwhile is carried out once the wait is over, so
// that no reply on its way reaches the shell; while stopped the terminal has its own
// settings, and on continuing the questions are asked again, as the shell has written.
// None when the terminal gave no usable answer in time. Keys read meanwhile are added to
// `typed`.
std::optional<Layout> measure_terminal(int fd, std::chrono::milliseconds limit, TypeAhead& typed);

}  // namespace console
