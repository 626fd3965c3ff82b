// Where quotes start in one stripe of the collection, judged on its own. A piece begins after
// each LF and after each 80th character of a line; whether it starts a quote (three or more
// characters before its first NUL), ends one (fewer than two, but not the lone LF that closes
// a line of full pieces) or neither, its first three characters tell, CRs taken out. A block
// of 64 bytes becomes bit masks (block_masks.hpp). In plain text (no NUL, no Ctrl-Z, no CR
// among the first three bytes of a line but the ones just before its LF) only the pieces after
// the LFs can change anything, and the masks judge them all at once: a line end as the first
// byte after an LF ends a quote, as the second is neither, and later starts one. Other blocks
// are judged a piece at a time, at the 80th characters too, whose place in the line is
// counted, never judged.
//
// A stripe is scanned as if it began between quotes: only its first piece that starts or ends
// a quote depends on the stripes before, which the pass stitches in order (quote_starts.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "quotes/reader.hpp"
#include "sys/page_aligned.hpp"

namespace quotes {

struct StripeState {
  // The position in the line at offset x is (x - origin) modulo a piece's 80: the origin is
  // where the line's characters began, moved on by each CR dropped since.
  std::int64_t origin = 0;
  bool line_nul = false;  // a NUL stands in the current line
  // Before a worker's stripe meets its first LF, the position in the line is not known yet:
  // no piece there is judged, and only a NUL or a Ctrl-Z there is noted. Where the line has
  // no NUL, its pieces after the first (full, so inside a quote) change nothing.
  bool head = false;
  bool head_dirty = false;    // a NUL or a Ctrl-Z stood before the first LF
  std::int64_t head_end = 0;  // where the first LF stands, once met
  bool in_quote = false;
  bool decided = false;       // a piece of the stripe started or ended a quote
  bool first_starts = false;  // and the first such piece started one
  bool ended = false;         // a Ctrl-Z ended the data in the stripe
  bool failed = false;        // a read failed, or the file came short of its size
};

// Judges the pieces that begin after the bytes data[0, judged), which stand at `offset` in
// the collection, and appends the entry of each quote start: one past the raw offset of the
// quote's first piece. `data` holds the bytes after them too, as far as `kLookahead`, with
// Ctrl-Z bytes where the file ends.
using BlockScan = void (*)(const char* data, std::size_t judged, std::int64_t offset,
                           StripeState& state, std::vector<std::int32_t>& entries,
                           const CollectionFile& file);

// The scan at each vector width this build has, narrowest first, and whether this processor
// runs it: the widest that runs is the one the program uses, and tests hold each to the same
// rules.
struct ScanWidth {
  const char* name;
  BlockScan scan;
  bool runs_here;
};
std::span<const ScanWidth> scan_widths();
BlockScan widest_scan();

inline constexpr std::size_t kChunk = std::size_t{256} * 1024;  // bytes judged per read
inline constexpr std::size_t kLookahead = 256;  // read beyond them, for the pieces they begin
using ScanBuffer = sys::PageAlignedBytes;
ScanBuffer make_scan_buffer();

// The piece that stands at a stripe's first byte, begun `taken` characters (none a NUL) before
// it. One begun before the stripe has its start judged there: only its end counts here.
struct FirstPiece {
  bool judge = false;
  int taken = 0;
  bool after_full_piece = false;
};

// Scans the pieces that begin after each byte of [from, to), and the one `first` names.
// `state` says how the line stands at `from`.
// After each read, `after_read` may take the entries (and clear them); false stops the scan.
void scan_stripe(const CollectionFile& file, std::int64_t from, std::int64_t to, FirstPiece first,
                 BlockScan scan, ScanBuffer& buffer, StripeState& state,
                 std::vector<std::int32_t>& entries, const std::function<bool()>& after_read);

}  // namespace quotes
