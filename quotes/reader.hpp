// The collection read as DOS text: CR bytes dropped, Ctrl-Z ends the data, pieces of at most
// 80 characters as fgets gives them, positions as raw byte offsets in the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "quotes/scan.hpp"
#include "sys/control_bytes.hpp"
#include "sys/io.hpp"

namespace quotes {

inline constexpr int kPieceChars = 80;                  // characters one read takes at most
inline constexpr int kPieceCapacity = kPieceChars + 1;  // and the NUL that closes the piece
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
  bool read(PieceBuffer& msg) {
    const int line = whole_short_line();
    if (line == 0) return next_piece<true>(msg);
    std::memcpy(msg, buffer_.data() + pos_, static_cast<std::size_t>(line - 1));
    msg[line - 1] = sys::kLineFeed;
    msg[line] = '\0';
    take_short_line(line);
    return true;
  }
  // Reads the next piece like `read` without copying it anywhere, for callers that need only
  // its length and position.
  bool skip() {
    const int line = whole_short_line();
    if (line == 0) return next_piece<false>(nullptr);
    take_short_line(line);
    return true;
  }

  // Reads on, in bulk, as long as each piece is a whole short line inside the buffer, calling
  // `piece(length, start, closes_long_line)` for each (the values `length()`, `piece_start()`
  // and `closes_long_line()` would give) until it returns false. Returns false if it did; true
  // when the next piece needs `read` or `skip`. Afterwards the reader stands after the last
  // piece passed on, as if each had been skipped.
  template <class Piece>
  bool skip_short_lines(Piece&& piece);

  // The last piece's length: its characters before the first NUL, as strlen counts them.
  int length() const { return length_; }

  // Raw offset of the next unread byte, dropped CR bytes counted.
  std::int64_t tell() const { return buffer_offset_ + static_cast<std::int64_t>(pos_); }
  // Raw offset of the first byte the last piece consumed.
  std::int64_t piece_start() const { return piece_start_; }
  // The last piece is the lone line feed that ends a line whose earlier pieces took the full
  // 80 characters each: the end of that line, not an empty line.
  bool closes_long_line() const { return closes_long_line_; }

  // Moves to a raw byte offset and clears the end of data; before the file, nothing is read.
  void seek(std::int64_t offset);

  // A read has failed, or the data ended before the size the file had when it was opened
  // (it shrank), unless a Ctrl-Z ended it first.
  bool failed() const { return failed_; }

 private:
  QuoteReader(sys::UniqueFd fd, std::int64_t size);
  bool refill();

  // Any piece, a byte class at a time.
  template <bool kCopy>
  bool next_piece(char* msg);

  // Most pieces are a whole line of plain text ending in CR LF or LF. When the buffer holds
  // one at the read position, its piece length (characters and LF, at most 80); 0 otherwise.
  int whole_short_line() const {
    if (ended_ || pos_ + kPieceChars >= len_) return 0;
    const std::size_t stop = specials_.find(pos_, pos_ + kPieceChars);
    if (stop == pos_ + kPieceChars) return 0;
    const char* at = buffer_.data() + stop;
    const bool line_end =
        *at == sys::kLineFeed || (*at == sys::kCarriageReturn && at[1] == sys::kLineFeed);
    return line_end ? static_cast<int>(stop - pos_) + 1 : 0;
  }
  void take_short_line(int line) {
    piece_start_ = tell();
    const char end = buffer_[pos_ + static_cast<std::size_t>(line) - 1];
    pos_ += static_cast<std::size_t>(line) + (end == sys::kCarriageReturn ? 1 : 0);
    length_ = line;
    closes_long_line_ = last_filled_ && line == 1;
    last_filled_ = false;
  }

  sys::UniqueFd fd_;
  std::vector<char> buffer_;
  SpecialBytes specials_;  // where CR, LF, NUL and Ctrl-Z stand in buffer_
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t buffer_offset_ = 0;  // raw offset of buffer_[0]
  bool ended_ = false;
  std::int64_t size_at_open_ = 0;
  bool failed_ = false;
  std::int64_t piece_start_ = 0;
  bool last_filled_ = false;  // the last piece took 80 characters and no line feed
  bool closes_long_line_ = false;
  int length_ = 0;
};

template <class Piece>
bool QuoteReader::skip_short_lines(Piece&& piece) {
  for (int line = whole_short_line(); line > 0; line = whole_short_line()) {
    take_short_line(line);
    if (!piece(length_, piece_start_, closes_long_line_)) return false;
  }
  return true;
}

}  // namespace quotes
