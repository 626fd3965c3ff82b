// An index being built beside its final name, seen by nobody before it is published.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "quotes/index_file.hpp"
#include "sys/page_aligned.hpp"
#include "sys/reset_on_move.hpp"
#include "sys/temporary_file.hpp"

namespace quotes {

// Move-only, with the default moves: a moved-from build is empty.
class IndexBuild {
 public:
  IndexBuild() = default;
  // A new, empty file beside `name`. When no file can be made, the entries appended are
  // only counted, so that a run can go on without one.
  static IndexBuild create_beside(const char* name);

  // Buffered; a failed write is remembered, and later entries are only counted. Inline and a
  // plain store: the builder appends an entry for every quote of the collection.
  void append(std::int32_t entry) {
    if (next_.get() == end_.get()) make_room();
    unsigned char bytes[kEntrySize];
    encode_entry(entry, bytes);
    std::memcpy(next_.get(), bytes, kEntrySize);
    next_.get() += kEntrySize;
  }
  std::int64_t appended() const;
  // How many entries go out with each write.
  static constexpr std::int64_t kEntriesPerWrite = std::int64_t{64} * 1024;

  // Writes out and syncs every entry, then gives the file `name` unless a file of that name
  // exists already. True when an index stands under `name` now: this one, or one that
  // another run published first, found at whichever step.
  bool publish(const char* name);
  // Publishes nothing, and leaves no file behind.
  void keep_unpublished();
  // What the pick reads afterwards: the file when every entry was written; else nothing, and
  // only their count remains.
  std::optional<IndexFile> readable() &&;

 private:
  explicit IndexBuild(sys::TemporaryFile file) : file_(std::move(file)) {}
  // Written out whole, with one write each time it fills; made at the first entry.
  static constexpr std::size_t kAppendBuffer = kEntriesPerWrite * kEntrySize;

  std::size_t pending_bytes() const;
  bool write_pending();
  void make_room();

  sys::TemporaryFile file_;  // empty: counted only
  sys::PageAlignedBytes pending_;
  sys::ResetOnMove<unsigned char*> next_;  // where the next entry goes in pending_
  sys::ResetOnMove<unsigned char*> end_;   // of pending_
  sys::ResetOnMove<bool> write_failed_;
  sys::ResetOnMove<std::int64_t> passed_;  // entries before those pending: written or counted
};

}  // namespace quotes
