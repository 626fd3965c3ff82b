/*
 * Passes file data through a ring of buffers from one reading thread to one consumer. The thread
 * fills the slots in order and counts them in finished_; next() hands them out in the same order
 * and counts them back in given_back_. The mutex guards both counts, the results and the stop
 * flag, while the reads themselves run outside it. The destructor joins the thread before the
 * members it uses go.
 */
#include "sys/read_ahead.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <new>

namespace sys {
namespace {

// The thread only reads: a small stack does, and only the pages it touches count.
constexpr std::size_t kStackSize = std::size_t{256} * 1024;

// On one processor the reading thread would only take turns with its user.
bool more_than_one_processor() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask comes first: a process pinned to one processor of a large machine counts as
  // having one.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed) > 1;
#endif
  return ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
}

// Every signal held back in the thread made meanwhile: stops, resizes and fatal signals reach
// the thread that knows what to do with them.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;
  ~AllSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};
};

bool start_thread(pthread_t& thread, void* (*run)(void*), void* argument) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, kStackSize);
  // A new thread inherits its creator's mask, so the signals must be held before pthread_create;
  // the caller's mask returns when this goes out of scope.
  const AllSignalsHeld held;
  const bool started = ::pthread_create(&thread, &attributes, run, argument) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace

std::unique_ptr<ReadAhead> ReadAhead::start(int fd, ReadAt read_at, off_t offset, off_t end,
                                            std::size_t size) {
  if (!more_than_one_processor()) return nullptr;
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return nullptr;
  std::unique_ptr<ReadAhead> ahead;
  try {
    ahead.reset(new ReadAhead(std::move(own), read_at, offset, end, size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ahead->thread_started_ = start_thread(ahead->thread_, &ReadAhead::run, ahead.get());
  if (!ahead->thread_started_) return nullptr;
  return ahead;
}

ReadAhead::ReadAhead(UniqueFd fd, ReadAt read_at, off_t offset, off_t end, std::size_t size)
    : fd_(std::move(fd)), read_at_(read_at), offset_(offset), end_(end), size_(size) {
  for (Slot& slot : slots_) slot.bytes = make_page_aligned_bytes(size);
}

ReadAhead::~ReadAhead() {
  if (!thread_started_) return;
  {
    // Set under the mutex, or the thread could test stopping_, miss the notification and then
    // sleep for good, hanging the join.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_made_.notify_one();
  ::pthread_join(thread_, nullptr);
}

void* ReadAhead::run(void* self) {
  static_cast<ReadAhead*>(self)->read_until_stopped();
  return nullptr;
}

void ReadAhead::read_until_stopped() {
  std::size_t slot = 0;
  while (wait_for_room(slot)) {
    // With offset_ 0, end_ 250 and size_ 100, full reads ask for 100, 100, 50 and then 0. A short
    // read moves offset_ by what came, so the next one resumes there.
    const auto wanted =
        static_cast<std::size_t>(std::min<off_t>(end_ - offset_, static_cast<off_t>(size_)));
    const ssize_t n =
        wanted == 0 ? 0 : read_at_(fd_.get(), slots_[slot].bytes.get(), wanted, offset_);
    {
      const std::lock_guard lock(mutex_);
      slots_[slot].result = n;
      ++finished_;
    }
    read_done_.notify_one();
    if (n <= 0) return;
    offset_ += n;
  }
}

bool ReadAhead::wait_for_room(std::size_t& slot) {
  std::unique_lock lock(mutex_);
  // A held slot still counts as in use: with given_back_ 3 and finished_ 11, the next slot would
  // be 11 % 8 = 3, the very one the consumer may be reading, so the thread waits.
  room_made_.wait(lock, [&] { return stopping_ || finished_ - given_back_ < kSlots; });
  slot = finished_ % kSlots;
  return !stopping_;
}

ReadAhead::Read ReadAhead::next() {
  std::unique_lock lock(mutex_);
  if (holding_) {
    const Slot& held = slots_[given_back_ % kSlots];
    // The last result is never given back: the thread has ended after it, and waiting for another
    // would not return.
    if (held.result <= 0) return {reinterpret_cast<const char*>(held.bytes.get()), held.result};
    ++given_back_;
    room_made_.notify_one();
  }
  read_done_.wait(lock, [&] { return finished_ > given_back_; });
  holding_ = true;
  const Slot& slot = slots_[given_back_ % kSlots];
  return {reinterpret_cast<const char*>(slot.bytes.get()), slot.result};
}

}  // namespace sys
