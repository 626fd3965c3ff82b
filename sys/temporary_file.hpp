// A file written in the directory where it is to appear, seen under its final name only once
// complete. Where the file system allows it the file has no name at all until then
// (O_TMPFILE), so that nothing outlives a run that dies, even by SIGKILL or a power cut.
// Elsewhere it is named `final-XXXXXX` beside the final name, locked (flock) while it is
// written and removed by a fatal signal; a later run removes such a file once no writer
// holds its lock.
#pragma once

#include <string>

#include "sys/io.hpp"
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
  published,        // the file stands under the final name
  taken_meanwhile,  // the name was free when the file was made: another writer came first
  name_taken,       // the name was taken before the file was made
  failed,
};

// A temporary file's name: removed when its owner goes, and by a fatal signal meanwhile.
class TemporaryName {
 public:
  TemporaryName() = default;
  explicit TemporaryName(std::string path);
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() { remove(); }

  explicit operator bool() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  void remove();
  // The file is no longer under this name (it was renamed): nothing is left to remove.
  void forget();

 private:
  std::string path_;
};

// Move-only, with the default moves: each member empties itself when moved from.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  // First removes the leftovers of writers that died, then makes an unnamed file, or where
  // the file system has none a named one. Empty when no file can be made.
  static TemporaryFile create_for(const std::string& final_name);
  static TemporaryFile create_unnamed(const std::string& final_name);
  static TemporaryFile create_named(const std::string& final_name);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  bool has_name() const { return static_cast<bool>(name_); }

  // Gives the file `final_name` unless a file of that name exists. Either way the temporary
  // name is gone afterwards and the descriptor still reads the file.
  Publication publish(const std::string& final_name, const NamingCalls& calls = kSystemNaming);
  // Removes the temporary name, if there is one; the descriptor still reads the file.
  void drop_name() { name_.remove(); }

 private:
  int link_unnamed(const std::string& final_name, const NamingCalls& calls);

  UniqueFd fd_;
  TemporaryName name_;
  ResetOnMove<bool> final_name_was_free_;
};

// Removes the files named `final_name-XXXXXX` whose writer is gone: those nobody holds locked.
void remove_abandoned(const std::string& final_name);

}  // namespace sys
