// The collection read as DOS text: CR bytes dropped, Ctrl-Z ends the data, pieces of at most
// 80 characters as fgets gives them, positions as raw byte offsets in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "console/io.hpp"

namespace quotes {

inline constexpr int kPieceChars = 80;                  // characters one read takes at most
inline constexpr int kPieceCapacity = kPieceChars + 1;  // and the NUL that closes the piece
inline constexpr unsigned char kEndOfData = 26;         // Ctrl-Z
using PieceBuffer = char[kPieceCapacity];

class QuoteReader {
 public:
  QuoteReader() = default;
  // Only a regular file opens: a directory or a FIFO has no positions to index.
  static QuoteReader open(const char* path);

  bool is_open() const { return static_cast<bool>(fd_); }
  void close() { fd_.reset(); }

  // Fills `msg` with the next piece and a NUL; false when no character is left before the end
  // of the data (or a read error).
  bool read(PieceBuffer& msg);

  // Raw offset of the next unread byte, dropped CR bytes counted.
  std::int64_t tell() const { return buffer_offset_ + static_cast<std::int64_t>(pos_); }
  // Raw offset of the first byte the last piece consumed.
  std::int64_t piece_start() const { return piece_start_; }
  // The last piece is the lone line feed that ends a line whose earlier pieces took the full
  // 80 characters each: the end of that line, not an empty line.
  bool closes_long_line() const { return closes_long_line_; }

  // Moves to a raw byte offset and clears the end of data; before the file, nothing is read.
  void seek(std::int64_t offset);

 private:
  explicit QuoteReader(console::UniqueFd fd);
  bool refill();

  console::UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t buffer_offset_ = 0;  // raw offset of buffer_[0]
  bool ended_ = false;
  std::int64_t piece_start_ = 0;
  bool last_filled_ = false;  // the last piece took 80 characters and no line feed
  bool closes_long_line_ = false;
};

}  // namespace quotes
