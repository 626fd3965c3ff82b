#include "quotes/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sys/control_bytes.hpp"

namespace quotes {
namespace {

// The pick reads one quote: its first read is small, and each following one doubles, up to
// a size at which the system calls cost little.
constexpr std::size_t kFirstReadSize = std::size_t{4} * 1024;
constexpr std::size_t kReadSize = std::size_t{256} * 1024;

}  // namespace

QuoteReader QuoteReader::open(const char* path, ReadAt read_at) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  sys::UniqueFd file = sys::open_fd(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return {std::move(file), info.st_size, read_at};
}

QuoteReader::QuoteReader(sys::UniqueFd file, std::int64_t size, ReadAt read_at)
    : fd_(std::move(file)), read_at_(read_at), size_at_open_(size) {}

bool QuoteReader::refill() {
  buffer_offset_ += static_cast<std::int64_t>(len_);
  pos_ = len_ = 0;
  if (!fd_) return false;
  read_size_ = std::clamp(2 * read_size_, kFirstReadSize, kReadSize);
  if (buffer_.size() < read_size_) buffer_.resize(read_size_);
  const ssize_t n =
      sys::read_up_to(read_at_, fd_.get(), buffer_.data(), read_size_, buffer_offset_);
  if (n < 0 || (n == 0 && buffer_offset_ < size_at_open_)) failed_ = true;
  if (n <= 0) return false;
  len_ = static_cast<std::size_t>(n);
  return true;
}

bool QuoteReader::read(PieceBuffer& msg) {
  int taken = 0;
  bool line_ended = false;
  while (!ended_ && taken < kPieceChars && !line_ended) {
    if (pos_ == len_ && !refill()) {
      ended_ = true;
      break;
    }
    const char c = buffer_[pos_];
    if (c == sys::kEndOfData) {
      ended_ = true;
      break;
    }
    ++pos_;
    if (c == sys::kCarriageReturn) continue;
    msg[taken++] = c;
    line_ended = c == sys::kLineFeed;
  }
  msg[taken] = '\0';
  closes_long_line_ = last_filled_ && taken == 1 && line_ended;
  last_filled_ = taken == kPieceChars && !line_ended;
  return taken > 0;
}

void QuoteReader::seek(std::int64_t offset) {
  pos_ = len_ = read_size_ = 0;
  buffer_offset_ = offset < 0 ? 0 : offset;
  ended_ = offset < 0;
  last_filled_ = closes_long_line_ = false;
}

}  // namespace quotes
