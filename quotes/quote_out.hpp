// The quote's text on standard output, as a DOS text stream writes it: each LF as CR LF.
#pragma once

#include <array>
#include <cstddef>

namespace quotes {

class QuoteOut {
 public:
  explicit QuoteOut(int fd) : fd_(fd) {}
  QuoteOut(const QuoteOut&) = delete;
  QuoteOut& operator=(const QuoteOut&) = delete;
  ~QuoteOut() { flush(); }

  // Buffers `text` up to its NUL; false once the output has failed (a closed pipe, say).
  bool write(const char* text);
  bool flush();

 private:
  // Its own, so that showing a quote needs no memory that might not be had.
  static constexpr std::size_t kBuffer = std::size_t{64} * 1024;

  int fd_;
  std::array<char, kBuffer> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace quotes
