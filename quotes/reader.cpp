#include "quotes/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "quotes/stop_bytes.hpp"

namespace quotes {
namespace {

using sys::kCarriageReturn;
using sys::kEndOfData;
using sys::kLineFeed;

// Large enough that the system calls cost little, small enough to stay in the processor's
// cache between the read and the scan.
constexpr std::size_t kReadSize = std::size_t{256} * 1024;
// The first read after opening or positioning, for a pick that shows one quote; each
// following one doubles, up to kReadSize.
constexpr std::size_t kFirstReadSize = std::size_t{4} * 1024;
// The stop bytes are marked this far ahead of the piece that needs them.
constexpr std::size_t kMarkAhead = 1024;
}  // namespace

QuoteReader QuoteReader::open(const char* path, ReadAt read_at) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  sys::UniqueFd fd = sys::open_fd(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return {std::move(fd), info.st_size, read_at};
}

QuoteReader::QuoteReader(sys::UniqueFd fd, std::int64_t size, ReadAt read_at)
    : fd_(std::move(fd)), read_at_(read_at), size_at_open_(size) {}

bool QuoteReader::refill() {
  buffer_offset_ += static_cast<std::int64_t>(len_);
  pos_ = len_ = marked_from_ = marked_to_ = 0;
  if (!fd_) return false;
  const ssize_t n = ahead_ ? take_read_made_ahead() : read_here();
  if (n < 0 || (n == 0 && buffer_offset_ < size_at_open_)) failed_ = true;
  if (n <= 0) return false;
  len_ = static_cast<std::size_t>(n);
  ++reads_;
  return true;
}

ssize_t QuoteReader::read_here() {
  read_size_ = std::clamp(2 * read_size_, kFirstReadSize, kReadSize);
  if (buffer_.size() < read_size_) buffer_.resize(read_size_);
  bytes_ = buffer_.data();
  return read_at_(fd_.get(), buffer_.data(), read_size_, buffer_offset_);
}

ssize_t QuoteReader::take_read_made_ahead() {
  const sys::ReadAhead::Read made = ahead_->next();
  if (made.result == 0 && buffer_offset_ >= ahead_until_) {
    ahead_.reset();  // as far as the pass asked for, not the end of the file
    return read_here();
  }
  bytes_ = made.bytes;
  return made.result;
}

void QuoteReader::read_ahead(std::int64_t until, std::int64_t left) {
  const std::int64_t next = buffer_offset_ + static_cast<std::int64_t>(len_);
  if (!fd_ || ended_ || ahead_ || std::min(size_at_open_, until) - next < left) return;
  ahead_until_ = until;
  ahead_ = sys::ReadAhead::start(fd_.get(), read_at_, next, until, kReadSize);
}

std::size_t QuoteReader::find_stop_byte(std::size_t from, std::size_t limit) {
  if (from < marked_from_ || limit > marked_to_) {
    marked_from_ = from;
    marked_to_ = std::min(len_, from + kMarkAhead);
    stop_bytes_.mark(bytes_ + marked_from_, marked_to_ - marked_from_);
  }
  return marked_from_ + stop_bytes_.find(from - marked_from_, limit - marked_from_);
}

template <bool kCopy>
bool QuoteReader::next_piece(char* msg) {
  piece_start_ = tell();
  int taken = 0;
  int first_nul = -1;
  bool line_ended = false;
  while (!ended_ && taken < kPieceChars) {
    if (pos_ == len_ && !refill()) {
      ended_ = true;
      break;
    }
    // Plain bytes go over in one run; only CR, LF, NUL and Ctrl-Z need a look of their own.
    const std::size_t room = std::min(len_ - pos_, static_cast<std::size_t>(kPieceChars - taken));
    const std::size_t plain = find_stop_byte(pos_, pos_ + room) - pos_;
    if constexpr (kCopy) std::memcpy(msg + taken, bytes_ + pos_, plain);
    taken += static_cast<int>(plain);
    pos_ += plain;
    if (plain == room) continue;
    const char c = bytes_[pos_];
    if (c == kEndOfData) {
      ended_ = true;
      break;
    }
    ++pos_;
    if (c == kCarriageReturn) continue;
    if (c == '\0' && first_nul < 0) first_nul = taken;
    if constexpr (kCopy) msg[taken] = c;
    ++taken;
    if (c == kLineFeed) {
      line_ended = true;
      break;
    }
  }
  if constexpr (kCopy) msg[taken] = '\0';
  length_ = first_nul < 0 ? taken : first_nul;
  const PieceEnd ending = piece_end(last_filled_, taken, line_ended);
  closes_long_line_ = ending.closes_long_line;
  last_filled_ = ending.full;
  at_line_start_ = line_ended;
  return taken > 0;
}

template bool QuoteReader::next_piece<true>(char*);
template bool QuoteReader::next_piece<false>(char*);

void QuoteReader::seek(std::int64_t offset) {
  ahead_.reset();
  pos_ = len_ = marked_from_ = marked_to_ = read_size_ = 0;
  buffer_offset_ = offset < 0 ? 0 : offset;
  ended_ = offset < 0;
  last_filled_ = closes_long_line_ = false;
  at_line_start_ = offset == 0;
}

}  // namespace quotes
