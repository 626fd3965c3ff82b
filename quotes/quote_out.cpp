/*
 * Gathers text in a fixed buffer, written out when full, and stays failed after one failed write.
 */
#include "quotes/quote_out.hpp"

#include <string_view>

#include "sys/io.hpp"

namespace quotes {

bool QuoteOut::write(const char* text) {
  for (; *text != '\0'; ++text) {
    // Room for a CR LF.
    if (used_ + 2 > buffer_.size() && !flush()) return false;
    if (*text == '\n') buffer_[used_++] = '\r';
    buffer_[used_++] = *text;
  }
  return !failed_;
}

bool QuoteOut::flush() {
  if (!failed_ && used_ != 0) {
    failed_ = !sys::write_all(fd_, std::string_view(buffer_.data(), used_));
  }
  // After a failure the buffered bytes are dropped, not retried.
  used_ = 0;
  return !failed_;
}

}  // namespace quotes
