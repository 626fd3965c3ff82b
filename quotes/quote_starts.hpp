// Where quotes start. A quote starts at a piece of three or more characters between quotes
// and ends at a piece of fewer than two (an empty line, but not the line feed that closes a
// line of full 80-character pieces): the machine below. Four paths apply it, each where the
// one before cannot judge:
//   1. plain blocks of 64 bytes, each byte compared once in the vector registers and the lines
//      judged from the bit masks, with the bits of the bytes before carried from block to
//      block: between quotes a quote starts at the first line of two or more characters after
//      an empty line, and inside one only an empty line matters;
//   2. blocks judged from bit masks of LF, CR, NUL and Ctrl-Z, where a block holds a CR not
//      followed by LF or a line of one character after an empty line;
//   3. pieces measured from those masks, for NUL bytes and whatever misleads the blocks;
//   4. the reader's own pieces, for a Ctrl-Z, a crowd of CRs and the last bytes of each read.
// tests/quote_starts_test.cpp holds paths 1 to 3 at every vector width to the pieces of
// tests/reference_reader.cpp; tests/reader_differential_test.cpp and the builder's fuzz target
// hold all four to them within the reader, in reads of 1 to 300 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quotes/index_file.hpp"
#include "quotes/reader.hpp"

namespace quotes {

// One step of the machine: true when this piece starts a quote.
inline bool starts_quote(bool& in_quote, int length, bool closes_long_line) {
  if (length > 2 && !in_quote) {
    in_quote = true;
    return true;
  }
  if (length < 2 && in_quote && !closes_long_line) in_quote = false;
  return false;
}

// How far a bulk scan got.
struct ScanReach {
  std::size_t stop;    // where the exact reading must go on
  std::size_t starts;  // offsets written
};

// Scans data[0, size), which begins at a line start, or where `after_full_piece` says so, at
// the start of a piece that follows a full piece of 80 characters in the same line. `in_quote`
// is the builder's state there; on return both say what holds at `stop`. Writes the offset
// of each quote's first piece to starts[0, capacity), in order.
//
// The result is exactly what the piece reader and the quote-start machine give over
// data[0, stop); `stop` is the start of a piece, where the scan cannot judge from the bytes it
// has (or the start of a quote that found no room in `starts`).
ScanReach scan_in_bulk(const char* data, std::size_t size, bool& in_quote, bool& after_full_piece,
                       std::size_t* starts, std::size_t capacity);

using BulkScan = ScanReach (*)(const char* data, std::size_t size, bool& in_quote,
                               bool& after_full_piece, std::size_t* starts, std::size_t capacity);

// The scan at each vector width this processor runs, narrowest first; scan_in_bulk is the
// last. Tests hold every width to the same rules.
std::vector<BulkScan> bulk_scan_widths();

// Reads on from the reader's position and calls `found(entry)` for every quote start, until
// the data ends, `found` returns false, or no further entry could fit the index format; and
// `read_more()` after each read of the collection, for progress. `in_quote` is the state of
// the quote-start machine, before and after. The bytes are judged in bulk where the scan can;
// the pieces are only measured, never copied.
// `scan` is the bulk scan at the processor's widest vectors unless a test names another width.
template <class Found, class ReadMore>
void find_quote_starts(QuoteReader& reader, bool& in_quote, Found&& found, ReadMore&& read_more,
                       BulkScan scan = scan_in_bulk) {
  // One past the raw offset of the piece's first byte: positioning at entry - 1 reads the
  // same piece again.
  const auto report = [&](std::int64_t start) {
    const std::int64_t entry = start + 1;
    return entry <= kLargestEntry && found(static_cast<std::int32_t>(entry));
  };
  std::array<std::size_t, 4096> starts;
  const auto scan_unread = [&] {
    while (reader.at_line_start() || reader.after_full_piece()) {
      const std::string_view bytes = reader.unread();
      const std::int64_t base = reader.tell();
      bool after_full_piece = reader.after_full_piece();
      const ScanReach scanned = scan(bytes.data(), bytes.size(), in_quote, after_full_piece,
                                     starts.data(), starts.size());
      if (scanned.stop == 0) return true;
      reader.advance(scanned.stop, after_full_piece);
      for (std::size_t i = 0; i < scanned.starts; ++i) {
        if (!report(base + static_cast<std::int64_t>(starts[i]))) return false;
      }
    }
    return true;
  };
  for (std::int64_t reads = reader.reads(); reader.tell() < kLargestEntry;) {
    const bool more = scan_unread() && reader.skip();
    if (reads != reader.reads()) {
      reads = reader.reads();
      read_more();
    }
    if (!more) return;
    if (starts_quote(in_quote, reader.length(), reader.closes_long_line()) &&
        !report(reader.piece_start())) {
      return;
    }
  }
}

// The same with the builder's `lastline`, FULL inside a quote, for a pass over the rest of the
// collection: read ahead where it is large, as far as an entry can point.
template <class Found, class ReadMore>
void for_each_quote_start(QuoteReader& reader, int& lastline, int FULL, Found&& found,
                          ReadMore&& read_more) {
  reader.read_ahead(kLargestEntry);
  bool in_quote = lastline == FULL;
  find_quote_starts(reader, in_quote, std::forward<Found>(found),
                    std::forward<ReadMore>(read_more));
  lastline = in_quote ? FULL : 0;
}

template <class Found>
void for_each_quote_start(QuoteReader& reader, int& lastline, int FULL, Found&& found) {
  for_each_quote_start(reader, lastline, FULL, std::forward<Found>(found), [] {});
}

// The entry of quote `number`, counting from 1, found by reading the collection again from
// its start: for a run whose index could not be written.
inline std::optional<std::int32_t> nth_quote_start(QuoteReader& reader, int FULL,
                                                   std::int64_t number) {
  std::optional<std::int32_t> start;
  std::int64_t seen = 0;
  int lastline = 0;
  reader.seek(0);
  for_each_quote_start(reader, lastline, FULL, [&](std::int32_t entry) {
    if (++seen < number) return true;
    start = entry;
    return false;
  });
  return start;
}

}  // namespace quotes
