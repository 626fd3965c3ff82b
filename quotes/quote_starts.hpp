// Where quotes start: a two-state machine over the reader's pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "quotes/index_file.hpp"
#include "quotes/reader.hpp"

namespace quotes {

// One step of the machine; true when this piece starts a quote. A quote starts at a piece of
// three or more characters between quotes and ends at a piece of fewer than two: an empty
// line, but not the line feed that closes a line of full 80-character pieces.
inline bool starts_quote(int& lastline, int FULL, std::size_t length, bool closes_long_line) {
  if (length > 2 && lastline == 0) {
    lastline = FULL;
    return true;
  }
  if (length < 2 && lastline == FULL && !closes_long_line) lastline = 0;
  return false;
}

// Reads on from the reader's position and calls `found(entry)` for every quote start, until
// the data ends, `found` returns false, or no further entry could fit the index format; and
// `read_more()` after each read of the collection, for progress. Whole lines of plain text
// are judged in bulk; the pieces are only measured, never copied.
template <class Found, class ReadMore>
void for_each_quote_start(QuoteReader& reader, int& lastline, int FULL, Found&& found,
                          ReadMore&& read_more) {
  // One past the raw offset of the piece's first byte: positioning at entry - 1 reads the
  // same piece again.
  const auto report = [&](std::int64_t start) {
    const std::int64_t entry = start + 1;
    return entry <= kLargestEntry && found(static_cast<std::int32_t>(entry));
  };
  const auto step = [&](int length, std::int64_t start, bool closes_long_line) {
    return !starts_quote(lastline, FULL, static_cast<std::size_t>(length), closes_long_line) ||
           report(start);
  };
  const auto skip_plain_lines = [&] {
    bool in_quote = lastline == FULL;
    const bool more = reader.skip_plain_lines(in_quote, report);
    lastline = in_quote ? FULL : 0;
    return more;
  };
  for (std::int64_t reads = reader.reads(); reader.tell() < kLargestEntry;) {
    const bool more = skip_plain_lines() && reader.skip();
    if (reads != reader.reads()) {
      reads = reader.reads();
      read_more();
    }
    if (!more || !step(reader.length(), reader.piece_start(), reader.closes_long_line())) return;
  }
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
