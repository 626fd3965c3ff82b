#include "sys/threads.hpp"

#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace sys {
namespace {

// The workers scan buffers of their own: a small stack does, and only the pages touched count.
constexpr std::size_t kStackSize = std::size_t{256} * 1024;

// A fault is delivered to the thread that made it; held back, the kernel would end the
// process at once, without the handlers that undo what must not outlive the run.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The signal mask a new thread inherits, for as long as it takes to make one.
class MaskForNewThreads {
 public:
  MaskForNewThreads() {
    sigset_t held;
    ::sigfillset(&held);
    for (const int fault : kFaults) ::sigdelset(&held, fault);
    ::pthread_sigmask(SIG_SETMASK, &held, &before_);
  }
  MaskForNewThreads(const MaskForNewThreads&) = delete;
  MaskForNewThreads& operator=(const MaskForNewThreads&) = delete;
  ~MaskForNewThreads() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};
};

}  // namespace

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
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, kStackSize);
  const MaskForNewThreads mask;
  const bool started = ::pthread_create(&thread, &attributes, run, argument) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace sys
