// The collection read as DOS text: CR bytes dropped, Ctrl-Z ends the data, pieces of at most
// 80 characters as fgets gives them, positions as raw byte offsets in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "sys/io.hpp"
#include "sys/page_aligned.hpp"

namespace quotes {

inline constexpr int kPieceChars = 80;                  // characters one read takes at most
inline constexpr int kPieceCapacity = kPieceChars + 1;  // and the NUL that closes the piece
using PieceBuffer = char[kPieceCapacity];

// The collection as a pass reads it for itself: up to the size it had when it was opened.
struct CollectionFile {
  int fd;
  sys::ReadAt read;
  std::int64_t size;
};

class QuoteReader {
 public:
  using ReadAt = sys::ReadAt;

  QuoteReader() = default;
  // Only a regular file opens: a directory or a FIFO has no positions to index.
  static QuoteReader open(const char* path, ReadAt read_at = sys::read_some_at);

  bool is_open() const { return static_cast<bool>(fd_); }
  void close() { fd_.reset(); }

  // Fills `msg` with the next piece and a NUL; false when no character is left before the end
  // of the data (or a read error).
  bool read(PieceBuffer& msg);

  // Whether a read of the collection failed, or its data ended before the size it had when
  // it was opened (it shrank meanwhile) without a Ctrl-Z before that; a pass over the
  // collection made elsewhere says so with note_failure.
  bool failed() const { return failed_; }
  void note_failure() { failed_ = true; }

  // Raw offset of the next unread byte, dropped CR bytes counted.
  std::int64_t tell() const { return buffer_offset_ + static_cast<std::int64_t>(pos_); }
  // The last piece is the lone line feed that ends a line whose earlier pieces took the full
  // 80 characters each: the end of that line, not an empty line.
  bool closes_long_line() const { return closes_long_line_; }

  // Moves to a raw byte offset and clears the end of data; before the file, nothing is read.
  void seek(std::int64_t offset);

  // For a pass over the collection that reads it for itself.
  CollectionFile collection() const { return {fd_.get(), read_at_, size_at_open_}; }

 private:
  QuoteReader(sys::UniqueFd file, std::int64_t size, ReadAt read_at);
  bool refill();

  sys::UniqueFd fd_;
  ReadAt read_at_ = nullptr;
  std::int64_t size_at_open_ = 0;
  std::vector<char, sys::PageAlignedAllocator<char>> buffer_;
  std::size_t read_size_ = 0;  // of the last read
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t buffer_offset_ = 0;  // raw offset of buffer_[0]
  bool ended_ = false;
  bool failed_ = false;
  bool last_filled_ = false;  // the last piece took 80 characters and no line feed
  bool closes_long_line_ = false;
};

}  // namespace quotes
