// Threads that help the main flow with work of its own making: each holds back every signal
// that is not a fault of its own, so that stops, resizes and requests to end reach the main
// flow, which knows what to do with them; a fault in one still meets the handlers installed.
#pragma once

#include <pthread.h>

namespace sys {

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// Starts `run(argument)` on a thread with a small stack that holds back every signal but the
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which are its own. False when no
// thread can be had.
bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument);

}  // namespace sys
