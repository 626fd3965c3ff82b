#include "sys/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "sys/signal_cleanup.hpp"

namespace sys {
namespace {

constexpr std::string_view kNameSuffix = "-XXXXXX";  // mkostemp's random characters
constexpr int kNamingAttempts = 4;
constexpr std::size_t kCopyChunk = std::size_t{64} * 1024;

// What file systems without a call answer (ENOTSUP is EOPNOTSUPP on Linux; EPERM is what
// FAT and some FUSE file systems give for hard links).
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool name_is_free(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Whether `path` still names the file open on `fd`.
bool names_file(const std::string& path, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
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

// 0 once `from` is named `to`, else the error; an existing `to` gives EEXIST.
int rename_without_replacing(const char* from, const char* to, const NamingCalls& calls) {
  if (calls.rename_no_replace(from, to) == 0) return 0;
  if (!unsupported(errno)) return errno;
  if (calls.link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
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

TemporaryName::TemporaryName(std::string path) : path_(std::move(path)) {
  arm_file_removal(path_.c_str());
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TemporaryName::remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  forget();
}

void TemporaryName::forget() {
  if (path_.empty()) return;
  disarm_file_removal();
  path_.clear();
}

TemporaryFile TemporaryFile::create_for(const std::string& final_name) {
  remove_abandoned(final_name);
  TemporaryFile file = create_unnamed(final_name);
  return file ? std::move(file) : create_named(final_name);
}

TemporaryFile TemporaryFile::create_unnamed(const std::string& final_name) {
  TemporaryFile file;
  file.fd_ = open_fd(directory_of(final_name).c_str(), O_TMPFILE | O_RDWR, 0666);
  file.final_name_was_free_ = name_is_free(final_name);
  return file;
}

TemporaryFile TemporaryFile::create_named(const std::string& final_name) {
  for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
    std::string path = final_name + std::string(kNameSuffix);
    TemporaryFile file;
    file.fd_ = UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
    if (!file.fd_) return {};
    // A run removing leftovers may have found this file before it was locked; it then holds
    // the lock or has removed the name, and the file is left to it.
    const bool locked = ::flock(file.fd(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (!locked || !names_file(path, file.fd())) continue;
    apply_umask(file.fd());
    file.name_ = TemporaryName(std::move(path));
    file.final_name_was_free_ = name_is_free(final_name);
    return file;
  }
  return {};
}

Publication TemporaryFile::publish(const std::string& final_name, const NamingCalls& calls) {
  if (!fd_) return Publication::failed;
  const int error = name_
                        ? rename_without_replacing(name_.path().c_str(), final_name.c_str(), calls)
                        : link_unnamed(final_name, calls);
  if (error == 0) {
    name_.forget();
    return Publication::published;
  }
  name_.remove();
  if (error != EEXIST) return Publication::failed;
  return final_name_was_free_.get() ? Publication::taken_meanwhile : Publication::name_taken;
}

int TemporaryFile::link_unnamed(const std::string& final_name, const NamingCalls& calls) {
  if (calls.link_unnamed(fd(), final_name.c_str()) == 0) return 0;
  if (!unsupported(errno)) return errno;
  // No hard links here: the file needs a name of its own before it can be renamed.
  const bool was_free = final_name_was_free_.get();
  TemporaryFile named = create_named(final_name);
  if (!named || !copy_contents(fd(), named.fd()) || ::fsync(named.fd()) != 0) return EIO;
  *this = std::move(named);
  final_name_was_free_ = was_free;
  return rename_without_replacing(name_.path().c_str(), final_name.c_str(), calls);
}

void remove_abandoned(const std::string& final_name) {
  const std::string directory = directory_of(final_name);
  const std::string prefix = file_name_of(final_name) + "-";
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // The prefix holds the suffix's dash already.
    if (name.size() != prefix.size() + kNameSuffix.size() - 1 || !name.starts_with(prefix)) {
      continue;
    }
    const std::string path = directory + "/" + std::string(name);
    const UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // A writer holds its lock for as long as it lives; a lock we get is one nobody holds.
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && names_file(path, fd.get())) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(listing);
}

}  // namespace sys
