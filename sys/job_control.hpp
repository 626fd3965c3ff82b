// Stops and window changes for a program that draws on its terminal. The handlers only take
// note; the main flow gives the terminal its settings back before it stops itself, and
// measures the terminal again once it is continued or resized.
#pragma once

#include <csignal>

namespace sys {

// While it lives, SIGTSTP, SIGTTIN and SIGTTOU are noted instead of stopping the process, and
// SIGCONT and SIGWINCH are noted as well; the dispositions before are put back at its end.
// Signals ignored by whoever started us stay ignored; a stop the process takes itself is
// known all the same. A second stop signal before the main
// flow acts on the first stops the process at once, as by default: it may be busy where it
// does not look. Scopes nest; when the last one ends, a stop still owed is carried out.
class JobControl {
 public:
  JobControl();
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;
  // For a scope whose owner did not end it: a stop still owed may stop the process here.
  ~JobControl() { end(); }

  // Puts the dispositions back, and stops now for a stop still owed when this was the last
  // scope. Once only.
  void end();

 private:
  static constexpr int kCaught = 5;
  struct sigaction previous_[kCaught] = {};
  bool ended_ = false;
};

// A stop signal came and the process has not stopped for it yet.
bool stop_requested();

// The stop owed was asked for at the terminal (its suspend key), not sent by a process.
bool stop_typed();

// For a main flow that looks again soon whatever comes (a short wait of its own): a further
// stop signal is noted like the first instead of stopping the process at once.
void keep_noting_stops();

// Stops the process as the signal that asked would have; returns once it is continued (at
// once in an orphaned process group, where the kernel drops such stops).
void stop_now();

// What happened to the terminal since the last call.
struct ScreenChange {
  // The process stopped itself (stop_now) and was continued: the shell wrote meanwhile,
  // wherever its cursor ends. Known whatever SIGCONT's disposition.
  bool stopped = false;
  bool continued = false;  // the process was stopped and continued: others wrote meanwhile
  bool resized = false;    // noted only where SIGWINCH is not ignored
  explicit operator bool() const { return continued || resized; }
  void add(const ScreenChange& later) {
    stopped = stopped || later.stopped;
    continued = continued || later.continued;
    resized = resized || later.resized;
  }
};
ScreenChange take_screen_change();

}  // namespace sys
