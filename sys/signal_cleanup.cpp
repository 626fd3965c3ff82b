#include "sys/signal_cleanup.hpp"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include "sys/signal_action.hpp"

namespace sys {
namespace {

// Shared with the signal handler, hence file-scope and written before being flagged valid.
volatile std::sig_atomic_t terminal_armed = 0;
int terminal_fd = -1;
termios terminal_settings{};

volatile std::sig_atomic_t file_armed = 0;
char file_path[PATH_MAX];

// Every signal that can be caught and whose default action ends the process, except SIGPIPE
// and SIGXFSZ, which are ignored: the requests to stop, the timers and limits, the user's and
// the I/O signals, and the crashes. The real-time signals end it too; they are numbered at
// run time.
constexpr int kFatalSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGABRT,  SIGSEGV,
                                 SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,  SIGSTKFLT};

template <class Each>
void for_each_fatal_signal(Each&& each) {
  for (int signo : kFatalSignals) each(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) each(signo);
}

extern "C" void undo_and_die(int signo) {
  if (terminal_armed) ::tcsetattr(terminal_fd, TCSANOW, &terminal_settings);
  if (file_armed) ::unlink(file_path);
  ::signal(signo, SIG_DFL);
  ::raise(signo);  // delivered with its default action once this handler returns
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = undo_and_die;
  sigemptyset(&action.sa_mask);
  for_each_fatal_signal([&](int signo) { sigaddset(&action.sa_mask, signo); });
  for_each_fatal_signal([&](int signo) { catch_unless_ignored(signo, action); });
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void arm_terminal_restore(int fd, const termios& settings) {
  terminal_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal_fd = fd;
  terminal_settings = settings;
  // The handler must never see the flag before the settings it guards.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal_armed = 1;
}

void disarm_terminal_restore() {
  terminal_armed = 0;
}

void arm_file_removal(const char* path) {
  file_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t length = std::strlen(path);
  if (length >= sizeof file_path) return;
  std::memcpy(file_path, path, length + 1);
  // The handler must never see the flag before the path it guards.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file_armed = 1;
}

void disarm_file_removal() {
  file_armed = 0;
}

}  // namespace sys
