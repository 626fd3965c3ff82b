// A file read in order on a thread of its own, a few reads ahead of the one who uses them: for
// a pass over a whole file, the kernel's copy out of the page cache and the work on the bytes
// already copied then go on side by side.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "sys/io.hpp"
#include "sys/page_aligned.hpp"

namespace sys {

class ReadAhead {
 public:
  // One read: its bytes and what `ReadAt` returned for them.
  struct Read {
    const char* bytes;
    ssize_t result;
  };

  // Starts reading `fd` from `offset` up to `end`, one `ReadAt` of up to `size` bytes after
  // another; at `end` a read of 0 follows, as at the end of the file. Nothing where that
  // cannot help or cannot be had (one processor to run on, no thread, no memory or
  // descriptor for it): then the caller reads for itself.
  static std::unique_ptr<ReadAhead> start(int fd, ReadAt read_at, off_t offset, off_t end,
                                          std::size_t size);

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for a read under way, then reads no more.
  ~ReadAhead();

  // The next read in order, waited for. Its bytes stay as they are until the next call, which
  // gives them back for a later read. A read of 0 or -1 is the last: it is returned again.
  Read next();

 private:
  static constexpr std::size_t kSlots = 8;

  ReadAhead(UniqueFd fd, ReadAt read_at, off_t offset, off_t end, std::size_t size);
  static void* run(void* self);
  void read_until_stopped();
  // The next slot to read into, once one is free; none once stopped.
  bool wait_for_room(std::size_t& slot);

  UniqueFd fd_;  // a descriptor of its own, so that the caller's may close or move freely
  ReadAt read_at_;
  off_t offset_;
  off_t end_;
  std::size_t size_;
  struct Slot {
    PageAlignedBytes bytes;
    ssize_t result = 0;
  };
  std::array<Slot, kSlots> slots_;

  std::mutex mutex_;
  std::condition_variable read_done_;
  std::condition_variable room_made_;
  // Reads finished and reads given back, both counted from the first: the slot of read n is
  // n % kSlots, and the one last returned by next() is held until the following call.
  std::size_t finished_ = 0;
  std::size_t given_back_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
  pthread_t thread_{};
  bool thread_started_ = false;
};

}  // namespace sys
