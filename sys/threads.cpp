#include "sys/threads.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

namespace sys {
namespace {

// The workers scan buffers of their own: a small stack does, below a page that faults. The
// sanitizers keep their own records on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = std::size_t{4} << 20;
#else
constexpr std::size_t kStackSize = std::size_t{256} * 1024;
#endif
constexpr std::size_t kGuard = 4096;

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

std::size_t HelperThreads::start(std::size_t count, void* (*run)(void*), void* argument) {
  threads_.reserve(count);
  mapped_ = count * (kGuard + kStackSize);
  void* const stacks =
      ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stacks == MAP_FAILED) return 0;
  stacks_ = stacks;
  char* const first = static_cast<char*>(stacks_);
  for (std::size_t k = 0; k < count; ++k) {
    if (::mprotect(first + k * (kGuard + kStackSize), kGuard, PROT_NONE) != 0) return 0;
  }
  // Held back, a fault would end the process at once, without the handlers that undo what
  // must not outlive the run.
  constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  sigset_t held;
  sigset_t before;
  ::sigfillset(&held);
  for (const int fault : kFaults) ::sigdelset(&held, fault);
  // Each new thread inherits the mask in force while it is made.
  ::pthread_sigmask(SIG_SETMASK, &held, &before);
  while (threads_.size() < count) {
    char* const stack = first + threads_.size() * (kGuard + kStackSize) + kGuard;
    pthread_attr_t attributes;
    pthread_t thread;
    if (::pthread_attr_init(&attributes) != 0) break;
    ::pthread_attr_setstack(&attributes, stack, kStackSize);
    const bool started = ::pthread_create(&thread, &attributes, run, argument) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) break;
    threads_.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return threads_.size();
}

void HelperThreads::join() {
  for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  threads_.clear();
  if (stacks_ != nullptr) ::munmap(stacks_, mapped_);
  stacks_ = nullptr;
}

}  // namespace sys
