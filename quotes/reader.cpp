#include "quotes/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quotes {
namespace {
constexpr std::size_t kReadSize = 128 * 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
}  // namespace

QuoteReader QuoteReader::open(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  console::UniqueFd fd = console::open_fd(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return QuoteReader(std::move(fd));
}

QuoteReader::QuoteReader(console::UniqueFd fd) : fd_(std::move(fd)), buffer_(kReadSize) {}

bool QuoteReader::refill() {
  buffer_offset_ += static_cast<std::int64_t>(len_);
  pos_ = len_ = 0;
  if (!fd_) return false;
  const ssize_t n =
      console::read_some_at(fd_.get(), buffer_.data(), buffer_.size(), buffer_offset_);
  if (n <= 0) return false;
  len_ = static_cast<std::size_t>(n);
  return true;
}

bool QuoteReader::read(PieceBuffer& msg) {
  piece_start_ = tell();
  int taken = 0;
  bool line_ended = false;
  while (!ended_ && taken < kPieceChars) {
    if (pos_ == len_ && !refill()) {
      ended_ = true;
      break;
    }
    const char c = buffer_[pos_];
    if (static_cast<unsigned char>(c) == kEndOfData) {
      ended_ = true;
      break;
    }
    ++pos_;
    if (c == kCarriageReturn) continue;
    msg[taken++] = c;
    if (c == kLineFeed) {
      line_ended = true;
      break;
    }
  }
  msg[taken] = '\0';
  closes_long_line_ = last_filled_ && taken == 1 && line_ended;
  last_filled_ = taken == kPieceChars && !line_ended;
  return taken > 0;
}

void QuoteReader::seek(std::int64_t offset) {
  pos_ = len_ = 0;
  buffer_offset_ = offset < 0 ? 0 : offset;
  ended_ = offset < 0;
  last_filled_ = closes_long_line_ = false;
}

}  // namespace quotes
