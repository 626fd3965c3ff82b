// The reader and the quote-start machine over arbitrary collection bytes. Checks: every
// entry lies inside the file, entries increase, the piece at each entry starts a quote, and
// reading pieces with and without copying them agrees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory_file.hpp"
#include "quotes/quote_starts.hpp"
#include "quotes/reader.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  quotes::QuoteReader reader = quotes::QuoteReader::open(file.path());
  check(reader.is_open());

  std::vector<std::int32_t> entries;
  int lastline = 0;
  quotes::for_each_quote_start(reader, lastline, 1, [&](std::int32_t entry) {
    check(entry >= 1 && static_cast<std::size_t>(entry) <= size);
    check(entries.empty() || entry > entries.back());
    entries.push_back(entry);
    return true;
  });

  quotes::PieceBuffer msg;
  for (std::int32_t entry : entries) {
    reader.seek(entry - 1);
    check(reader.read(msg));
    check(std::strlen(msg) > 2);
  }

  quotes::QuoteReader copying = quotes::QuoteReader::open(file.path());
  quotes::QuoteReader measuring = quotes::QuoteReader::open(file.path());
  while (copying.read(msg)) {
    check(measuring.skip());
    check(measuring.length() == static_cast<int>(std::strlen(msg)));
    check(measuring.piece_start() == copying.piece_start());
    check(measuring.tell() == copying.tell());
    check(measuring.closes_long_line() == copying.closes_long_line());
  }
  check(!measuring.skip());
  return 0;
}
