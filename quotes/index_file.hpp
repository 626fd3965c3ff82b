// QUOTES.IDX: no header, one entry per quote, each a 32-bit signed integer stored least
// significant byte first; and an index that exists, to be read.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "sys/io.hpp"

namespace quotes {

inline constexpr std::int64_t kEntrySize = 4;
inline constexpr std::int64_t kLargestEntry = std::numeric_limits<std::int32_t>::max();

inline void encode_entry(std::int32_t entry, unsigned char (&bytes)[kEntrySize]) {
  const auto value = static_cast<std::uint32_t>(entry);
  for (int i = 0; i < kEntrySize; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]);

// An index file to read. Move-only; a moved-from one is empty.
class IndexFile {
 public:
  IndexFile() = default;
  explicit IndexFile(sys::UniqueFd fd) : fd_(std::move(fd)) {}

  // The index under `name`, opened for reading; empty unless it is a regular file.
  static IndexFile open_existing(const char* name);
  // Whether a regular file stands under `name` that a run would open as its index.
  static bool stands_under(const char* name);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  // Size in bytes; none when the file system cannot say (EIO on FUSE or a network share).
  std::optional<std::int64_t> size() const;
  // Entry `number`, counting from 1; none when it cannot be read.
  std::optional<std::int32_t> entry(std::int64_t number) const;

 private:
  sys::UniqueFd fd_;
};

}  // namespace quotes
