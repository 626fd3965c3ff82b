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

}  // namespace sys
