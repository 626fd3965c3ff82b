#include "quotes/stripe_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "quotes/block_masks.hpp"
#include "quotes/reader.hpp"
#include "sys/control_bytes.hpp"

namespace quotes {
namespace {

std::size_t ctz(std::uint64_t bits) {
  return static_cast<std::size_t>(__builtin_ctzll(bits));
}
// The bits below position `n`, for n up to 64.
std::uint64_t below(std::size_t n) {
  return n >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
// The n-th set bit (from 1) of `bits`, which has at least n: halves of halves, counted, with
// no branch, as which half holds it is a coin toss in a line of any text.
std::uint64_t nth_bit(std::uint64_t bits, int n) {
  // Most often no bit below it is clear: no CR stands before it.
  if ((~bits & below(static_cast<std::size_t>(n))) == 0) return std::uint64_t{1} << (n - 1);
  std::size_t at = 0;
  for (std::size_t width = 32; width > 0; width /= 2) {
    const int low = std::popcount((bits >> at) & below(width));
    const int above = -static_cast<int>(low < n);  // all ones where it lies above them
    n -= low & above;
    at += width & static_cast<std::size_t>(above);
  }
  return std::uint64_t{1} << at;
}

enum class Verdict { kNoPiece, kNeither, kEnds, kStarts };

// A piece's first characters tell what it does: more than two before a NUL start a quote and
// fewer than two end one, but for the LF that closes a long line.
constexpr int kJudgedChars = 3;
Verdict verdict_of(const PieceTaken& piece, const char* chars, bool after_full_piece) {
  if (piece.taken == 0) return Verdict::kNoPiece;
  if (closes_long_line(piece, after_full_piece)) return Verdict::kNeither;
  int length = 0;  // up to its NUL
  while (length < std::min(piece.taken, kJudgedChars) && chars[length] != '\0') ++length;
  return length > 2 ? Verdict::kStarts : length < 2 ? Verdict::kEnds : Verdict::kNeither;
}

// The piece that begins at data[at], `taken` of its characters (none a NUL) before it:
// data[0, available) stands at `offset`, and where the piece runs past them, the rest comes
// from the file.
Verdict judge_piece_at(const char* data, std::size_t available, std::int64_t offset, std::size_t at,
                       bool after_full_piece, const CollectionFile& file, bool& failed,
                       int taken = 0) {
  PieceTaken piece{taken};
  char chars[kJudgedChars] = {1, 1, 1};
  take_piece(data + at, available - at, kJudgedChars, piece, chars);
  char more[4096];
  for (offset += static_cast<std::int64_t>(available); !piece.done(kJudgedChars);) {
    const std::int64_t left = file.size - offset;
    const ssize_t n = left <= 0
                          ? 0
                          : sys::read_up_to(file.read, file.fd, more,
                                            std::min<std::int64_t>(sizeof more, left), offset);
    if (n <= 0) {
      failed = failed || left > 0;
      break;
    }
    take_piece(more, static_cast<std::size_t>(n), kJudgedChars, piece, chars);
    offset += n;
  }
  return verdict_of(piece, chars, after_full_piece);
}

// The machine over the pieces a block decides, `ends` and `starts`, without a branch on each:
// adding the ends to every bit but the starts carries each end up to the next start, which
// starts a quote, and out of the word where none follows: the carry out is the state after.
[[gnu::always_inline]] inline std::uint64_t starts_taken(std::uint64_t ends, std::uint64_t starts,
                                                         StripeState& state) {
  const std::uint64_t decisive = ends | starts;
  if (decisive == 0) return 0;
  if (!state.decided) {
    state.decided = true;
    state.first_starts = (decisive & (~decisive + 1) & starts) != 0;
  }
  std::uint64_t sum = 0;
  const bool carried = __builtin_add_overflow(~starts, ends, &sum);
  const bool carried_on =
      __builtin_add_overflow(sum, std::uint64_t{state.in_quote ? 0u : 1u}, &sum);
  state.in_quote = !(carried || carried_on);
  return sum & starts;
}

// The machine over one piece, for a stripe begun between quotes.
void step(StripeState& state, Verdict verdict, std::int64_t entry, std::int32_t*& out) {
  if (starts_taken(verdict == Verdict::kEnds, verdict == Verdict::kStarts, state) != 0) {
    *out++ = static_cast<std::int32_t>(entry);
  }
}

// One block of 64 bytes at data[at], with the masks of it and of the block after it.
class Block {
 public:
  Block(const char* data, std::size_t at, std::size_t judged, std::int64_t offset,
        const CollectionFile& file)
      : data_(data), at_(at), judged_(judged), offset_(offset), file_(file) {}

  [[gnu::always_inline]] void judge(const Masks& m, StripeState& state, std::int32_t*& out) const {
    std::uint64_t valid = below(judged_ - at_);
    if ((m.end & valid) != 0) {
      valid &= below(ctz(m.end & valid));  // nothing after the first Ctrl-Z is read
      state.ended = true;
    }
    const std::uint64_t lf = m.lf & valid;
    const bool column_known = !state.head;
    if (state.head) [[unlikely]] {
      const std::uint64_t head = lf != 0 ? below(ctz(lf)) : valid;
      if ((m.nul & head) != 0 || (state.ended && lf == 0)) state.head_dirty = true;
      if (lf != 0) {
        state.head = false;
        state.head_end = offset_ + static_cast<std::int64_t>(at_ + ctz(lf));
      }
    }
    // Between quotes only a start counts.
    if (state.in_quote || !state.decided || may_start(m.nul)) {
      judge_pieces(m, valid, column_known, state, out);
    }
    track(lf, m.cr & valid, m.nul & valid, state);
  }

  // A whole block of plain text: no Ctrl-Z, and among the first three bytes of each line no
  // NUL and no CR but one or two just before an LF, as far as its pieces reach (into the next
  // block's first four bytes, unless three CRs stand there). Only the pieces after its LFs
  // count: one after a full piece is inside the quote that piece started. A NUL may stand after
  // the block's first LF: its line began there with a piece that started a quote, and the
  // pieces after full ones of that line stand in blocks after this one. One may stand before it
  // where the line that runs in ends there within 80 characters, as no piece begins in it after
  // a full one but an LF alone; `origin` tells where that line's characters began.
  template <class Lanes, class Origin>
  static bool plain(const PlainMasks& m, const PlainMasks& next, const char* block,
                    std::int64_t offset, Origin origin) {
    constexpr std::uint64_t kReach = 0xF;  // of the next block, for the pieces of this one
    if ((m.rare | (next.rare & kReach)) == 0) [[likely]] {
      return true;
    }
    const std::uint64_t nul_or_end = m.rare & ~m.eol;
    const std::uint64_t after_lf = m.lf << 1 | m.lf << 2 | m.lf << 3;
    if (nul_or_end != 0) {
      const std::uint64_t nul = vector_masks<Lanes, Masks>(block).nul;
      const std::uint64_t to_first_lf =
          m.lf == 0 ? ~std::uint64_t{0}
          : offset + static_cast<std::int64_t>(ctz(m.lf)) - origin() <= kPieceChars
              ? 0
              : below(ctz(m.lf) + 1);
      if ((nul_or_end & ~nul) != 0 || (nul & (to_first_lf | after_lf)) != 0) return false;
    }
    const std::uint64_t other_cr = m.rare & m.eol;
    const std::uint64_t next_other_cr = next.rare & next.eol;
    return ((next.rare & ~next.eol & kReach) | (other_cr & after_lf) |
            (next_other_cr & (m.lf >> 63 | m.lf >> 62 | m.lf >> 61))) == 0 &&
           std::popcount(next_other_cr & kReach) < 3;
  }
  // Writes the block's entries to `out`, room for 64; returns how many. The origin counts the
  // CRs after `last_lf_block`, until `line_origin` tells where its line began.
  [[gnu::always_inline]] std::size_t judge_plain(const PlainMasks& m, const PlainMasks& next,
                                                 StripeState& state, std::size_t& last_lf_block,
                                                 std::int32_t* out) const {
    if (m.lf == 0) {
      state.origin += std::popcount(m.eol & ~m.lf);
      return 0;
    }
    last_lf_block = at_;
    state.origin = 0;
    // A line end right after the LF ends a quote, one a byte later is neither, a later one starts.
    const std::uint64_t first_ends = m.eol >> 1 | next.eol << 63;
    const std::uint64_t second_ends = m.eol >> 2 | next.eol << 62;
    std::uint64_t taken = starts_taken(m.lf & first_ends, m.lf & ~first_ends & ~second_ends, state);
    const auto count = static_cast<std::size_t>(std::popcount(taken));
    // One is written even where the block holds none: a branch on it went the wrong way every
    // few blocks.
    std::size_t written = 0;
    do {
      out[written] = entry(static_cast<std::size_t>(std::countr_zero(taken)));
      taken &= taken - 1;
    } while (++written < count);
    return count;
  }
  // Where the line after the block's last LF began, the CRs after it taken out.
  std::int64_t line_origin(std::uint64_t lf, std::uint64_t cr) const {
    const std::size_t past_lf = past_last_lf(lf);
    return offset_ + static_cast<std::int64_t>(at_ + past_lf) + std::popcount(cr & ~below(past_lf));
  }
  static bool nul_after_last_lf(std::uint64_t lf, std::uint64_t nul) {
    return (nul & ~below(past_last_lf(lf))) != 0;
  }

 private:
  // Whether a piece after a byte of the block may start a quote: three bytes from it hold no
  // NUL. A CR among them is counted as a character, which it is not, so none is missed.
  bool may_start(std::uint64_t nul) const {
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      next |= std::uint64_t{data_[at_ + kBlock + k] == sys::kNul} << k;
    }
    return (~(nul >> 1 | next << 63) & ~(nul >> 2 | next << 62) & ~(nul >> 3 | next << 61)) != 0;
  }

  static std::size_t past_last_lf(std::uint64_t lf) {  // 0 without one
    return static_cast<std::size_t>(64 - std::countl_zero(lf));
  }

  // The line the block ends in: where its characters began, and whether a NUL stands in it.
  [[gnu::always_inline]] void track(std::uint64_t lf, std::uint64_t cr, std::uint64_t nul,
                                    StripeState& state) const {
    state.origin = lf != 0 ? line_origin(lf, cr) : state.origin + std::popcount(cr);
    state.line_nul = (lf == 0 && state.line_nul) || nul_after_last_lf(lf, nul);
  }

  // Every piece of the block, after its LFs and at a line's 80th character, one at a time.
  void judge_pieces(const Masks& m, std::uint64_t valid, bool column_known, StripeState& state,
                    std::int32_t*& out) const {
    const std::uint64_t lf = m.lf & valid;
    std::uint64_t boundary = 0;
    if (column_known) {
      // The line that runs into the block may reach a multiple of 80 characters in it.
      const std::uint64_t chars = ~m.cr & valid;
      const std::uint64_t before_lf = lf != 0 ? chars & below(ctz(lf)) : chars;
      const int column =
          static_cast<int>((offset_ + static_cast<std::int64_t>(at_) - state.origin) % kPieceChars);
      const int wanted = kPieceChars - column;
      boundary = std::popcount(before_lf) >= wanted ? nth_bit(before_lf, wanted) : 0;
    }
    for (std::uint64_t events = lf | boundary; events != 0; events &= events - 1) {
      const std::size_t bit = ctz(events);
      const Verdict verdict =
          judge_piece_at(data_, judged_ + kLookahead, offset_, at_ + bit + 1,
                         (events & (~events + 1)) == boundary, file_, state.failed);
      step(state, verdict, entry(bit), out);
    }
  }

  // A piece begins after the byte `bit` of the block; its entry is one past that.
  std::int32_t entry(std::size_t bit) const {
    return static_cast<std::int32_t>(offset_ + static_cast<std::int64_t>(at_ + bit) + 2);
  }

  const char* data_;
  std::size_t at_;
  std::size_t judged_;
  std::int64_t offset_;
  const CollectionFile& file_;
};

// Whether the block at data[at] may go the plain way: whole, and in a line without a NUL or
// inside a quote, where the pieces after full ones that a plain block holds change nothing.
bool may_be_plain(std::size_t at, std::size_t whole, const StripeState& state) {
  return at < whole && !state.head && (!state.line_nul || state.in_quote);
}

// The blocks from data[at] on while each is plain; returns where the first other one begins.
// Copies of the state and of `out`, which no store of an entry can touch, stay in registers;
// only what the plain way changes goes back, field by field: the whole copy went through the
// stack in pieces and stalled the loads that read it back, at every end of a plain run.
template <class Lanes>
[[gnu::always_inline]] inline std::size_t scan_plain_blocks(const char* data, std::size_t at,
                                                            std::size_t whole, std::int64_t offset,
                                                            StripeState& state, std::int32_t*& out,
                                                            const CollectionFile& file) {
  StripeState here_state = state;
  std::int32_t* here_out = out;
  constexpr std::size_t kNoLf = ~std::size_t{0};
  std::size_t last_lf_block = kNoLf;
  // Where the line after the last LF began, from the masks of the block that holds it.
  const auto origin_after_last_lf = [&](const Masks& m) {
    return here_state.origin +
           Block(data, last_lf_block, whole, offset, file).line_origin(m.lf, m.cr);
  };
  const auto origin = [&] {
    return last_lf_block == kNoLf
               ? here_state.origin
               : origin_after_last_lf(vector_masks<Lanes, Masks>(data + last_lf_block));
  };
  for (PlainMasks here = vector_masks<Lanes, PlainMasks>(data + at); at < whole; at += kBlock) {
    const PlainMasks next = vector_masks<Lanes, PlainMasks>(data + at + kBlock);
    if (!Block::plain<Lanes>(here, next, data + at, offset + static_cast<std::int64_t>(at),
                             origin)) {
      break;
    }
    here_out += Block(data, at, whole, offset, file)
                    .judge_plain(here, next, here_state, last_lf_block, here_out);
    here = next;
  }
  if (last_lf_block != kNoLf) {
    const Masks m = vector_masks<Lanes, Masks>(data + last_lf_block);
    here_state.origin = origin_after_last_lf(m);
    here_state.line_nul = Block::nul_after_last_lf(m.lf, m.nul);
  }
  out = here_out;
  state.origin = here_state.origin;
  state.line_nul = here_state.line_nul;
  state.in_quote = here_state.in_quote;
  state.decided = here_state.decided;
  state.first_starts = here_state.first_starts;
  return at;
}

// The blocks from data[at] on the general way, at least one, until one may go the plain way.
template <class Lanes>
[[gnu::always_inline]] inline std::size_t scan_other_blocks(const char* data, std::size_t at,
                                                            std::size_t judged, std::int64_t offset,
                                                            StripeState& state, std::int32_t*& out,
                                                            const CollectionFile& file) {
  const std::size_t whole = judged - judged % kBlock;
  for (;;) {
    Block(data, at, judged, offset, file).judge(vector_masks<Lanes, Masks>(data + at), state, out);
    at += kBlock;
    if (at >= judged || state.ended) break;
    if (may_be_plain(at, whole, state) &&
        Block::plain<Lanes>(vector_masks<Lanes, PlainMasks>(data + at),
                            vector_masks<Lanes, PlainMasks>(data + at + kBlock), data + at,
                            offset + static_cast<std::int64_t>(at), [&] { return state.origin; })) {
      break;
    }
  }
  return at;
}

// The scan at one width, its blocks' loops inlined.
template <class Lanes>
[[gnu::flatten]] void scan_with(const char* data, std::size_t judged, std::int64_t offset,
                                StripeState& state, std::int32_t*& out,
                                const CollectionFile& file) {
  const std::size_t whole = judged - judged % kBlock;  // the blocks judged whole end here
  for (std::size_t at = 0; at < judged && !state.ended;) {
    if (may_be_plain(at, whole, state)) {
      at = scan_plain_blocks<Lanes>(data, at, whole, offset, state, out, file);
    }
    if (at < judged) at = scan_other_blocks<Lanes>(data, at, judged, offset, state, out, file);
  }
}

#if defined(APHORIZMATOR_X86)
[[gnu::target("avx2,popcnt,bmi,bmi2"), gnu::flatten]] void scan_avx2(
    const char* data, std::size_t judged, std::int64_t offset, StripeState& state,
    std::int32_t*& out, const CollectionFile& file) {
  scan_with<Avx2Lanes>(data, judged, offset, state, out, file);
}
bool avx2_runs_here() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
const ScanWidth kWidths[] = {{"SSE2", scan_with<Sse2Lanes>, true},
                             {"AVX2", scan_avx2, avx2_runs_here()}};
#elif defined(APHORIZMATOR_NEON)
const ScanWidth kWidths[] = {{"NEON", scan_with<NeonLanes>, true}};
#else
const ScanWidth kWidths[] = {{"portable", scan_with<PortableLanes>, true}};
#endif

}  // namespace

std::span<const ScanWidth> scan_widths() {
  return kWidths;
}

BlockScan widest_scan() {
  // The narrowest runs on every processor of its kind.
  return std::find_if(std::rbegin(kWidths), std::rend(kWidths),
                      [](const ScanWidth& width) { return width.runs_here; })
      ->scan;
}

// Where the scan looks past the bytes judged.
constexpr std::size_t kBeyond = kLookahead + kBlock;

ScanBuffer make_scan_buffer(std::size_t reads) {
  return {sys::make_page_aligned_bytes(reads + kBeyond), reads};
}

std::size_t scan_stripe(const CollectionFile& file, std::int64_t from, std::int64_t to,
                        FirstPiece first, BlockScan scan, ScanBuffer& buffer, StripeState& state,
                        std::int32_t* const entries) {
  std::int32_t* out = entries;
  char* const data = reinterpret_cast<char*>(buffer.bytes.get());
  for (std::int64_t at = from; at < to && !state.ended && !state.failed;) {
    const auto judged_here =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(buffer.reads), to - at));
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(judged_here + kLookahead), file.size - at));
    const auto got = static_cast<std::size_t>(
        std::max<ssize_t>(0, sys::read_up_to(file.read, file.fd, data, wanted, at)));
    // As far as the scan looks past the bytes read.
    std::memset(data + got, sys::kEndOfData, std::min(buffer.reads + kBeyond - got, kBeyond));
    if (first.judge) {
      // Past the bytes read the file goes on, or its end stands as a Ctrl-Z; a short read
      // stops there.
      const std::size_t available =
          at + static_cast<std::int64_t>(got) < file.size && got == wanted ? got : got + 1;
      const Verdict verdict = judge_piece_at(data, available, at, 0, first.after_full_piece, file,
                                             state.failed, first.taken);
      if (first.taken == 0 || verdict == Verdict::kEnds) step(state, verdict, at + 1, out);
      first.judge = false;
    }
    scan(data, std::min(judged_here, got), at, state, out, file);
    if (got < wanted && !state.ended) state.failed = true;
    at += static_cast<std::int64_t>(judged_here);
  }
  return static_cast<std::size_t>(out - entries);
}

}  // namespace quotes
