#include "quotes/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace quotes {
namespace {

// Only a regular file opens as an index.
sys::UniqueFd open_regular(const char* name, int flags) {
  sys::UniqueFd fd = sys::open_fd(name, flags | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return fd;
}

}  // namespace

std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]) {
  std::uint32_t value = 0;
  for (int i = 0; i < kEntrySize; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

IndexFile IndexFile::open_existing(const char* name) {
  // Only ever read: an index this user may not write (another owner, a read-only mount) is
  // used as it is.
  return IndexFile(open_regular(name, O_RDONLY));
}

bool IndexFile::stands_under(const char* name) {
  return static_cast<bool>(open_regular(name, O_RDONLY));
}

std::optional<std::int64_t> IndexFile::size() const {
  struct stat info {};
  if (!fd_ || ::fstat(fd_.get(), &info) != 0) return {};
  return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::int32_t> IndexFile::entry(std::int64_t number) const {
  unsigned char bytes[kEntrySize];
  if (!fd_ || number < 1 ||
      !sys::read_exactly_at(fd_.get(), bytes, sizeof bytes, (number - 1) * kEntrySize)) {
    return {};
  }
  return decode_entry(bytes);
}

}  // namespace quotes
