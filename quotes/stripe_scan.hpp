// Where quotes start in one stripe of the collection, judged on its own, 64 bytes at a time
// (block_masks.hpp). In plain text only the pieces after the LFs can change anything, so the
// masks judge them all at once; other blocks are judged a piece at a time. A stripe is scanned
// as if it began between quotes: the pass stitches the stripes in order (quote_starts.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "quotes/reader.hpp"
#include "sys/page_aligned.hpp"

namespace quotes {

struct StripeState {
  // The position in the line at offset x is (x - origin) modulo a piece's 80: the origin is
  // where the line's characters began, moved on by each CR dropped since.
  std::int64_t origin = 0;
  bool line_nul = false;  // a NUL stands in the current line
  // Before a worker's stripe meets its first LF the position in the line is unknown: no piece
  // there is judged, only a NUL or a Ctrl-Z noted.
  bool head = false;
  bool head_dirty = false;    // a NUL or a Ctrl-Z stood before the first LF
  std::int64_t head_end = 0;  // where the first LF stands, once met; the stripe's end till then
  bool in_quote = false;
  bool decided = false;       // a piece of the stripe started or ended a quote
  bool first_starts = false;  // and the first such piece started one
  bool ended = false;         // a Ctrl-Z ended the data in the stripe
  bool failed = false;        // a read failed, or the file came short of its size
};

// Writes the entry of each quote start among the pieces that begin after data[0, judged),
// which stand at `offset`, to `out`, and moves it on; `data` holds `kLookahead` bytes more,
// Ctrl-Z past the file's end.
using BlockScan = void (*)(const char* data, std::size_t judged, std::int64_t offset,
                           StripeState& state, std::int32_t*& out, const CollectionFile& file);

// The scan at each vector width this build has, narrowest first; the program uses the widest
// this processor runs.
struct ScanWidth {
  const char* name;
  BlockScan scan;
  bool runs_here;
};
std::span<const ScanWidth> scan_widths();
BlockScan widest_scan();

// Bytes judged per read. On a worker, few enough that what a read copied is still in the
// core's cache when the scan comes to it, and that its buffer is not a mapping of its own to
// undo; on the calling thread alone, more, for fewer calls.
inline constexpr std::size_t kWorkerReads = std::size_t{64} * 1024;
inline constexpr std::size_t kOwnReads = std::size_t{256} * 1024;
inline constexpr std::size_t kLookahead = 256;  // read beyond them, for the pieces they begin
struct ScanBuffer {
  sys::PageAlignedBytes bytes;
  std::size_t reads = 0;
};
ScanBuffer make_scan_buffer(std::size_t reads);

// Room for the entries of the quotes that start in so many bytes: three characters and an
// empty line each, those of pieces begun before them, and one that a block writes past its last.
constexpr std::size_t entry_room(std::int64_t bytes) {
  return static_cast<std::size_t>(bytes / 4) + 8;
}

// The piece at a stripe's first byte, begun `taken` characters (none a NUL) before it; of one
// begun earlier only the end counts here.
struct FirstPiece {
  bool judge = false;
  int taken = 0;
  bool after_full_piece = false;
};

// Scans the pieces that begin after each byte of [from, to), and the one `first` names, from
// `state` at `from`; writes their entries from `entries` on, which has `entry_room(to - from)`,
// and returns how many.
std::size_t scan_stripe(const CollectionFile& file, std::int64_t from, std::int64_t to,
                        FirstPiece first, BlockScan scan, ScanBuffer& buffer, StripeState& state,
                        std::int32_t* entries);

}  // namespace quotes
