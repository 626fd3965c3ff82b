#include "quotes/quote_out.hpp"

#include "sys/io.hpp"

namespace quotes {
namespace {
constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
}

bool QuoteOut::write(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') buffer_ += '\r';
    buffer_ += *text;
  }
  return buffer_.size() < kFlushAt ? !failed_ : flush();
}

bool QuoteOut::flush() {
  if (!failed_ && !buffer_.empty()) failed_ = !sys::write_all(fd_, buffer_);
  buffer_.clear();
  return !failed_;
}

}  // namespace quotes
