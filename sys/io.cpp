#include "sys/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace sys {
namespace {

// A call made again for as long as a signal interrupts it, as fmt's FMT_RETRY does: its result.
template <class Call>
auto retried(Call&& call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// A descriptor set non-blocking by whoever handed it to us is full for now, not broken.
bool wait_until_writable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  return retried([&] { return ::poll(&writable, 1, -1); }) > 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  const int fd = release();
  // Not retried: on Linux the descriptor is gone even when close is interrupted.
  return fd < 0 || ::close(fd) == 0;
}

UniqueFd open_fd(const char* path, int flags, mode_t mode) {
  return UniqueFd(retried([&] { return ::open(path, flags | O_CLOEXEC, mode); }));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ssize_t read_some(int fd, void* buffer, std::size_t size) {
  return retried([&] { return ::read(fd, buffer, size); });
}

ssize_t read_some_at(int fd, void* buffer, std::size_t size, off_t offset) {
  return retried([&] { return ::pread(fd, buffer, size, offset); });
}

ssize_t read_up_to(ReadAt read, int fd, void* buffer, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && got == 0) return -1;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool read_exactly_at(int fd, void* buffer, std::size_t size, off_t offset) {
  return read_up_to(read_some_at, fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

bool is_cached(int fd, off_t offset) {
#if defined(RWF_NOWAIT)
  char byte;
  iovec one{&byte, 1};
  return retried([&] { return ::preadv2(fd, &one, 1, offset, RWF_NOWAIT); }) >= 0 ||
         errno != EAGAIN;
#else
  (void)fd;
  (void)offset;
  return true;
#endif
}

void start_writeback(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

}  // namespace sys
