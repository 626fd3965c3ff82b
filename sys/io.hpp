// File descriptors: one owner each, and reads and writes that finish what EINTR and short
// transfers interrupt. Here (io.cpp) open, read, pread, write and the wait on a full
// descriptor are made again when a signal interrupts them. Calls made elsewhere need no such
// retry: the handlers that let the run go on are installed with SA_RESTART, the
// standard-descriptor check runs before any handler is, and the cursor query's poll, which no
// SA_RESTART restarts, takes EINTR as its cue to see to the signal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace sys {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Closes without a word: for the cases where nobody could act on an error.
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes the descriptor and says whether that went well (a file system may report a
  // failed write only here). Empty afterwards; true when there was nothing to close.
  bool close();

 private:
  int fd_ = -1;
};

// open(2), retried on EINTR; the result owns the descriptor or is empty.
UniqueFd open_fd(const char* path, int flags, mode_t mode = 0);

// Writes every byte unless the descriptor fails; true when all were written. A non-blocking
// descriptor that is full is waited for.
bool write_all(int fd, std::string_view bytes);

// read(2) retried on EINTR: the byte count, 0 at the end, -1 on an error.
ssize_t read_some(int fd, void* buffer, std::size_t size);

// pread(2) retried on EINTR: the byte count, 0 at the end, -1 on an error.
ssize_t read_some_at(int fd, void* buffer, std::size_t size, off_t offset);
// A read like read_some_at, for callers that take another in its place (tests pass one that
// fails).
using ReadAt = ssize_t (*)(int fd, void* buffer, std::size_t size, off_t offset);

// Reads at `offset` until `size` bytes, the end of the file or an error: the byte count, or -1
// where an error came before any byte (the next call then meets it again).
ssize_t read_up_to(ReadAt read, int fd, void* buffer, std::size_t size, off_t offset);

// pread(2) of exactly `size` bytes; false on an error or a short file.
bool read_exactly_at(int fd, void* buffer, std::size_t size, off_t offset);

// Whether the byte at `offset` is in the page cache, where the system can tell without reading
// it from the disk (Linux's RWF_NOWAIT); true where it cannot tell.
bool is_cached(int fd, off_t offset);

// Starts writing out what was written to `fd` without waiting for it, where the system offers
// that (Linux): a later fsync then has only the rest to wait for. A hint: errors say nothing,
// as the fsync reports them.
void start_writeback(int fd);

}  // namespace sys
