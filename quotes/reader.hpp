// The collection read as DOS text: CR bytes dropped, Ctrl-Z ends the data, pieces of at most
// 80 characters as fgets gives them, positions as raw byte offsets in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/control_bytes.hpp"
#include "sys/io.hpp"
#include "sys/page_aligned.hpp"

namespace quotes {

inline constexpr int kPieceChars = 80;                  // characters one read takes at most
inline constexpr int kPieceCapacity = kPieceChars + 1;  // and the NUL that closes the piece
using PieceBuffer = char[kPieceCapacity];

// A piece as its bytes are taken: CRs are dropped wherever they stand, a Ctrl-Z ends the data,
// and the piece ends after its LF or at its last character. Every read of pieces takes them so.
struct PieceTaken {
  int taken = 0;  // characters, NULs among them
  bool line_ended = false;
  bool data_ended = false;
  bool done(int most) const { return taken == most || line_ended || data_ended; }
};

// Takes the piece's characters from data[0, size) into `chars`, up to `most` of them; returns
// how many bytes it went past, the Ctrl-Z that ends the data not among them.
inline std::size_t take_piece(const char* data, std::size_t size, int most, PieceTaken& piece,
                              char* chars) {
  std::size_t at = 0;
  for (; at < size && !piece.done(most); ++at) {
    const char c = data[at];
    if (c == sys::kEndOfData) {
      piece.data_ended = true;
      break;
    }
    if (c == sys::kCarriageReturn) continue;
    chars[piece.taken++] = c;
    piece.line_ended = c == sys::kLineFeed;
  }
  return at;
}

// A piece of one LF alone after pieces of 80 characters each ends their line, and is no
// empty line.
inline bool closes_long_line(const PieceTaken& piece, bool after_full_piece) {
  return after_full_piece && piece.taken == 1 && piece.line_ended;
}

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
  bool after_full_piece_ = false;  // the last piece took 80 characters and no line feed
  bool closes_long_line_ = false;
};

}  // namespace quotes
