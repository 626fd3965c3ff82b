// Fuzz input as a file the program can open by name.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Copies bytes into an anonymous in-memory file and names it through the process's own descriptor
// table, so the path works only while the object lives.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size)
      : fd_(::memfd_create("fuzz", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    // A write may take fewer bytes than asked; size 0 never touches `data`, which may then be
    // null.
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }
  const char* path() const { return path_.c_str(); }
  int fd() const { return fd_; }

  std::string contents() const {
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, chunk, sizeof chunk, at)) > 0; at += n)
      bytes.append(chunk, n);
    return bytes;
  }

 private:
  // Must stay declared before `path_`, whose initializer reads it.
  int fd_;
  std::string path_;
};
