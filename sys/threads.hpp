// Threads that help the main flow with work of its own making: each holds back every signal
// that is not a fault of its own, so that stops, resizes and requests to end reach the main
// flow, which knows what to do with them; a fault in one still meets the handlers installed.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <vector>

namespace sys {

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// Helper threads with small stacks, all mapped at once before the first starts: a stack mapped
// for each while the others fault in their own memory would wait for them. Joined when done.
class HelperThreads {
 public:
  HelperThreads() = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { join(); }

  // Starts `run(argument)` on `count` threads, as many as can be had; how many started. The
  // threads hold back every signal but the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
  // SIGSYS), which are their own.
  std::size_t start(std::size_t count, void* (*run)(void*), void* argument);
  bool empty() const { return threads_.empty(); }
  void join();

 private:
  void* stacks_ = nullptr;
  std::size_t mapped_ = 0;
  std::vector<pthread_t> threads_;
};

}  // namespace sys
