// Where quotes start: a two-state machine over the reader's pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "quotes/fast_scan.hpp"
#include "quotes/index_file.hpp"
#include "quotes/reader.hpp"

namespace quotes {

// Reads on from the reader's position and calls `found(entry)` for every quote start, until
// the data ends, `found` returns false, or no further entry could fit the index format; and
// `read_more()` after each read of the collection, for progress. `in_quote` is the state of
// the quote-start machine, before and after. The bytes are judged in bulk where the scan can;
// the pieces are only measured, never copied.
// `scan` is the bulk scan at the processor's widest vectors unless a test names another width.
template <class Found, class ReadMore>
void find_quote_starts(QuoteReader& reader, bool& in_quote, Found&& found, ReadMore&& read_more,
                       ScanQuoteStarts scan = scan_quote_starts) {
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
      const FastScan scanned = scan(bytes.data(), bytes.size(), in_quote, after_full_piece,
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

// The same with the builder's `lastline`, FULL inside a quote.
template <class Found, class ReadMore>
void for_each_quote_start(QuoteReader& reader, int& lastline, int FULL, Found&& found,
                          ReadMore&& read_more) {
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
