// Shared helpers: temporary directories, files, and DOS text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Makes a directory the current one for its lifetime.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& path);
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;
  ~ChangeDir();

 private:
  std::string previous_;
};

void write_file(const std::string& path, std::string_view bytes);
// Whether the page of the file at `offset` is in the page cache, as mincore tells of a mapping
// of it: asking does not read it in.
bool page_in_cache(int fd, long offset);
// Whether a read that may not wait (RWF_NOWAIT) is refused at `offset`, out of the page cache:
// an emulator (qemu-user) may read on without the flag, or refuse the call, and the system then
// cannot tell what the cache holds. A refused read may start reading the page in.
bool refuses_to_wait_at(int fd, long offset);
// Sets the file's times (not following a symbolic link) to `ago` before now.
void set_changed_ago(const std::string& path, std::chrono::seconds ago);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in a directory, "." and ".." left out, sorted.
std::vector<std::string> list_dir(const std::string& path);

// A signal's short name for a test's name: "INT", or "RT34" for a real-time signal.
std::string signal_name(int signo);

// Lines joined with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

// The four-line example collection: "First line", "second", "", "Next".
inline const std::string kTwoQuotes = "First line\r\nsecond\r\n\r\nNext\r\n";

}  // namespace testing_support
