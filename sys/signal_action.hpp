// Installing a handler as this program always does: a signal that whoever started us ignores
// (nohup, a background job) stays ignored.
#pragma once

#include <csignal>

namespace sys {

// Installs `action` for `signo` unless the signal is ignored now. `previous`, when given,
// receives the disposition found, to be put back later.
inline void catch_unless_ignored(int signo, const struct sigaction& action,
                                 struct sigaction* previous = nullptr) {
  struct sigaction before {};
  ::sigaction(signo, nullptr, &before);
  if (previous != nullptr) *previous = before;
  if (before.sa_handler != SIG_IGN) ::sigaction(signo, &action, nullptr);
}

// The same for every signal in `signals`, with one call for each that is not ignored: all are
// held back meanwhile, and an ignored one is put back at once, which discards it if it came.
// `previous[signo]` receives each disposition found.
inline void catch_all_unless_ignored(const sigset_t& signals, const struct sigaction& action,
                                     struct sigaction (&previous)[NSIG]) {
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &signals, &before);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (sigismember(&signals, signo) != 1) continue;
    ::sigaction(signo, &action, &previous[signo]);
    if (previous[signo].sa_handler == SIG_IGN) ::sigaction(signo, &previous[signo], nullptr);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace sys
