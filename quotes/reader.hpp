// The collection read as DOS text: CR bytes dropped, Ctrl-Z ends the data, pieces of at most
// 80 characters as fgets gives them, positions as raw byte offsets in the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "quotes/stop_bytes.hpp"
#include "sys/control_bytes.hpp"
#include "sys/io.hpp"
#include "sys/page_aligned.hpp"
#include "sys/read_ahead.hpp"

namespace quotes {

inline constexpr int kPieceChars = 80;                  // characters one read takes at most
inline constexpr int kPieceCapacity = kPieceChars + 1;  // and the NUL that closes the piece
using PieceBuffer = char[kPieceCapacity];

// What a piece of `chars` characters is to the line it belongs to, after a full piece or not:
// the lone line feed that closes a line whose earlier pieces took the full 80 characters each
// (the end of that line, not an empty line), or itself such a full piece, the line going on.
struct PieceEnd {
  bool closes_long_line;
  bool full;
};
inline constexpr PieceEnd piece_end(bool after_full_piece, int chars, bool ends_line) {
  return {after_full_piece && chars == 1 && ends_line, chars == kPieceChars && !ends_line};
}

class QuoteReader {
 public:
  using ReadAt = sys::ReadAt;

  QuoteReader() = default;
  // Only a regular file opens: a directory or a FIFO has no positions to index.
  static QuoteReader open(const char* path, ReadAt read_at = sys::read_some_at);

  bool is_open() const { return static_cast<bool>(fd_); }
  void close() {
    ahead_.reset();
    fd_.reset();
  }

  // Fills `msg` with the next piece and a NUL; false when no character is left before the end
  // of the data (or a read error).
  bool read(PieceBuffer& msg) {
    const int line = whole_short_line();
    if (line == 0) return next_piece<true>(msg);
    std::memcpy(msg, bytes_ + pos_, static_cast<std::size_t>(line - 1));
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

  // The bytes read from the file and not yet taken, from tell() on; none once the data ended.
  std::string_view unread() const {
    return ended_ ? std::string_view() : std::string_view(bytes_ + pos_, len_ - pos_);
  }
  // Where the next piece begins: at a line start, or after a full piece of 80 characters
  // whose line goes on. Elsewhere (after a seek) only the pieces know.
  bool at_line_start() const { return at_line_start_; }
  bool after_full_piece() const { return last_filled_; }
  // Takes `bytes` of unread() as pieces taken elsewhere would: they end at a line start, or,
  // with `after_full_piece`, after a full piece.
  void advance(std::size_t bytes, bool after_full_piece) {
    pos_ += bytes;
    last_filled_ = after_full_piece;
    at_line_start_ = !after_full_piece;
  }

  // Whether a read of the collection failed, or its data ended before the size it had when
  // it was opened (it shrank meanwhile) without a Ctrl-Z before that.
  bool failed() const { return failed_; }
  // Reads of the collection so far, for progress shown while reading.
  std::int64_t reads() const { return reads_; }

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
  // Ends reading ahead.
  void seek(std::int64_t offset);

  // For a pass over the rest of the collection, as far as `until`: from here on it is read on
  // a thread of its own, a few reads ahead of the pieces, when at least `left` bytes of it
  // remain; past `until` the reader reads for itself again. Pieces, positions and errors are
  // the same either way.
  void read_ahead(std::int64_t until, std::int64_t left = kReadAheadFrom);
  // Below this, the thread and its buffers cost more than they save: at 1 MiB, half again
  // the whole build.
  static constexpr std::int64_t kReadAheadFrom = std::int64_t{4} << 20;

 private:
  QuoteReader(sys::UniqueFd fd, std::int64_t size, ReadAt read_at);
  bool refill();
  // One read into bytes_, as ReadAt returns it.
  ssize_t read_here();
  ssize_t take_read_made_ahead();
  // The first stop byte in bytes_[from, limit), or limit; limit - from is at most a piece.
  std::size_t find_stop_byte(std::size_t from, std::size_t limit);

  // Any piece, a byte class at a time.
  template <bool kCopy>
  bool next_piece(char* msg);

  // Most pieces are a whole line of plain text ending in CR LF or LF. When the buffer holds
  // one at the read position, its piece length (characters and LF, at most 80); 0 otherwise.
  int whole_short_line() {
    if (ended_ || pos_ + kPieceChars >= len_) return 0;
    const std::size_t stop = find_stop_byte(pos_, pos_ + kPieceChars);
    if (stop == pos_ + kPieceChars) return 0;
    const char* at = bytes_ + stop;
    const bool line_end =
        *at == sys::kLineFeed || (*at == sys::kCarriageReturn && at[1] == sys::kLineFeed);
    return line_end ? static_cast<int>(stop - pos_) + 1 : 0;
  }
  void take_short_line(int line) {
    piece_start_ = tell();
    const char end = bytes_[pos_ + static_cast<std::size_t>(line) - 1];
    pos_ += static_cast<std::size_t>(line) + (end == sys::kCarriageReturn ? 1 : 0);
    length_ = line;
    const PieceEnd ending = piece_end(last_filled_, line, true);
    closes_long_line_ = ending.closes_long_line;
    last_filled_ = ending.full;
    at_line_start_ = true;
  }

  sys::UniqueFd fd_;
  ReadAt read_at_ = nullptr;
  std::int64_t size_at_open_ = 0;
  // The bytes of the last read: in buffer_, or in a read made ahead.
  const char* bytes_ = nullptr;
  std::vector<char, sys::PageAlignedAllocator<char>> buffer_;
  std::size_t read_size_ = 0;  // of the last read made here
  std::unique_ptr<sys::ReadAhead> ahead_;
  std::int64_t ahead_until_ = 0;
  // Where CR, LF, NUL and Ctrl-Z stand in bytes_[marked_from_, marked_to_): only the bytes
  // read piece by piece are marked.
  StopBytes stop_bytes_;
  std::size_t marked_from_ = 0;
  std::size_t marked_to_ = 0;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t buffer_offset_ = 0;  // raw offset of bytes_[0]
  bool ended_ = false;
  bool failed_ = false;
  std::int64_t reads_ = 0;
  std::int64_t piece_start_ = 0;
  bool last_filled_ = false;  // the last piece took 80 characters and no line feed
  bool closes_long_line_ = false;
  bool at_line_start_ = true;  // the last piece ended with a line feed, or none was read
  int length_ = 0;
};

}  // namespace quotes
