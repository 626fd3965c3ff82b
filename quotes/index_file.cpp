#include "quotes/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace quotes {

std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]) {
  std::uint32_t value = 0;
  for (int i = 0; i < kEntrySize; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

namespace {

// Only a regular file opens as an index.
sys::UniqueFd open_regular(const char* name, int flags) {
  sys::UniqueFd fd = sys::open_fd(name, flags | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return fd;
}

}  // namespace

IndexFile::IndexFile(sys::UniqueFd fd) : existing_(std::move(fd)) {}

IndexFile::IndexFile(sys::TemporaryFile file) : created_(std::move(file)) {}

IndexFile IndexFile::open_for_update(const char* name) {
  sys::UniqueFd fd = open_regular(name, O_RDWR);
  // An index this user may not write (another owner, a read-only mount) is used as it is.
  if (!fd) fd = open_regular(name, O_RDONLY);
  return fd ? IndexFile(std::move(fd)) : IndexFile();
}

IndexFile IndexFile::create_beside(const char* name) {
  sys::TemporaryFile file = sys::TemporaryFile::create_for(name, kEntrySize);
  if (!file) {
    IndexFile counter;
    counter.counted_only_ = true;
    return counter;
  }
  return IndexFile(std::move(file));
}

std::int64_t IndexFile::size() {
  if (!on_disk()) return appended_.get() * kEntrySize;
  write_pending();
  struct stat info {};
  return ::fstat(descriptor(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

std::optional<std::int32_t> IndexFile::entry(std::int64_t number) {
  if (!on_disk() || number < 1) return {};
  write_pending();
  unsigned char bytes[kEntrySize];
  if (!sys::read_exactly_at(descriptor(), bytes, sizeof bytes, (number - 1) * kEntrySize)) {
    return {};
  }
  return decode_entry(bytes);
}

bool IndexFile::write_pending() {
  if (!pending_.empty() && on_disk() && !write_failed_.get()) {
    const std::string_view bytes(reinterpret_cast<const char*>(pending_.data()), pending_.size());
    write_failed_ = !sys::write_all(descriptor(), bytes);
  }
  pending_.clear();
  return !write_failed_.get();
}

bool IndexFile::publish(const char* name) {
  if (!created_ || !write_pending() || ::fsync(descriptor()) != 0) {
    keep_unpublished();
    return false;
  }
  switch (created_.publish(name)) {
    case sys::Publication::published:
      return true;
    case sys::Publication::name_taken:
      // Whoever came first, the next run takes what stands there for its index.
      return static_cast<bool>(open_regular(name, O_RDONLY));
    case sys::Publication::failed:
      break;
  }
  return false;  // an open descriptor still reads what was written
}

void IndexFile::keep_unpublished() {
  created_.drop_name();
  if (write_pending()) return;
  const std::int64_t appended = appended_.get();
  *this = IndexFile();
  counted_only_ = true;
  appended_ = appended;
}

}  // namespace quotes
