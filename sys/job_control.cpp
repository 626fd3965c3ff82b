#include "sys/job_control.hpp"

#include <unistd.h>

#include <atomic>
#include <iterator>
#include <utility>

#include "sys/signal_action.hpp"

namespace sys {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kChangeSignals[] = {SIGCONT, SIGWINCH};

// Set by the handlers, taken by the main flow in one exchange: a signal that comes between a
// read and a clear would be lost.
std::atomic<int> pending_stop = 0;  // the stop signal owed, 0 for none
std::atomic<int> stop_from_terminal = 0;
std::atomic<int> continued = 0;
std::atomic<int> resized = 0;
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

int open_scopes = 0;  // main flow only
// The process stopped itself and was continued: known whether or not SIGCONT is caught.
bool stopped_itself = false;  // main flow only

extern "C" void note_stop(int signo, siginfo_t* info, void*) {
  // The kernel sends the terminal's signals; kill and raise say who sent theirs.
  stop_from_terminal = signo == SIGTSTP && info->si_code == SI_KERNEL;
  pending_stop = signo;
}

extern "C" void note_continue(int) {
  // As the kernel does with stop signals still pending, a continue cancels a stop owed.
  pending_stop = 0;
  continued = 1;
}

extern "C" void note_resize(int) {
  resized = 1;
}

void catch_signal(int signo, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  catch_unless_ignored(signo, action, previous);
}

void catch_stop_signal(int signo, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = note_stop;
  // Back to the default as it arrives: a second one stops at once.
  action.sa_flags = SA_RESTART | SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  catch_unless_ignored(signo, action, previous);
}

}  // namespace

JobControl::JobControl() {
  static_assert(std::size(kStopSignals) + std::size(kChangeSignals) == kCaught);
  struct sigaction* previous = previous_;
  for (int signo : kStopSignals) catch_stop_signal(signo, previous++);
  catch_signal(SIGCONT, note_continue, previous++);
  catch_signal(SIGWINCH, note_resize, previous++);
  ++open_scopes;
}

void JobControl::end() {
  if (ended_) return;
  ended_ = true;
  const struct sigaction* previous = previous_;
  for (int signo : kStopSignals) ::sigaction(signo, previous++, nullptr);
  for (int signo : kChangeSignals) ::sigaction(signo, previous++, nullptr);
  if (--open_scopes == 0) stop_now();
}

bool stop_requested() {
  return pending_stop != 0;
}

bool stop_typed() {
  return stop_from_terminal != 0;
}

void stop_now() {
  const int signo = pending_stop.exchange(0);
  if (signo == 0) return;
  ::signal(signo, SIG_DFL);
  ::kill(::getpid(), signo);  // stops here, until continued
  stopped_itself = true;
  if (open_scopes > 0) catch_stop_signal(signo, nullptr);
}

void keep_noting_stops() {
  for (int signo : kStopSignals) {
    struct sigaction now {};
    ::sigaction(signo, nullptr, &now);
    if (open_scopes > 0 && now.sa_handler == SIG_DFL) catch_stop_signal(signo, nullptr);
  }
}

ScreenChange take_screen_change() {
  ScreenChange change;
  change.stopped = std::exchange(stopped_itself, false);
  if (continued.exchange(0) != 0 || change.stopped) {
    change.continued = true;
    keep_noting_stops();  // a stop signal that stopped the process by default left it unset
  }
  change.resized = resized.exchange(0) != 0;
  return change;
}

}  // namespace sys
