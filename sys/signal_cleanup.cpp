#include "sys/signal_cleanup.hpp"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "sys/signal_action.hpp"

namespace sys {
namespace {

// Shared with the signal handler, hence file-scope and written before being flagged valid.
volatile std::sig_atomic_t terminal_armed = 0;
int terminal_fd = -1;
termios terminal_settings{};

struct FileRemoval {
  volatile std::sig_atomic_t armed = 0;
  char path[PATH_MAX] = {};
  FileIdentity identity;
};
FileRemoval file_removals[kMostFileRemovals];

// Each fatal signal's disposition from before ours, to which the handler passes the signal on.
struct sigaction previous_actions[NSIG];
bool installed = false;  // main flow only

// Every signal that can be caught and whose default action ends the process, except SIGPIPE
// and SIGXFSZ, which are ignored: the requests to stop, the timers and limits, the user's and
// the I/O signals, and the crashes. The real-time signals end it too; they are numbered at
// run time.
constexpr int kFatalSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGABRT,  SIGSEGV,
                                 SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,  SIGSTKFLT};

sigset_t fatal_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signo : kFatalSignals) sigaddset(&signals, signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) sigaddset(&signals, signo);
  return signals;
}

// A fault comes again when the handler returns, and then meets the previous disposition with
// its own address and context, which a sanitizer reports.
bool recurs_on_return(int signo, const siginfo_t* info) {
  const bool fault = signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL;
  return fault && info->si_code > 0;  // sent by the kernel, not by kill or raise
}

extern "C" void undo_and_pass_on(int signo, siginfo_t* info, void*) {
  if (terminal_armed) ::tcsetattr(terminal_fd, TCSANOW, &terminal_settings);
  for (const FileRemoval& removal : file_removals) {
    if (removal.armed) remove_if_still(removal.path, removal.identity);
  }
  ::sigaction(signo, &previous_actions[signo], nullptr);
  if (!recurs_on_return(signo, info)) ::raise(signo);  // delivered once this handler returns
}

void install_once() {
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_sigaction = undo_and_pass_on;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on a sanitizer's stack, if it set one up
  action.sa_mask = fatal_signals();
  catch_all_unless_ignored(action.sa_mask, action, previous_actions);
}

}  // namespace

void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void arm_terminal_restore(int fd, const termios& settings) {
  terminal_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal_fd = fd;
  terminal_settings = settings;
  install_once();
  // The handler must never see the flag before the settings it guards.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal_armed = 1;
}

void disarm_terminal_restore() {
  terminal_armed = 0;
}

int arm_file_removal(const char* path, const FileIdentity& identity) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int slot = 0; slot < kMostFileRemovals; ++slot) {
    FileRemoval& removal = file_removals[slot];
    if (removal.armed) continue;
    std::memcpy(removal.path, path, length + 1);
    removal.identity = identity;
    install_once();
    // The handler must never see the flag before the path it guards.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    removal.armed = 1;
    return slot;
  }
  return -1;
}

void disarm_file_removal(int slot) {
  if (slot >= 0 && slot < kMostFileRemovals) file_removals[slot].armed = 0;
}

FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t signals = fatal_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &before_);
}

FatalSignalsHeld::~FatalSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace sys
