// A temporary directory per test, with a check that the collection is never changed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pty_harness.hpp"
#include "support.hpp"

namespace testing_support {

inline const std::vector<std::string> kBox = {
    "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557",
    "\u2551 Aphorizmator v2.0        \u2551", "\u2551 Wisdom of many ages      \u2551",
    "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D"};

inline TerminalResult run_in_terminal(const std::string& dir, const TerminalOptions& options = {}) {
  return run_program_in_terminal(APHORIZMATOR_BINARY, dir, options);
}

inline DetachedResult run_detached(const std::string& dir,
                                   const std::vector<std::string>& env = {}) {
  return run_program_detached(APHORIZMATOR_BINARY, dir, env);
}

// Whether `name` is a file of a build beside the index: any name that QUOTES.IDX begins.
inline bool is_build_file(const std::string& name) {
  return name.starts_with("QUOTES.IDX") && name != "QUOTES.IDX";
}

// Whether a build is under way in `dir`: its temporary index file stands there.
inline bool has_temporary_index(const std::string& dir) {
  const auto names = list_dir(dir);
  return std::any_of(names.begin(), names.end(), is_build_file);
}

// Whether descriptor `fd` of process `pid` is open for writing.
inline bool open_for_writing(pid_t pid, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  std::string field;
  int flags = 0;
  while (info >> field && field != "flags:") {
  }
  return info >> std::oct >> flags && (flags & O_ACCMODE) != O_RDONLY;
}

// Whether process `pid` is building an index in `dir`: it holds a file open for writing there
// that has no name yet, or a temporary name.
inline bool builds_index(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code gone;  // the process may end while we look
  for (std::filesystem::directory_iterator fd(fds, gone), end; !gone && fd != end;
       fd.increment(gone)) {
    std::error_code closed;
    const std::string target = std::filesystem::read_symlink(fd->path(), closed).string();
    if (!target.starts_with(dir + "/")) continue;
    const std::string name = target.substr(dir.size() + 1);
    if ((is_build_file(name) || name.ends_with(" (deleted)")) &&
        open_for_writing(pid, fd->path().filename().string())) {
      return true;
    }
  }
  return false;
}

// A collection that takes a while to read: one quote, then a sparse run of NUL bytes.
inline void write_slow_collection(const std::string& path) {
  write_file(path, "the only quote\r\n\r\n");
  ASSERT_EQ(::truncate(path.c_str(), 3LL << 30), 0);
}

// Runs the program in `dir` and sends it `signo` once it builds the index; `sent` says
// whether it did before the run ended.
inline TerminalResult run_signalled_mid_build(const std::string& dir, int signo, bool& sent) {
  TerminalOptions options;
  options.while_running = [&](pid_t pid, int) {
    if (sent || !builds_index(pid, dir)) return;
    ::kill(pid, signo);
    sent = true;
  };
  return run_in_terminal(dir, options);
}

// Slows a program's system calls down in the tests that need a run to last.
inline constexpr char kStrace[] = "/usr/bin/strace";

// Runs the program in `dir` under strace, with `injections` (its -P and -e options) and the
// program's arguments from `options`. Every thread is traced: a large collection is read on
// one of its own.
inline TerminalResult run_under_strace(const std::string& dir,
                                       const std::vector<std::string>& injections,
                                       TerminalOptions options = {}) {
  std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null"};
  args.insert(args.end(), injections.begin(), injections.end());
  args.insert(args.end(), {"--", APHORIZMATOR_BINARY});
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = args;
  // The leak checker of a sanitized build traces the process itself, which strace already does.
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return run_program_in_terminal(kStrace, dir, options);
}

// Runs the program with every read of a file taking `delay` longer, so that a build lasts.
// strace runs as the program's grandchild in a process group of its own: job control sees the
// program alone, and the pid given to `while_running` is the program's.
inline TerminalResult run_slowly(const std::string& dir, TerminalOptions options,
                                 std::chrono::microseconds delay = std::chrono::milliseconds(50)) {
  return run_under_strace(
      dir, {"-DD", "-e", "inject=pread64:delay_exit=" + std::to_string(delay.count())},
      std::move(options));
}

// A collection of `count` one-line quotes, "quote 0" on, and the entry of each.
struct ShortQuotes {
  explicit ShortQuotes(int count) {
    for (int i = 0; i < count; ++i) {
      entries.push_back(static_cast<long>(bytes.size()) + 1);
      bytes += "quote " + std::to_string(i) + "\r\n\r\n";
    }
  }
  std::string bytes;
  std::vector<long> entries;
};

// Whether `rows` (a result's, or a screen's while the program runs) hold `text` as a row.
inline bool shows(const std::vector<std::string>& rows, const std::string& text) {
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}

// The rows of the screen from `first`, `count` of them.
inline std::vector<std::string> rows_from(const TerminalResult& result, int first, int count) {
  return {result.rows.begin() + (first - 1), result.rows.begin() + (first - 1 + count)};
}

// The row, from 1, that shows `text` first; 0 where none does.
inline int row_showing(const TerminalResult& result, const std::string& text) {
  const auto found = std::find(result.rows.begin(), result.rows.end(), text);
  return found == result.rows.end() ? 0 : static_cast<int>(found - result.rows.begin()) + 1;
}

template <class... Parts>
std::vector<std::string> joined(const Parts&... parts) {
  std::vector<std::string> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Types `keys` once, `delay` after the program started.
inline std::function<void(pid_t, int)> type_after(std::chrono::milliseconds delay,
                                                  std::string keys) {
  const auto start = std::chrono::steady_clock::now();
  return [=, typed = false](pid_t, int master) mutable {
    if (typed || std::chrono::steady_clock::now() - start < delay) return;
    typed = true;
    (void)::write(master, keys.data(), keys.size());
  };
}

inline void make_readable_by_owner(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    ::chmod(path.c_str(), info.st_mode | S_IRUSR);
  }
}

class EndToEnd : public ::testing::Test {
 protected:
  void write_collection(const std::string& bytes) {
    collection_ = bytes;
    write_file(dir_.file("QUOTES.BBS"), bytes);
  }
  void TearDown() override {
    ::chmod(dir_.path().c_str(), 0700);
    if (collection_) {
      // A test may take the collection's permissions away from the program; the owner reads
      // it back all the same.
      make_readable_by_owner(dir_.file("QUOTES.BBS"));
      EXPECT_EQ(read_file(dir_.file("QUOTES.BBS")), *collection_);
    }
  }
  std::vector<std::string> files() const { return list_dir(dir_.path()); }

  TempDir dir_;
  std::optional<std::string> collection_;
};

}  // namespace testing_support
