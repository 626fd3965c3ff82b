// The reader and the quote-start machine over arbitrary collection bytes. Checks: every
// entry lies inside the file, entries increase, the piece at each entry starts a quote,
// reading pieces with and without copying them agrees, and the bulk scan (alone over the
// bytes, and within the reader, in whole reads and in reads of 1 to 300 bytes that put every
// kind of byte at a buffer's end) finds what the pieces taken one by one find.
#include <unistd.h>

#include <algorithm>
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

struct Machine {
  std::vector<std::int32_t> entries;
  bool in_quote;
  std::int64_t next;      // where the next piece begins
  bool after_full_piece;  // there
};

// The machine from state `in_quote` over the pieces taken one by one, up to the first that
// begins at or after `stop`.
Machine piece_by_piece(const char* path, bool in_quote, std::int64_t stop) {
  quotes::QuoteReader reader = quotes::QuoteReader::open(path);
  Machine m{{}, in_quote, 0, false};
  while (reader.tell() < stop && reader.skip()) {
    if (quotes::starts_quote(m.in_quote, reader.length(), reader.closes_long_line())) {
      m.entries.push_back(static_cast<std::int32_t>(reader.piece_start() + 1));
    }
  }
  m.next = reader.tell();
  m.after_full_piece = reader.after_full_piece();
  return m;
}

// The scan alone over the bytes, at every vector width and from either state, against the
// pieces before its stop, which must be where a piece begins.
void check_bulk_scan(const std::uint8_t* data, std::size_t size, const MemoryFile& file) {
  std::vector<std::size_t> starts(256);
  for (const quotes::BulkScan width : quotes::bulk_scan_widths()) {
    for (const bool in_quote_before : {false, true}) {
      bool in_quote = in_quote_before;
      bool after_full_piece = false;
      const quotes::ScanReach scan = width(reinterpret_cast<const char*>(data), size, in_quote,
                                           after_full_piece, starts.data(), starts.size());
      check(scan.stop <= size);
      const Machine m =
          piece_by_piece(file.path(), in_quote_before, static_cast<std::int64_t>(scan.stop));
      check(scan.stop == 0 || m.next == static_cast<std::int64_t>(scan.stop));
      check(scan.stop == 0 || m.after_full_piece == after_full_piece);
      check(m.entries.size() == scan.starts);
      for (std::size_t i = 0; i < scan.starts; ++i) {
        check(m.entries[i] == static_cast<std::int32_t>(starts[i] + 1));
      }
      check(in_quote == m.in_quote);
    }
  }
}

// Reads of 1 to 300 bytes, their sizes drawn from a sequence that each input restarts.
unsigned read_size_state = 1;
ssize_t read_in_small_bits(int fd, void* buffer, std::size_t size, off_t offset) {
  read_size_state = read_size_state * 1103515245u + 12345u;
  const std::size_t bit = 1 + (read_size_state >> 16) % 300;
  return ::pread(fd, buffer, std::min(size, bit), offset);
}

// The entries found by the reader reading for itself, or with `ahead`, on a thread of its own.
std::vector<std::int32_t> all_entries(const MemoryFile& file, std::size_t size, bool& in_quote,
                                      quotes::QuoteReader::ReadAt read_at, bool ahead = false) {
  quotes::QuoteReader reader = quotes::QuoteReader::open(file.path(), read_at);
  check(reader.is_open());
  if (ahead) reader.read_ahead(quotes::kLargestEntry, 0);
  std::vector<std::int32_t> entries;
  quotes::find_quote_starts(
      reader, in_quote,
      [&](std::int32_t entry) {
        check(entry >= 1 && static_cast<std::size_t>(entry) <= size);
        check(entries.empty() || entry > entries.back());
        entries.push_back(entry);
        return true;
      },
      [] {});
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  bool in_quote = false;
  const std::vector<std::int32_t> entries = all_entries(file, size, in_quote, sys::read_some_at);
  const Machine exact = piece_by_piece(file.path(), false, static_cast<std::int64_t>(size) + 1);
  check(entries == exact.entries && in_quote == exact.in_quote);
  read_size_state = static_cast<unsigned>(size) + 1;
  bool in_quote_small = false;
  check(all_entries(file, size, in_quote_small, read_in_small_bits) == entries);
  check(in_quote_small == in_quote);
  read_size_state = static_cast<unsigned>(size) + 1;
  bool in_quote_ahead = false;
  check(all_entries(file, size, in_quote_ahead, read_in_small_bits, true) == entries);
  check(in_quote_ahead == in_quote);
  check_bulk_scan(data, size, file);

  quotes::QuoteReader reader = quotes::QuoteReader::open(file.path());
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
