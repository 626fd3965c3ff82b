// Where quotes start, found from whole lines instead of pieces: between quotes a quote starts
// at the first line of two or more characters, and inside one only an empty line matters, so
// the scan jumps from empty line to empty line. Bytes that break this reasoning (NUL, Ctrl-Z,
// a CR not followed by LF, a line cut off by the end of the bytes) are left to the exact
// piece reader.
#pragma once

#include <cstddef>
#include <vector>

namespace quotes {

struct FastScan {
  std::size_t stop;    // the line start where the exact reading must go on
  std::size_t starts;  // offsets written
};

// Scans data[0, size), which begins at a line start: the start of the data or just after a
// line feed. `in_quote` is the builder's state there, and on return its state at `stop`.
// Writes the offset of each quote's first byte to starts[0, capacity), in order.
//
// The result is exactly what the piece reader and the quote-start machine give over
// data[0, stop). Every line before `stop` is plain text with a CR LF or LF end; `stop` is
// the first line start after them that the scan cannot judge from whole lines alone (or the
// start of a quote that found no room in `starts`).
FastScan scan_quote_starts(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
                           std::size_t capacity);

using ScanQuoteStarts = FastScan (*)(const char* data, std::size_t size, bool& in_quote,
                                     std::size_t* starts, std::size_t capacity);

// The scan at each vector width this processor runs, narrowest first; scan_quote_starts is the
// last. Tests hold every width to the same rules.
std::vector<ScanQuoteStarts> scans_this_processor_runs();

}  // namespace quotes
