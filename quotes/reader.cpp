#include "quotes/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "quotes/scan.hpp"

namespace quotes {
namespace {

using sys::kCarriageReturn;
using sys::kEndOfData;
using sys::kLineFeed;

// Small enough to stay in the processor's cache between the read and the scan.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
}  // namespace

QuoteReader QuoteReader::open(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  sys::UniqueFd fd = sys::open_fd(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {std::move(fd), info.st_size};
}

QuoteReader::QuoteReader(sys::UniqueFd fd, std::int64_t size)
    : fd_(std::move(fd)), buffer_(kReadSize), size_at_open_(size) {}

bool QuoteReader::refill() {
  buffer_offset_ += static_cast<std::int64_t>(len_);
  pos_ = len_ = 0;
  if (!fd_) return false;
  const ssize_t n = sys::read_some_at(fd_.get(), buffer_.data(), buffer_.size(), buffer_offset_);
  if (n <= 0) {
    failed_ = failed_ || n < 0 || buffer_offset_ < size_at_open_;
    return false;
  }
  len_ = static_cast<std::size_t>(n);
  specials_.index(buffer_.data(), len_);
  return true;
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
    const std::size_t plain = specials_.find(pos_, pos_ + room) - pos_;
    if constexpr (kCopy) std::memcpy(msg + taken, buffer_.data() + pos_, plain);
    taken += static_cast<int>(plain);
    pos_ += plain;
    if (plain == room) continue;
    const char c = buffer_[pos_];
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
  closes_long_line_ = last_filled_ && taken == 1 && line_ended;
  last_filled_ = taken == kPieceChars && !line_ended;
  return taken > 0;
}

template bool QuoteReader::next_piece<true>(char*);
template bool QuoteReader::next_piece<false>(char*);

void QuoteReader::seek(std::int64_t offset) {
  pos_ = len_ = 0;
  buffer_offset_ = offset < 0 ? 0 : offset;
  ended_ = offset < 0;
  last_filled_ = closes_long_line_ = false;
}

}  // namespace quotes
