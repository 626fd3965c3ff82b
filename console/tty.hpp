// The user's terminal for the length of the run: the one owner of its settings and of the
// keys typed meanwhile, and the questions that measure it.
//
// Sequences sent:
//   CSI 6 n           (DSR) report the cursor: the terminal answers CSI row ; col R
//   ESC 7 / ESC 8     (DECSC / DECRC) save and restore the cursor around the corner probe
//   CSI 999 ; 999 H   (CUP) the far corner, which the terminal clamps to its size
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.hpp"
#include "sys/io.hpp"
#include "sys/job_control.hpp"

namespace console {

// How long a slow link may take to answer.
inline constexpr std::chrono::milliseconds kCursorReplyLimit{1000};

// Takes the terminal over: from then to the end of the run its input is raw and unechoed, so
// that neither the program's lines nor typed keys are ever drawn over the other. The keys
// typed are held here, read with the terminal's answers, before a stop and at the end, and go
// back to its input queue at the end as typed, under its own settings: echoed then, below the
// program's lines, except those the terminal echoed already. Stops and resizes are noted
// meanwhile.
class Tty {
 public:
  explicit Tty(sys::UniqueFd terminal);
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  ~Tty() { release(); }

  // Whether the settings could be changed: the terminal is of use only then.
  bool taken() const { return taken_; }
  int fd() const { return terminal_.get(); }

  // The size (TIOCGWINSZ, or the corner probe where it reports none) and the cursor, each
  // answer awaited at most `limit`. A stop that comes meanwhile waits for the answer or for
  // the limit, so that no reply reaches the shell, and then the questions are asked again;
  // so are they after a resize, which may have come between the size and the cursor. Those
  // changes are added to `change`. None without a usable answer.
  std::optional<Layout> measure(sys::ScreenChange& change,
                                std::chrono::milliseconds limit = kCursorReplyLimit);

  // Stops for the stop signal owed, with the terminal's own settings and its echo of the
  // suspend key where it would have echoed it; takes the terminal again once continued.
  void stop();

  // The settings as found, the typed keys back in the input queue, a stop still owed carried
  // out. Once.
  void release();

 private:
  struct Keys {
    std::string keys;
    bool echoed;
  };
  bool hold();
  std::optional<Layout> ask_once(std::chrono::milliseconds limit);
  void take_keys(bool echoed);
  void let_go();
  void give_back_keys();

  sys::UniqueFd terminal_;
  termios found_{};
  bool taken_ = false;
  sys::JobControl job_control_;
  std::vector<Keys> typed_;
};

}  // namespace console
