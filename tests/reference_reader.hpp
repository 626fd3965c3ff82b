// The reading rules a byte at a time, and collections that mix every awkward case, for the
// differential tests of the fast readers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

struct ReferencePiece {
  std::string bytes;  // every character taken, NULs included
  std::int64_t start;
  std::int64_t next;
  bool closes_long_line;
  // Its characters before the first NUL, as strlen counts them.
  std::size_t length() const {
    return bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0');
  }
  friend bool operator==(const ReferencePiece&, const ReferencePiece&) = default;
};

// CR dropped, Ctrl-Z ends the data, at most 80 characters or up to and with a line feed.
std::vector<ReferencePiece> reference_pieces(const std::string& data);

struct ReferenceStarts {
  std::vector<std::int64_t> starts;  // raw offsets of the quotes' first bytes
  bool in_quote;                     // the machine's state after the last piece
};

// The quote-start machine over the pieces of `data`, from the state `in_quote`.
ReferenceStarts reference_quote_starts(const std::string& data, bool in_quote = false);

// Mostly text lines near the 80-character boundary, with CRs, bare LFs, NULs and now and then
// a Ctrl-Z thrown in.
std::string random_collection(std::mt19937& random, std::size_t size);

// Quotes, blank runs and single-character lines, with lines of 1, 2, 79, 80, 81 and 160
// characters; `awkward_percent` of the lines carry a NUL, a stretch of NULs, a lone CR, CR CR
// LF, a crowd of CRs or a Ctrl-Z, and the data may end without a line end.
std::string awkward_collection(std::mt19937& random, std::size_t size, int awkward_percent);

}  // namespace testing_support
