#include "sys/own_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string_view>

#include "sys/io.hpp"
#include "sys/paths.hpp"

namespace sys {
namespace {

constexpr std::string_view kMarker = ".aphorizmator-build-";
constexpr std::string_view kRandomPart = "XXXXXX";
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // mkostemp's

FileIdentity identity_of(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

bool same_file(const struct stat& info, const FileIdentity& identity) {
  return info.st_dev == identity.device && info.st_ino == identity.inode;
}

bool has_temporary_form(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view random = name.substr(prefix.size());
  return random.size() == kRandomPart.size() &&
         random.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

// Whether the file's data last changed kUnchangedBeforeRemoval ago or longer; a time ahead
// of this clock (another machine's) is no time at all.
bool unchanged_for_long(const struct stat& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto since = std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec);
  return since >= kUnchangedBeforeRemoval;
}

// As a killed build of ours leaves its file: regular, this user's, under this one name,
// holding whole records (each write is of whole records), and written no more.
bool looks_abandoned(const struct stat& info, off_t record_size) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
         info.st_size % record_size == 0 && unchanged_for_long(info);
}

void remove_if_abandoned(const std::string& path, off_t record_size) {
  struct stat by_name {};
  // Looked at before opening: opening a device or a FIFO may do something.
  if (::lstat(path.c_str(), &by_name) != 0 || !looks_abandoned(by_name, record_size)) return;
  const UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(opened, identity_of(by_name)) ||
      !looks_abandoned(opened, record_size)) {
    return;
  }
  // A build holds its lock for as long as it lives; a lock we get is one nobody holds.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  remove_if_still(path.c_str(), identity_of(opened));
}

}  // namespace

bool identify(int fd, FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  identity = identity_of(info);
  return true;
}

std::string temporary_name_template(const std::string& final_name) {
  return final_name + std::string(kMarker) + std::string(kRandomPart);
}

bool still_names(const char* path, const FileIdentity& identity) {
  struct stat info {};
  return ::lstat(path, &info) == 0 && same_file(info, identity);
}

void remove_if_still(const char* path, const FileIdentity& identity) {
  if (still_names(path, identity)) ::unlink(path);
}

void remove_abandoned(const std::string& final_name, off_t record_size) {
  const std::string directory = directory_of(final_name);
  const std::string prefix = file_name_of(final_name) + std::string(kMarker);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (has_temporary_form(entry->d_name, prefix)) {
      remove_if_abandoned(directory + "/" + entry->d_name, record_size);
    }
  }
  ::closedir(listing);
}

}  // namespace sys
