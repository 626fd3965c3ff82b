// QUOTES.IDX: no header, one entry per quote, each a 32-bit signed integer stored least
// significant byte first.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sys/io.hpp"
#include "sys/reset_on_move.hpp"
#include "sys/temporary_file.hpp"

namespace quotes {

inline constexpr std::int64_t kEntrySize = 4;
inline constexpr std::int64_t kLargestEntry = std::numeric_limits<std::int32_t>::max();

inline void encode_entry(std::int32_t entry, unsigned char (&bytes)[kEntrySize]) {
  const auto value = static_cast<std::uint32_t>(entry);
  for (int i = 0; i < kEntrySize; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::int32_t decode_entry(const unsigned char (&bytes)[kEntrySize]);

// Move-only, with the default moves: a moved-from index is empty, as a closed one is.
class IndexFile {
 public:
  IndexFile() = default;

  // An existing index, for reading and writing ("r+b"), or for reading alone when it cannot be
  // written; only a regular file opens.
  static IndexFile open_for_update(const char* name);
  // A new, empty index beside `name`, that nobody sees before it is published. When no file
  // can be created, the entries appended are still counted, so a run can go on without one.
  static IndexFile create_beside(const char* name);

  bool is_open() const { return descriptor() >= 0 || counted_only_.get(); }
  // Whether entries can be read back from a file.
  bool on_disk() const { return descriptor() >= 0; }
  // Unpublished files are removed.
  void close() { *this = IndexFile(); }

  // Size in bytes, appended entries included.
  std::int64_t size();
  // Entry `number`, counting from 1; none when it cannot be read.
  std::optional<std::int32_t> entry(std::int64_t number);

  // Buffered; a failed write is remembered, and later entries are only counted. Inline: the
  // builder appends an entry for every quote of the collection.
  void append(std::int32_t entry) {
    ++appended_.get();
    if (pending_.size() >= kAppendBuffer) write_pending();
    unsigned char bytes[kEntrySize];
    encode_entry(entry, bytes);
    pending_.insert(pending_.end(), bytes, bytes + kEntrySize);
  }
  // Writes out and syncs every entry, then gives the file `name` unless a file of that name
  // exists already. True when an index stands under `name` now: this one, or one that
  // another run published first, found at whichever step. Otherwise the entries stay
  // readable when all of them were written, or only their count remains.
  bool publish(const char* name);
  // Publishes nothing: the entries stay readable when all of them were written; otherwise
  // only their count remains. Either way no file is left behind.
  void keep_unpublished();

 private:
  explicit IndexFile(sys::UniqueFd fd);
  explicit IndexFile(sys::TemporaryFile file);
  static constexpr std::size_t kAppendBuffer = std::size_t{64} * 1024;

  int descriptor() const { return existing_ ? existing_.get() : created_.fd(); }
  bool write_pending();

  sys::UniqueFd existing_;      // an index that was there
  sys::TemporaryFile created_;  // or one being built
  std::vector<unsigned char> pending_;
  sys::ResetOnMove<bool> write_failed_;
  sys::ResetOnMove<bool> counted_only_;
  sys::ResetOnMove<std::int64_t> appended_;
};

}  // namespace quotes
