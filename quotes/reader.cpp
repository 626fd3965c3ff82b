#include "quotes/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
  PieceTaken piece;
  while (!ended_ && !piece.done(kPieceChars)) {
    if (pos_ == len_ && !refill()) break;
    pos_ += take_piece(buffer_.data() + pos_, len_ - pos_, kPieceChars, piece, msg);
  }
  ended_ = ended_ || !piece.done(kPieceChars) || piece.data_ended;
  msg[piece.taken] = '\0';
  closes_long_line_ = quotes::closes_long_line(piece, after_full_piece_);
  after_full_piece_ = piece.taken == kPieceChars && !piece.line_ended;
  return piece.taken > 0;
}

void QuoteReader::seek(std::int64_t offset) {
  pos_ = len_ = read_size_ = 0;
  buffer_offset_ = offset < 0 ? 0 : offset;
  ended_ = offset < 0;
  after_full_piece_ = closes_long_line_ = false;
}

}  // namespace quotes
