// A file written in the directory where it is to appear, seen under its final name only once
// complete. Where the file system allows it the file has no name at all until then
// (O_TMPFILE), so that nothing outlives a run that dies, even by SIGKILL or a power cut.
// Elsewhere it has a temporary name beside the final one (sys/own_files.hpp), is locked
// (flock) while it is written and removed by a fatal signal; the next build that needs such a
// name removes the files of killed builds that no writer holds.
#pragma once

#include <sys/types.h>

#include <string>

#include "sys/io.hpp"
#include "sys/own_files.hpp"
#include "sys/reset_on_move.hpp"

namespace sys {

// The calls that give a finished file its final name, replaceable so that tests can play a
// file system that lacks some of them. Each returns 0, or -1 with errno set as the system
// calls do; none replaces an existing file but `rename`.
struct NamingCalls {
  int (*link_unnamed)(int fd, const char* to);
  int (*rename_no_replace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
};
extern const NamingCalls kSystemNaming;

enum class Publication {
  published,   // the file stands under the final name
  name_taken,  // another file stands there: this one was not published
  failed,
};

// A temporary file's name, removed when its owner goes and by a fatal signal meanwhile, in
// both cases only while it still names the file made under it.
class TemporaryName {
 public:
  TemporaryName() = default;
  // `path` has just been made for the file `identity`. When the signal cleanup cannot hold
  // it too (kMostFileRemovals names live already), the name is removed at once and the
  // result is empty.
  TemporaryName(std::string path, const FileIdentity& identity);
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() { remove(); }

  explicit operator bool() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Afterwards nothing is left to remove: after a rename the name has gone already.
  void remove();

 private:
  std::string path_;
  FileIdentity identity_;
  int removal_slot_ = -1;
};

// Move-only, with the default moves: each member empties itself when moved from. The file
// holds records of `record_size` bytes, by which a killed build's file is known.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  // An unnamed file, or where the file system has none a named one. Empty when no file can
  // be made.
  static TemporaryFile create_for(const std::string& final_name, off_t record_size);
  static TemporaryFile create_unnamed(const std::string& final_name, off_t record_size);
  // First removes the files that killed builds left beside `final_name`.
  static TemporaryFile create_named(const std::string& final_name, off_t record_size);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Gives the file `final_name` unless a file of that name exists. Either way the temporary
  // name is gone afterwards and the descriptor still reads the file. An unnamed file that
  // cannot be linked, for any reason but the name or the disk, is copied into a named one.
  Publication publish(const std::string& final_name, const NamingCalls& calls = kSystemNaming);
  // Removes the temporary name, if there is one; the descriptor still reads the file.
  void drop_name() { name_.remove(); }
  // The descriptor, to read the file on; the temporary name goes.
  UniqueFd release() && {
    name_.remove();
    return std::move(fd_);
  }

 private:
  int link_unnamed(const std::string& final_name, const NamingCalls& calls);

  UniqueFd fd_;
  TemporaryName name_;
  ResetOnMove<off_t> record_size_;
};

}  // namespace sys
