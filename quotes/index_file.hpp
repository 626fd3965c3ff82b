// QUOTES.IDX: no header, one entry per quote, each a 32-bit signed integer stored least
// significant byte first.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sys/io.hpp"

namespace quotes {

inline constexpr std::int64_t kEntrySize = 4;
inline constexpr std::int64_t kLargestEntry = std::numeric_limits<std::int32_t>::max();

void encode_entry(std::int32_t entry, unsigned char (&bytes)[kEntrySize]);
std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]);

class IndexFile {
 public:
  IndexFile() = default;
  IndexFile(IndexFile&& other) noexcept { *this = std::move(other); }
  IndexFile& operator=(IndexFile&& other) noexcept;
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  ~IndexFile() { close(); }

  // An existing index, for reading and writing ("r+b"), or for reading alone when it cannot be
  // written; only a regular file opens.
  static IndexFile open_for_update(const char* name);
  // A new, empty index under a fresh name beside `name`, created exclusively. When no file can
  // be created, the entries appended are still counted, so a run can go on without one.
  static IndexFile create_beside(const char* name);

  bool is_open() const { return static_cast<bool>(fd_) || counted_only_; }
  // Whether entries can be read back from a file.
  bool on_disk() const { return static_cast<bool>(fd_); }
  // Unpublished files are removed.
  void close();

  // Size in bytes, appended entries included.
  std::int64_t size();
  // Entry `number`, counting from 1; none when it cannot be read.
  std::optional<std::int32_t> entry(std::int64_t number);

  // Buffered; a failed write is remembered, and later entries are only counted.
  void append(std::int32_t entry);
  // Writes out and syncs every entry, then gives the file `name` unless a file of that name
  // exists already. On failure the entries stay readable when all of them were written;
  // otherwise only their count remains. Either way no file is left behind.
  bool publish(const char* name);

 private:
  explicit IndexFile(sys::UniqueFd fd, std::string temporary_path = {});
  bool write_pending();
  void remove_temporary();

  sys::UniqueFd fd_;
  std::string temporary_path_;  // set while the file is ours and not yet published
  std::vector<unsigned char> pending_;
  bool write_failed_ = false;
  bool counted_only_ = false;
  std::int64_t appended_ = 0;
};

}  // namespace quotes
