// Where quotes start, found from the bytes in bulk instead of a piece at a time. Plain text is
// judged a block of 64 bytes at a time from its line ends alone: between quotes a quote starts
// at the first line of two or more characters after an empty line, and inside one only an
// empty line matters. Lines that break this reasoning (a NUL, a CR not followed by LF, a line
// of one character after an empty line) are taken a piece at a time, still from the bit masks
// of the bytes. Only a Ctrl-Z, a crowd of CRs and the last bytes of the data are left to the
// exact piece reader.
#pragma once

#include <cstddef>
#include <vector>

namespace quotes {

// The quote-start machine, one piece at a time: true when this piece starts a quote. A quote
// starts at a piece of three or more characters between quotes and ends at a piece of fewer
// than two: an empty line, but not the line feed that closes a line of full 80-character
// pieces.
inline bool starts_quote(bool& in_quote, int length, bool closes_long_line) {
  if (length > 2 && !in_quote) {
    in_quote = true;
    return true;
  }
  if (length < 2 && in_quote && !closes_long_line) in_quote = false;
  return false;
}

struct FastScan {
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
FastScan scan_quote_starts(const char* data, std::size_t size, bool& in_quote,
                           bool& after_full_piece, std::size_t* starts, std::size_t capacity);

using ScanQuoteStarts = FastScan (*)(const char* data, std::size_t size, bool& in_quote,
                                     bool& after_full_piece, std::size_t* starts,
                                     std::size_t capacity);

// The scan at each vector width this processor runs, narrowest first; scan_quote_starts is the
// last. Tests hold every width to the same rules.
std::vector<ScanQuoteStarts> scans_this_processor_runs();

}  // namespace quotes
