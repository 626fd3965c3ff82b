#include "quotes/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sys/signal_cleanup.hpp"

namespace quotes {
namespace {

constexpr std::size_t kAppendBuffer = std::size_t{64} * 1024;

bool link_without_replacing(const std::string& from, const char* to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails just as safely on an existing name.
  if (::link(from.c_str(), to) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// mkstemp creates files for the owner alone; an index is as readable as any file made here.
void apply_umask(int fd) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

}  // namespace

void encode_entry(std::int32_t entry, unsigned char (&bytes)[kEntrySize]) {
  const auto value = static_cast<std::uint32_t>(entry);
  for (int i = 0; i < kEntrySize; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]) {
  std::uint32_t value = 0;
  for (int i = 0; i < kEntrySize; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

IndexFile::IndexFile(sys::UniqueFd fd, std::string temporary_path)
    : fd_(std::move(fd)), temporary_path_(std::move(temporary_path)) {}

IndexFile& IndexFile::operator=(IndexFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
    temporary_path_ = std::move(other.temporary_path_);
    pending_ = std::move(other.pending_);
    write_failed_ = other.write_failed_;
    counted_only_ = other.counted_only_;
    appended_ = other.appended_;
    other.temporary_path_.clear();
    other.counted_only_ = false;
  }
  return *this;
}

IndexFile IndexFile::open_for_update(const char* name) {
  sys::UniqueFd fd = sys::open_fd(name, O_RDWR | O_NONBLOCK);
  // An index this user may not write (another owner, a read-only mount) is used as it is.
  if (!fd) fd = sys::open_fd(name, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return IndexFile(std::move(fd));
}

IndexFile IndexFile::create_beside(const char* name) {
  std::string path = std::string(name) + "-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    IndexFile counter;
    counter.counted_only_ = true;
    return counter;
  }
  sys::arm_file_removal(path.c_str());
  apply_umask(fd);
  return IndexFile(sys::UniqueFd(fd), std::move(path));
}

void IndexFile::close() {
  remove_temporary();
  fd_.reset();
  counted_only_ = false;
}

void IndexFile::remove_temporary() {
  if (temporary_path_.empty()) return;
  ::unlink(temporary_path_.c_str());
  sys::disarm_file_removal();
  temporary_path_.clear();
}

std::int64_t IndexFile::size() {
  if (!fd_) return appended_ * kEntrySize;
  write_pending();
  struct stat info {};
  return ::fstat(fd_.get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

std::optional<std::int32_t> IndexFile::entry(std::int64_t number) {
  if (!fd_ || number < 1) return {};
  write_pending();
  unsigned char bytes[kEntrySize];
  if (!sys::read_exactly_at(fd_.get(), bytes, sizeof bytes, (number - 1) * kEntrySize)) {
    return {};
  }
  return decode_entry(bytes);
}

void IndexFile::append(std::int32_t entry) {
  ++appended_;
  if (!fd_ || write_failed_) return;
  unsigned char bytes[kEntrySize];
  encode_entry(entry, bytes);
  pending_.insert(pending_.end(), bytes, bytes + kEntrySize);
  if (pending_.size() >= kAppendBuffer) write_pending();
}

bool IndexFile::write_pending() {
  if (!pending_.empty() && !write_failed_) {
    const std::string_view bytes(reinterpret_cast<const char*>(pending_.data()), pending_.size());
    write_failed_ = !sys::write_all(fd_.get(), bytes);
  }
  pending_.clear();
  return !write_failed_;
}

bool IndexFile::publish(const char* name) {
  if (!fd_) return false;
  const bool written = write_pending() && ::fsync(fd_.get()) == 0;
  if (written && link_without_replacing(temporary_path_, name)) {
    sys::disarm_file_removal();
    temporary_path_.clear();
    return true;
  }
  remove_temporary();  // an open descriptor still reads what was written
  if (!written) {
    fd_.reset();
    counted_only_ = true;
  }
  return false;
}

}  // namespace quotes
