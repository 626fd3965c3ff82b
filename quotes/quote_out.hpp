// The quote's text on standard output, as a DOS text stream writes it: each LF as CR LF.
#pragma once

#include <string>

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
  int fd_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace quotes
