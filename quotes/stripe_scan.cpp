#include "quotes/stripe_scan.hpp"

#include <algorithm>
#include <cstring>

#include "quotes/block_masks.hpp"
#include "quotes/reader.hpp"
#include "sys/control_bytes.hpp"

namespace quotes {
namespace {

__extension__ typedef unsigned __int128 Wide;  // NOLINT: a block's masks and the next block's

constexpr std::size_t kFirstRead = std::size_t{4} * 1024;  // a pass that may stop early
constexpr std::size_t kBufferSize = kChunk + kLookahead + kBlock;

int popcount(std::uint64_t bits) {
  return __builtin_popcountll(bits);
}
int popcount(Wide bits) {
  return popcount(static_cast<std::uint64_t>(bits)) +
         popcount(static_cast<std::uint64_t>(bits >> 64));
}
std::size_t ctz(std::uint64_t bits) {
  return static_cast<std::size_t>(__builtin_ctzll(bits));
}
// The bits below position `n`, for n up to 64.
std::uint64_t below(std::size_t n) {
  return n >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
std::size_t highest(Wide bits) {
  const auto high = static_cast<std::uint64_t>(bits >> 64);
  return high != 0
             ? 127 - static_cast<std::size_t>(__builtin_clzll(high))
             : 63 - static_cast<std::size_t>(__builtin_clzll(static_cast<std::uint64_t>(bits)));
}
Wide wide(std::uint64_t low, std::uint64_t high) {
  return Wide{low} | Wide{high} << 64;
}
// The n-th set bit (from 1) of `bits`, which has at least n.
std::uint64_t nth_bit(std::uint64_t bits, int n) {
  for (; n > 1; --n) bits &= bits - 1;
  return bits & (~bits + 1);
}
// The first character at or after each bit of `at` other than CR: the carry of each added bit
// runs over the CRs above it. A bit carried past the top is lost, which the callers count.
Wide next_chars(Wide at, Wide cr) {
  return (cr + at) & ~cr;
}

enum class Verdict { kNoPiece, kNeither, kEnds, kStarts };

// The machine over one piece, for a stripe begun between quotes.
void step(StripeState& state, Verdict verdict, std::int64_t entry,
          std::vector<std::int32_t>& entries) {
  if (verdict != Verdict::kStarts && verdict != Verdict::kEnds) return;
  if (!state.decided) {
    state.decided = true;
    state.first_starts = verdict == Verdict::kStarts;
  }
  if (verdict == Verdict::kEnds) {
    state.in_quote = false;
  } else if (!state.in_quote) {
    state.in_quote = true;
    entries.push_back(static_cast<std::int32_t>(entry));
  }
}

// The piece that begins at data[at], a byte at a time: data[0, available) stands at `offset`;
// past it the bytes come from the file. After a full piece of 80 characters, a lone LF only
// closes the line.
Verdict judge_piece(const char* data, std::size_t available, std::int64_t offset, std::size_t at,
                    bool after_full_piece, const CollectionBytes& bytes, bool& failed) {
  char spill[4096];
  int taken = 0;
  for (;;) {
    if (at == available) {
      offset += static_cast<std::int64_t>(available);
      const std::int64_t left = bytes.size - offset;
      const ssize_t n =
          left <= 0
              ? 0
              : bytes.read_at(bytes.fd, spill, std::min<std::int64_t>(sizeof spill, left), offset);
      if (n <= 0) {
        failed = failed || left > 0;
        return taken == 0 ? Verdict::kNoPiece : taken == 1 ? Verdict::kEnds : Verdict::kNeither;
      }
      data = spill;
      available = static_cast<std::size_t>(n);
      at = 0;
    }
    const char c = data[at++];
    if (c == sys::kCarriageReturn) continue;
    if (c == sys::kEndOfData) {
      return taken == 0 ? Verdict::kNoPiece : taken == 1 ? Verdict::kEnds : Verdict::kNeither;
    }
    const bool ends_piece = c == sys::kNul || c == sys::kLineFeed;
    if (taken == 0 && ends_piece) {
      return c == sys::kLineFeed && after_full_piece ? Verdict::kNeither : Verdict::kEnds;
    }
    if (taken == 1 && ends_piece) return c == sys::kNul ? Verdict::kEnds : Verdict::kNeither;
    if (taken == 2) return c == sys::kNul ? Verdict::kNeither : Verdict::kStarts;
    ++taken;
  }
}

// The machine over the pieces a block decides, `ends` and `starts` at the bits where each is
// decided, in order, without a branch on each: a piece starts a quote where the last piece
// before it that decided anything ended one, or none did and the stripe stands between
// quotes. Adding the ends to every bit but the starts carries each end up to the next start,
// and out of the word where none follows: the carry out is the state after the block.
template <class Word>
[[gnu::always_inline]] inline Word starts_taken(Word ends, Word starts, StripeState& state) {
  const Word decisive = ends | starts;
  if (decisive == 0) return 0;
  if (!state.decided) {
    state.decided = true;
    state.first_starts = (decisive & (~decisive + 1) & starts) != 0;
  }
  Word sum = 0;
  const bool carried = __builtin_add_overflow(~starts, ends, &sum);
  const bool carried_on = __builtin_add_overflow(sum, Word{state.in_quote ? 0u : 1u}, &sum);
  state.in_quote = !(carried || carried_on);
  return sum & starts;
}

// One block of 64 bytes at data[at], with the masks of it and of the block after it.
class Block {
 public:
  Block(const char* data, std::size_t at, std::size_t judged, std::int64_t offset,
        const CollectionBytes& bytes)
      : data_(data), at_(at), judged_(judged), offset_(offset), bytes_(bytes) {}

  [[gnu::always_inline]] void judge(const Masks& m, const Masks& next, StripeState& state,
                                    std::vector<std::int32_t>& entries) const {
    std::uint64_t valid = below(judged_ - at_);
    if ((m.end & valid) != 0) {
      valid &= below(ctz(m.end & valid));  // nothing after the first Ctrl-Z is read
      state.ended = true;
    }
    const std::uint64_t lf = m.lf & valid;
    const std::uint64_t chars = ~m.cr & valid;
    // The line that runs into the block may reach a multiple of 80 characters in it.
    const std::uint64_t before_lf = lf != 0 ? chars & below(ctz(lf)) : chars;
    const int wanted = kPieceChars - state.column;
    const std::uint64_t boundary = popcount(before_lf) >= wanted ? nth_bit(before_lf, wanted) : 0;
    state.column =
        lf != 0 ? popcount(chars & ~below(64 - static_cast<std::size_t>(__builtin_clzll(lf))))
                : (state.column + popcount(chars)) % kPieceChars;
    if ((lf | boundary) == 0) return;
    if (boundary == 0 && plain(m, next)) {
      judge_plain(lf, m, next, state, entries);
      return;
    }

    const Wide events = lf | boundary;
    const Wide cr = wide(m.cr, next.cr);
    const Wide nul = wide(m.nul, next.nul);
    const Wide end = wide(m.end, next.end);
    const Wide line_feeds = wide(m.lf, next.lf);
    const Wide stops = line_feeds | nul | end;
    // The first, second and third characters of each piece, as far as each gets.
    const Wide first = next_chars(events << 1, cr);
    const Wide second_from = first & ~stops;
    const Wide second = next_chars(second_from << 1, cr);
    const Wide third_from = second & ~stops;
    const Wide third = next_chars(third_from << 1, cr);
    if (popcount(first) != popcount(events) || popcount(second) != popcount(second_from) ||
        popcount(third) != popcount(third_from)) {
      piece_by_piece(events, boundary, state, entries);
      return;
    }
    const Wide lone_lf = boundary != 0 ? next_chars(Wide{boundary} << 1, cr) : 0;
    const Wide ends = (first & (nul | (line_feeds & ~lone_lf))) | (second & (nul | end));
    const Wide starts = third & ~(nul | end);
    run_machine(events, ends, starts, state, entries);
  }

 private:
  // Plain text as far as the pieces of the block reach: no NUL, no Ctrl-Z, and every CR just
  // before an LF. Then a piece's first three bytes are its first three characters, up to the
  // CR or LF that ends its line.
  [[gnu::always_inline]] static bool plain(const Masks& m, const Masks& next) {
    constexpr std::uint64_t kReach = 0xF;  // of the next block, for the pieces of this one
    const std::uint64_t lone_cr = m.cr & ~(m.lf >> 1 | next.lf << 63);
    const std::uint64_t next_lone_cr = next.cr & ~(next.lf >> 1) & kReach;
    return (lone_cr | next_lone_cr | m.nul | m.end | ((next.nul | next.end) & kReach)) == 0;
  }

  // The pieces after the LFs of a plain block, judged where they begin: a line end right
  // after the LF ends a quote, one a byte later is neither, and any later starts one.
  [[gnu::always_inline]] void judge_plain(std::uint64_t lf, const Masks& m, const Masks& next,
                                          StripeState& state,
                                          std::vector<std::int32_t>& entries) const {
    const std::uint64_t line_end = m.lf | m.cr;
    const std::uint64_t next_line_end = next.lf | next.cr;
    const std::uint64_t first_ends = line_end >> 1 | next_line_end << 63;
    const std::uint64_t second_ends = line_end >> 2 | next_line_end << 62;
    const std::uint64_t ends = lf & first_ends;
    for (std::uint64_t taken = starts_taken(ends, lf & ~first_ends & ~second_ends, state);
         taken != 0; taken &= taken - 1) {
      entries.push_back(entry(ctz(taken)));
    }
  }

  // The machine over the pieces in order; each is decided at one of its first characters,
  // after the boundary it begins at and before the next one.
  void run_machine(Wide events, Wide ends, Wide starts, StripeState& state,
                   std::vector<std::int32_t>& entries) const {
    for (Wide taken = starts_taken(ends, starts, state); taken != 0; taken &= taken - 1) {
      entries.push_back(entry(highest(events & ((taken & (~taken + 1)) - 1))));
    }
  }

  void piece_by_piece(std::uint64_t events, std::uint64_t boundary, StripeState& state,
                      std::vector<std::int32_t>& entries) const {
    for (; events != 0; events &= events - 1) {
      const std::size_t bit = ctz(events);
      const Verdict verdict =
          judge_piece(data_, available(), offset_, at_ + bit + 1,
                      (events & (~events + 1)) == boundary, bytes_, state.failed);
      step(state, verdict, entry(bit), entries);
    }
  }

  // A piece begins after the byte `bit` of the block; its entry is one past that.
  std::int32_t entry(std::size_t bit) const {
    return static_cast<std::int32_t>(offset_ + static_cast<std::int64_t>(at_ + bit) + 2);
  }
  std::size_t available() const { return judged_ + kLookahead; }

  const char* data_;
  std::size_t at_;
  std::size_t judged_;
  std::int64_t offset_;
  const CollectionBytes& bytes_;
};

template <class Lanes>
[[gnu::always_inline]] inline void scan_blocks(const char* data, std::size_t judged,
                                               std::int64_t offset, StripeState& state,
                                               std::vector<std::int32_t>& entries,
                                               const CollectionBytes& bytes) {
  if (judged == 0) return;
  // A copy of its own, which no store through `entries` can touch: it stays in registers.
  StripeState here_state = state;
  Masks here = Lanes::masks(data);
  for (std::size_t at = 0; at < judged && !here_state.ended; at += kBlock) {
    const Masks next = Lanes::masks(data + at + kBlock);
    Block(data, at, judged, offset, bytes).judge(here, next, here_state, entries);
    here = next;
  }
  state = here_state;
}

#if defined(APHORIZMATOR_X86)
[[gnu::target("avx2,popcnt,bmi,bmi2"), gnu::flatten]] void scan_avx2(
    const char* data, std::size_t judged, std::int64_t offset, StripeState& state,
    std::vector<std::int32_t>& entries, const CollectionBytes& bytes) {
  scan_blocks<Avx2Lanes>(data, judged, offset, state, entries, bytes);
}
[[gnu::flatten]] void scan_sse2(const char* data, std::size_t judged, std::int64_t offset,
                                StripeState& state, std::vector<std::int32_t>& entries,
                                const CollectionBytes& bytes) {
  scan_blocks<Sse2Lanes>(data, judged, offset, state, entries, bytes);
}
#endif
#if defined(APHORIZMATOR_NEON)
[[gnu::flatten]] void scan_neon(const char* data, std::size_t judged, std::int64_t offset,
                                StripeState& state, std::vector<std::int32_t>& entries,
                                const CollectionBytes& bytes) {
  scan_blocks<NeonLanes>(data, judged, offset, state, entries, bytes);
}
#endif
[[gnu::flatten]] void scan_portable(const char* data, std::size_t judged, std::int64_t offset,
                                    StripeState& state, std::vector<std::int32_t>& entries,
                                    const CollectionBytes& bytes) {
  scan_blocks<PortableLanes>(data, judged, offset, state, entries, bytes);
}

std::vector<BlockScan> widths_here() {
  std::vector<BlockScan> widths{scan_portable};
#if defined(APHORIZMATOR_X86)
  widths.push_back(scan_sse2);
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    widths.push_back(scan_avx2);
  }
#endif
#if defined(APHORIZMATOR_NEON)
  widths.push_back(scan_neon);
#endif
  return widths;
}

// The CRs in [from, to), eight bytes to a word: a byte that is CR becomes zero, and the top bit
// of each zero byte alone is set without a borrow from its neighbours.
std::int64_t crs_in(const char* from, const char* to) {
  constexpr std::uint64_t kEach = 0x0101010101010101;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  std::int64_t crs = 0;
  for (; to - from >= 8; from += 8) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    const std::uint64_t x = word ^ (kEach * static_cast<unsigned char>(sys::kCarriageReturn));
    crs += popcount(~(((x & kLow7) + kLow7) | x | kLow7));
  }
  for (; from < to; ++from) crs += *from == sys::kCarriageReturn ? 1 : 0;
  return crs;
}

// As many bytes as the file gives of data[0, size) at `offset`, up to an end or an error.
std::size_t read_up_to(const CollectionBytes& bytes, char* data, std::size_t size,
                       std::int64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        bytes.read_at(bytes.fd, data + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

const std::vector<BlockScan>& block_scan_widths() {
  static const std::vector<BlockScan> widths = widths_here();
  return widths;
}

ScanBuffer make_scan_buffer() {
  return sys::make_page_aligned_bytes(kBufferSize);
}

void scan_stripe(const CollectionBytes& bytes, std::int64_t from, std::int64_t to, bool scan_start,
                 BlockScan scan, ScanBuffer& buffer, StripeState& state,
                 std::vector<std::int32_t>& entries, const std::function<bool()>& after_read) {
  char* const data = reinterpret_cast<char*>(buffer.get());
  std::size_t read_size = scan_start ? kFirstRead : kChunk;
  for (std::int64_t at = from; at < to && !state.ended && !state.failed;) {
    const auto judged_here =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(read_size), to - at));
    read_size = std::min(2 * read_size, kChunk);
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(judged_here + kLookahead), bytes.size - at));
    const std::size_t got = read_up_to(bytes, data, wanted, at);
    std::memset(data + got, sys::kEndOfData, kBufferSize - got);
    if (scan_start) {
      // Past the bytes read, the file goes on, or its end stands as the Ctrl-Z after them.
      const std::size_t available =
          at + static_cast<std::int64_t>(got) < bytes.size ? got : got + 1;
      step(state, judge_piece(data, available, at, 0, false, bytes, state.failed), at + 1, entries);
      scan_start = false;
    }
    scan(data, std::min(judged_here, got), at, state, entries, bytes);
    if (got < wanted && !state.ended) state.failed = true;
    if (!after_read()) return;
    at += static_cast<std::int64_t>(judged_here);
  }
}

LineTail line_tail(const CollectionBytes& bytes, std::int64_t from, std::int64_t to,
                   ScanBuffer& buffer, bool& failed) {
  char* const data = reinterpret_cast<char*>(buffer.get());
  int column = 0;
  // Most lines end close to where they were met: the first read is small.
  for (std::int64_t end = to, size = kFirstRead; end > from;
       size = std::min<std::int64_t>(2 * size, kChunk)) {
    const auto here = static_cast<std::size_t>(std::min(size, end - from));
    end -= static_cast<std::int64_t>(here);
    if (read_up_to(bytes, data, here, end) != here) {
      failed = true;
      return {true, 0};
    }
    const auto* lf = static_cast<const char*>(::memrchr(data, sys::kLineFeed, here));
    const char* const tail = lf != nullptr ? lf + 1 : data;
    const std::int64_t chars = (data + here - tail) - crs_in(tail, data + here);
    column = static_cast<int>((column + chars) % kPieceChars);
    if (lf != nullptr) return {true, column};
  }
  return {false, column};
}

}  // namespace quotes
