#include "sys/temporary_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "sys/paths.hpp"
#include "sys/signal_cleanup.hpp"

namespace sys {
namespace {

constexpr int kNamingAttempts = 4;
constexpr std::size_t kCopyChunk = std::size_t{64} * 1024;

// What file systems without a call answer (ENOTSUP is EOPNOTSUPP on Linux; EPERM is what
// FAT and some FUSE file systems give for hard links).
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Why an unnamed file could not be linked, when another way cannot help either: the name is
// taken, or the disk is full or failing.
bool about_the_name_or_the_disk(int error) {
  return error == EEXIST || error == ENOSPC || error == EDQUOT || error == EIO;
}

// mkostemp creates files for the owner alone; the file is to be as readable as any made here.
void apply_umask(int fd) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

bool copy_contents(int from, int to) {
  char chunk[kCopyChunk];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = read_some_at(from, chunk, sizeof chunk, offset);
    if (n == 0) return true;
    if (n < 0 || !write_all(to, std::string_view(chunk, static_cast<std::size_t>(n)))) {
      return false;
    }
    offset += n;
  }
}

int link_unnamed_file(int fd, const char* to) {
  if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) return 0;
  // AT_EMPTY_PATH may need a privilege; the descriptor's /proc link needs none.
  if (errno != ENOENT) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int rename_no_replace_file(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// 0 once the file is named `to` (`from` may name it still), else the error; an existing `to`
// gives EEXIST.
int rename_without_replacing(const char* from, const char* to, const NamingCalls& calls) {
  if (calls.rename_no_replace(from, to) == 0) return 0;
  if (!unsupported(errno)) return errno;
  if (calls.link(from, to) == 0) return 0;  // the temporary name goes with its owner
  if (!unsupported(errno)) return errno;
  // Neither call exists here (some FUSE file systems): look, then rename. Only a writer that
  // publishes in between these two steps can be replaced, by an index as complete as its own.
  struct stat info {};
  if (::lstat(to, &info) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return calls.rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

const NamingCalls kSystemNaming = {link_unnamed_file, rename_no_replace_file, ::link, ::rename};

TemporaryName::TemporaryName(std::string path, const FileIdentity& identity)
    : path_(std::move(path)),
      identity_(identity),
      removal_slot_(arm_file_removal(path_.c_str(), identity)) {
  if (removal_slot_ < 0) remove();  // a fatal signal would leave it
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      identity_(other.identity_),
      removal_slot_(std::exchange(other.removal_slot_, -1)) {}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    identity_ = other.identity_;
    removal_slot_ = std::exchange(other.removal_slot_, -1);
  }
  return *this;
}

void TemporaryName::remove() {
  if (path_.empty()) return;
  remove_if_still(path_.c_str(), identity_);
  disarm_file_removal(std::exchange(removal_slot_, -1));
  path_.clear();
}

TemporaryFile TemporaryFile::create_for(const std::string& final_name, off_t record_size) {
  TemporaryFile file = create_unnamed(final_name, record_size);
  return file ? std::move(file) : create_named(final_name, record_size);
}

TemporaryFile TemporaryFile::create_unnamed(const std::string& final_name, off_t record_size) {
  TemporaryFile file;
  file.fd_ = open_fd(directory_of(final_name).c_str(), O_TMPFILE | O_RDWR, 0666);
  file.record_size_ = record_size;
  return file;
}

TemporaryFile TemporaryFile::create_named(const std::string& final_name, off_t record_size) {
  remove_abandoned(final_name, record_size);
  for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
    const FatalSignalsHeld held;  // until the name's removal is armed
    std::string path = temporary_name_template(final_name);
    TemporaryFile file;
    file.fd_ = UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
    if (!file.fd_) return {};
    // A run removing leftovers may have found this file before it was locked; it then holds
    // the lock or has removed the name, and the file is left to it.
    const bool locked = ::flock(file.fd(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    FileIdentity identity;
    if (!locked || !identify(file.fd(), identity) || !still_names(path.c_str(), identity)) {
      continue;
    }
    apply_umask(file.fd());
    file.name_ = TemporaryName(std::move(path), identity);
    if (!file.name_) return {};
    file.record_size_ = record_size;
    return file;
  }
  return {};
}

Publication TemporaryFile::publish(const std::string& final_name, const NamingCalls& calls) {
  if (!fd_) return Publication::failed;
  const int error = name_
                        ? rename_without_replacing(name_.path().c_str(), final_name.c_str(), calls)
                        : link_unnamed(final_name, calls);
  name_.remove();
  if (error == 0) return Publication::published;
  return error == EEXIST ? Publication::name_taken : Publication::failed;
}

int TemporaryFile::link_unnamed(const std::string& final_name, const NamingCalls& calls) {
  if (calls.link_unnamed(fd(), final_name.c_str()) == 0) return 0;
  if (about_the_name_or_the_disk(errno)) return errno;
  // The file cannot be linked here (no hard links, no /proc, no privilege for AT_EMPTY_PATH):
  // a copy under a name of its own can be renamed.
  TemporaryFile named = create_named(final_name, record_size_.get());
  if (!named || !copy_contents(fd(), named.fd()) || ::fsync(named.fd()) != 0) return EIO;
  *this = std::move(named);
  return rename_without_replacing(name_.path().c_str(), final_name.c_str(), calls);
}

}  // namespace sys
