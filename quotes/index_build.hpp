// An index being built beside its final name, seen by nobody before it is published.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "quotes/index_file.hpp"
#include "sys/page_aligned.hpp"
#include "sys/reset_on_move.hpp"
#include "sys/temporary_file.hpp"

namespace quotes {

// Move-only, with the default moves: a moved-from build is empty.
class IndexBuild {
 public:
  // Where the buffer for the entries comes from: empty when the memory cannot be had.
  using Memory = sys::PageAlignedBytes (*)(std::size_t size);
  static sys::PageAlignedBytes memory_if_any(std::size_t size);

  IndexBuild() = default;
  // A new, empty file beside `name`. When no file can be made, the entries appended are
  // only counted, so that a run can go on without one. Tests give `memory` that refuses.
  static IndexBuild create_beside(const char* name, Memory memory = memory_if_any);

  // Buffered; a failed write is remembered, and later entries are only counted. Inline and a
  // plain store: the builder appends an entry for every quote of the collection.
  void append(std::int32_t entry) {
    unsigned char bytes[kEntrySize];
    encode_entry(entry, bytes);
    if (next_.get() == end_.get() && !make_room()) {
      write_out(bytes, kEntrySize);
      return;
    }
    std::memcpy(next_.get(), bytes, kEntrySize);
    next_.get() += kEntrySize;
  }
  // The same for many entries, a buffer's room at a time: a collection can hold a quote every
  // four bytes.
  void append(std::span<const std::int32_t> entries) {
    while (!entries.empty()) {
      if (next_.get() == end_.get() && !make_room()) {
        for (const std::int32_t entry : entries) append(entry);
        return;
      }
      const std::size_t room = static_cast<std::size_t>(end_.get() - next_.get()) / kEntrySize;
      const std::size_t taken = std::min(room, entries.size());
      unsigned char* at = next_.get();
      for (const std::int32_t entry : entries.first(taken)) {
        unsigned char bytes[kEntrySize];
        encode_entry(entry, bytes);
        std::memcpy(at, bytes, kEntrySize);
        at += kEntrySize;
      }
      next_ = at;
      entries = entries.subspan(taken);
    }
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
  IndexBuild(sys::TemporaryFile file, Memory memory) : file_(std::move(file)), memory_(memory) {}
  // Written out whole, with one write each time it fills; made at the first entry. Where
  // memory is short, a smaller one down to a page; where not even that can be had, each entry
  // is written alone.
  static constexpr std::size_t kAppendBuffer = kEntriesPerWrite * kEntrySize;
  static constexpr std::size_t kSmallestBuffer = sys::kPageAlignment;

  std::size_t pending_bytes() const;
  // Writes `size` bytes of whole entries, unless a write failed before, and counts them.
  void write_out(const unsigned char* bytes, std::size_t size);
  bool write_pending();
  // False when there is no buffer to append to.
  bool make_room();

  sys::TemporaryFile file_;  // empty: counted only
  Memory memory_ = memory_if_any;
  sys::PageAlignedBytes pending_;
  sys::ResetOnMove<unsigned char*> next_;  // where the next entry goes in pending_
  sys::ResetOnMove<unsigned char*> end_;   // of pending_
  sys::ResetOnMove<bool> write_failed_;
  sys::ResetOnMove<bool> unbuffered_;      // no buffer could be had, or none is needed
  sys::ResetOnMove<std::int64_t> passed_;  // entries before those pending: written or counted
};

}  // namespace quotes
