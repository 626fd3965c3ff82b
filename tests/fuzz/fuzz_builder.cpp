// The reader and the quote-start machine over arbitrary collection bytes. Checks: every
// entry lies inside the file, entries increase, the piece at each entry starts a quote,
// reading pieces with and without copying them agrees, and the fast scan (alone over the
// bytes, and within the reader) finds what the pieces taken one by one find.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory_file.hpp"
#include "quotes/fast_scan.hpp"
#include "quotes/quote_starts.hpp"
#include "quotes/reader.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Machine {
  std::vector<std::int32_t> entries;
  int lastline;
};

// The machine from state `lastline` over the pieces taken one by one, up to the first that
// begins at or after `stop`.
Machine piece_by_piece(const char* path, int lastline, std::int64_t stop) {
  quotes::QuoteReader reader = quotes::QuoteReader::open(path);
  Machine m{{}, lastline};
  while (reader.tell() < stop && reader.skip()) {
    if (quotes::starts_quote(m.lastline, 1, static_cast<std::size_t>(reader.length()),
                             reader.closes_long_line())) {
      m.entries.push_back(static_cast<std::int32_t>(reader.piece_start() + 1));
    }
  }
  return m;
}

// The fast scan alone over the bytes, at every vector width and from either state, against the
// pieces before its stop.
void check_fast_scan(const std::uint8_t* data, std::size_t size, const MemoryFile& file) {
  std::vector<std::size_t> starts(256);
  for (const quotes::ScanQuoteStarts width : quotes::scans_this_processor_runs()) {
    for (const bool in_quote_before : {false, true}) {
      bool in_quote = in_quote_before;
      const quotes::FastScan scan =
          width(reinterpret_cast<const char*>(data), size, in_quote, starts.data(), starts.size());
      check(scan.stop <= size && (scan.stop == 0 || data[scan.stop - 1] == '\n'));
      const Machine m = piece_by_piece(file.path(), in_quote_before ? 1 : 0,
                                       static_cast<std::int64_t>(scan.stop));
      check(m.entries.size() == scan.starts);
      for (std::size_t i = 0; i < scan.starts; ++i) {
        check(m.entries[i] == static_cast<std::int32_t>(starts[i] + 1));
      }
      check(in_quote == (m.lastline == 1));
    }
  }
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

  const Machine exact = piece_by_piece(file.path(), 0, static_cast<std::int64_t>(size) + 1);
  check(entries == exact.entries && lastline == exact.lastline);
  check_fast_scan(data, size, file);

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
