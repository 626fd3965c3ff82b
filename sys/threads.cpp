#include "sys/threads.hpp"

#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace sys {

int usable_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<int>(online) : 1;
}

bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument) {
  // The workers scan buffers of their own: a small stack does.
  constexpr std::size_t kStackSize = std::size_t{256} * 1024;
  // Held back, a fault would end the process at once, without the handlers that undo what
  // must not outlive the run.
  constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, kStackSize);
  // The new thread inherits the mask in force while it is made.
  sigset_t held;
  sigset_t before;
  ::sigfillset(&held);
  for (const int fault : kFaults) ::sigdelset(&held, fault);
  ::pthread_sigmask(SIG_SETMASK, &held, &before);
  const bool started = ::pthread_create(&thread, &attributes, run, argument) == 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace sys
