#include "quotes/quote_starts.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "sys/control_bytes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APHORIZMATOR_X86 1
#endif

// Every function here that handles vectors is inlined into a scan whose target has their
// registers, so no vector is passed where the calling conventions of the widths could differ.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quotes {
namespace {

constexpr std::size_t kBlock = 64;  // bytes per mask word
// A block judged from masks judges the 57 bytes from its seventh: each by the six before it
// (the end of an empty line just before, or of one and a line of one character after it) and
// the one after it (whether its line goes on).
constexpr std::size_t kBefore = 6;
constexpr std::size_t kJudged = kBlock - kBefore - 1;
constexpr std::uint64_t kJudgedBits = ((std::uint64_t{1} << kJudged) - 1) << kBefore;
// A piece is judged from two mask words: its 80 characters and the CRs dropped among them.
constexpr std::size_t kWindow = 2 * kBlock;
// After a line that only the pieces could judge, more such lines tend to follow (a file of old
// Mac line ends, a poem of one-letter lines): the pieces go on this far before the blocks try
// again.
constexpr std::size_t kPiecesAtLeast = 1024;
// Blocks in a row without anything that misleads the vectors before the vectors take over again.
constexpr int kPlainBlocksAgain = 16;
constexpr std::uint64_t kLastBit = std::uint64_t{1} << 63;

// The lanes of one vector register: GCC's vector extensions give the comparisons at any width,
// the processor's own instruction the bit of each lane.
#if defined(APHORIZMATOR_X86)
struct Sse2Lanes {
  typedef signed char V __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
  static std::uint64_t bits(const V& lanes) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(lanes)));
  }
};

struct Avx2Lanes {
  typedef signed char V __attribute__((vector_size(32)));  // NOLINT(modernize-use-using)
  [[gnu::target("avx2")]] static std::uint64_t bits(const V& lanes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(lanes)));
  }
};

#else
struct PortableLanes {
  typedef signed char V __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
  static std::uint64_t bits(const V& lanes) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(V); ++i) bits |= std::uint64_t{lanes[i] != 0} << i;
    return bits;
  }
};
#endif

// One bit per byte of a block, for each byte the text rules give a meaning of its own.
struct Masks {
  std::uint64_t lf;
  std::uint64_t cr;
  std::uint64_t nul;
  std::uint64_t end_of_data;
};

template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::V lanes_at(const char* at) {
  typename Lanes::V lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::V all(char c) {
  return typename Lanes::V{} + static_cast<signed char>(c);
}

// What a block's masks say of its NUL and Ctrl-Z bytes: where each stands, or, for blocks
// that only need to know whether they hold any, bits in `nul` set where the block holds
// either (at no particular position).
enum class OddBytes { kWhere, kWhether };

// Each byte compared once with each stop byte.
template <class Lanes, OddBytes kOdd = OddBytes::kWhere>
[[gnu::always_inline]] inline Masks masks_of(const char* block) {
  Masks m{0, 0, 0, 0};
  typename Lanes::V odd{};
#pragma GCC unroll 4
  for (std::size_t shift = 0; shift < kBlock; shift += sizeof(typename Lanes::V)) {
    const auto here = lanes_at<Lanes>(block + shift);
    m.lf |= Lanes::bits(here == all<Lanes>(sys::kLineFeed)) << shift;
    m.cr |= Lanes::bits(here == all<Lanes>(sys::kCarriageReturn)) << shift;
    const auto nul = here == all<Lanes>(sys::kNul);
    const auto end_of_data = here == all<Lanes>(sys::kEndOfData);
    if constexpr (kOdd == OddBytes::kWhere) {
      m.nul |= Lanes::bits(nul) << shift;
      m.end_of_data |= Lanes::bits(end_of_data) << shift;
    } else {
      odd |= nul | end_of_data;
    }
  }
  if constexpr (kOdd == OddBytes::kWhether) m.nul = Lanes::bits(odd);
  return m;
}

// What a block's rules need of the bytes before it: their LF bits, and where an empty line
// would end, with the bytes just before the block in the top bits.
struct Carry {
  std::uint64_t lf;
  std::uint64_t empty_line_end;
};

// The words the line rules are stated in, a bit per byte of a block.
struct LineWords {
  std::uint64_t line_end;        // an LF or a CR
  std::uint64_t next_ends_line;  // the byte after is one
  std::uint64_t after_lf;        // the byte before is an LF
  // An LF, or a CR right after one: where an empty line ends when an LF follows.
  std::uint64_t empty_line_end;
  std::uint64_t text_after_empty;  // a line's first character, right after an empty line
  std::uint64_t lone_char;         // the same where it is its line's only character
  std::uint64_t lone_cr;           // a CR not followed by LF
};

// The words of the block of `m`, with `before` the bits of the bytes before it and `next`
// the masks of the block after it, whose first byte tells how the block's lines end.
inline LineWords line_words(const Masks& m, const Carry& before, const Masks& next) {
  const std::uint64_t next_is_lf = next.lf << 63;
  LineWords w{};
  w.line_end = m.lf | m.cr;
  w.next_ends_line = w.line_end >> 1 | next_is_lf | next.cr << 63;
  w.after_lf = m.lf << 1 | before.lf >> 63;
  w.empty_line_end = m.lf | (m.cr & w.after_lf);
  w.text_after_empty =
      w.after_lf & (w.empty_line_end << 2 | before.empty_line_end >> 62) & ~w.line_end;
  w.lone_char = w.text_after_empty & w.next_ends_line;
  w.lone_cr = m.cr & ~(m.lf >> 1 | next_is_lf);
  return w;
}

// The same for a block judged alone: its first bytes only tell the bytes after them.
inline LineWords line_words(const Masks& m) {
  return line_words(m, Carry{0, 0}, Masks{0, 0, 0, 0});
}

// A line's first character after an empty line and a line of one character: the quotes stand
// there as after the empty line alone.
inline std::uint64_t text_after_lone_char(const Masks& m, const LineWords& w) {
  return w.after_lf & (w.lone_char << 2 | (w.lone_char << 3 & m.cr << 2)) & ~w.line_end;
}

// A line's first character right after a gap between quotes.
inline std::uint64_t text_after_gap(const Masks& m, const LineWords& w) {
  return w.text_after_empty | text_after_lone_char(m, w);
}

// Plain text a block at a time, each byte compared once: `starts` are the quote starts among
// the 64 bytes of `m`, whose line ends the first byte of `next` tells, as long as the block
// holds no NUL or Ctrl-Z and `suspicious` is empty: no CR not followed by LF, or line of one
// character after an empty line. `carry` holds the bits of the bytes before the block, and on
// return those of the block.
struct PlainBits {
  std::uint64_t starts;
  std::uint64_t suspicious;
};

inline PlainBits plain_bits_of(const Masks& m, const Masks& next, Carry& carry) {
  const LineWords w = line_words(m, carry, next);
  carry = {m.lf, w.empty_line_end};
  return {w.text_after_empty & ~w.next_ends_line, w.lone_cr | w.lone_char};
}

std::size_t ctz(std::uint64_t bits) {
  return static_cast<std::size_t>(__builtin_ctzll(bits));
}

int popcount(std::uint64_t bits) {
  return __builtin_popcountll(bits);
}

// The bits below position `n` (at most 64).
std::uint64_t below(std::size_t n) {
  return n >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// A pair of mask words: the bytes [0, 128) from a piece's first byte.
struct Pair {
  std::uint64_t low;
  std::uint64_t high;

  bool empty() const { return (low | high) == 0; }
  std::size_t first() const { return low != 0 ? ctz(low) : kBlock + ctz(high); }
  // Set bits in [0, n).
  int count_below(std::size_t n) const {
    return n <= kBlock ? popcount(low & below(n))
                       : popcount(low) + popcount(high & below(n - kBlock));
  }
  // The position of the n-th set bit, counting from 1; none when fewer are set.
  std::optional<std::size_t> nth(int n) const {
    std::uint64_t bits = low;
    std::size_t offset = 0;
    if (popcount(low) < n) {
      n -= popcount(low);
      bits = high;
      offset = kBlock;
      if (popcount(high) < n) return std::nullopt;
    }
    constexpr std::uint64_t kByte = 0xFF;
    for (int in_byte = popcount(bits & kByte); in_byte < n; in_byte = popcount(bits & kByte)) {
      n -= in_byte;
      bits >>= 8;
      offset += 8;
    }
    for (; n > 1; --n) bits &= bits - 1;
    return offset + ctz(bits);
  }
};

// What the reader would make of the piece at a byte: the raw bytes it takes, its characters
// (CRs dropped), its length as strlen counts it, and whether it ends its line.
struct Piece {
  std::size_t bytes;
  int chars;
  int length;
  bool ends_line;

  // The machine over this piece, after a full piece or not: true when it starts a quote.
  // `after_full_piece` becomes what holds after it.
  bool starts_quote_after(bool& in_quote, bool& after_full_piece) const {
    const PieceEnd ending = piece_end(after_full_piece, chars, ends_line);
    after_full_piece = ending.full;
    return starts_quote(in_quote, length, ending.closes_long_line);
  }
  std::size_t end(std::size_t start) const { return start + bytes; }
};

// The piece that begins the 128 bytes of `lf`, `cr` and `nul`, unless it reaches beyond them.
std::optional<Piece> measure_piece(const Pair& lf, const Pair& cr, const Pair& nul) {
  const Pair chars{~cr.low, ~cr.high};
  std::size_t last = 0;  // the piece's last byte
  bool ends_line = !lf.empty() && chars.count_below(lf.first() + 1) <= kPieceChars;
  if (ends_line) {
    last = lf.first();
  } else {
    const std::optional<std::size_t> full = chars.nth(kPieceChars);
    if (!full) return std::nullopt;
    last = *full;
  }
  const int taken = chars.count_below(last + 1);
  const bool has_nul = !nul.empty() && nul.first() <= last;
  return Piece{last + 1, taken, has_nul ? chars.count_below(nul.first()) : taken, ends_line};
}

template <class Lanes>
class Scan {
 public:
  Scan(const char* data, std::size_t size, bool& in_quote, bool& after_full_piece,
       std::size_t* starts, std::size_t capacity)
      : data_(data),
        size_(size),
        in_quote_(in_quote),
        after_full_piece_(after_full_piece),
        starts_(starts),
        capacity_(capacity) {}

  ScanReach run() {
    do {
      if (!after_full_piece_) blocks();
    } while (pieces());
    return {at_, count_};
  }

 private:
  // From a line start, a block at a time without a branch on where their lines end. The
  // bytes before the first block say what the state means: a line end, and between quotes an
  // empty line. They stop at the line that holds a byte only the pieces can judge, or where
  // the bytes end.
  void blocks() {
    const std::size_t from = at_;
    if (from + kBlock + 1 > size_ || count_ + kBlock > capacity_) return;
    char first[kBefore + kBlock + 1] = {
        'x', 'x', 'x', 'x', in_quote_ ? 'x' : sys::kLineFeed, sys::kLineFeed};
    std::memcpy(first + kBefore, data_ + from, kBlock + 1);
    // Kept in locals: a start written through `out` could otherwise be any member.
    const char* const data = data_;
    std::size_t* out = starts_ + count_;
    std::size_t* const out_limit = starts_ + capacity_ - kBlock;
    // The first block reads the bytes that say the state instead of those before it.
    const auto block_at = [&](std::size_t offset) {
      return offset == from ? first + kBefore : data + offset;
    };
    std::size_t base = from;
    std::uint64_t awkward = 0;
    while (base + kBlock + 1 <= size_ && out <= out_limit) {
      Carry carry = carry_before(block_at(base));
      // Each block's masks are taken one round ahead, where they tell how the lines of the
      // block before end, and whether the block holds a NUL or a Ctrl-Z: looked at there, that
      // word is not carried from round to round.
      Masks here = masks_of<Lanes, OddBytes::kWhether>(data + base);
      PlainBits vectors{0, here.nul};
      for (; vectors.suspicious == 0 && base + 2 * kBlock <= size_ && out <= out_limit;
           base += kBlock) {
        const Masks next = masks_of<Lanes, OddBytes::kWhether>(data + base + kBlock);
        vectors = plain_bits_of(here, next, carry);
        if (vectors.suspicious != 0) break;
        write_starts(base, vectors.starts, out);
        vectors.suspicious = next.nul;
        here = next;
      }
      if (vectors.suspicious == 0) break;
      // Judged from the masks until a stretch of them holds nothing that misleads the vectors:
      // awkward lines tend to come in numbers, and each change of ways costs a misprediction.
      int plain_blocks = 0;
      while (plain_blocks < kPlainBlocksAgain && awkward == 0 && base + kJudged + 1 <= size_ &&
             out <= out_limit) {
        bool plain = false;
        awkward = judge(base, masks_of<Lanes>(block_at(base) - kBefore), out, plain);
        plain_blocks = plain ? plain_blocks + 1 : 0;
        if (awkward == 0) base += kJudged;
      }
      if (plain_blocks < kPlainBlocksAgain) break;
    }
    count_ = static_cast<std::size_t>(out - starts_);
    const std::size_t stop = awkward == 0 ? base : base - kBefore + ctz(awkward);
    stop_blocks(from, line_start_before(from, stop), first);
  }

  // The bits of the kBefore bytes before `block`, in the top bits.
  static Carry carry_before(const char* block) {
    const Masks m = masks_of<Lanes>(block - kBefore);
    constexpr std::size_t kUp = kBlock - kBefore;
    return {m.lf << kUp, line_words(m).empty_line_end << kUp};
  }

  // Writes the quote starts among the judged bytes of the block whose judged bytes begin at
  // `base`; returns those whose line the pieces must judge.
  static std::uint64_t judge(std::size_t base, const Masks& m, std::size_t*& out, bool& plain) {
    const LineWords w = line_words(m);
    plain = (((m.nul | m.end_of_data | w.lone_cr) & kJudgedBits) | w.lone_char) == 0;
    if (!plain) return judge_awkward(base, m, w, out);
    write_starts(base - kBefore, w.text_after_empty & ~w.next_ends_line & kJudgedBits, out);
    return 0;
  }

  // The same for a block that holds a NUL, a Ctrl-Z, a CR not followed by LF or a line of one
  // character after an empty line: the last two are judged here where they can be.
  static std::uint64_t judge_awkward(std::size_t base, const Masks& m, const LineWords& w,
                                     std::size_t*& out) {
    write_starts(base - kBefore, text_after_gap(m, w) & ~w.next_ends_line & kJudgedBits, out);
    // A CR not followed by LF misleads these rules only as one of its line's first two bytes;
    // further on, its line has two characters anyway. A second line of one character in a gap
    // is left to the pieces too, and so are NUL and Ctrl-Z.
    const std::uint64_t misleading_cr = w.lone_cr & (w.after_lf | m.lf << 2);
    return (m.nul | m.end_of_data | misleading_cr |
            (text_after_lone_char(m, w) & w.next_ends_line)) &
           kJudgedBits;
  }

  // Most blocks hold no quote start or one: written without a branch on which it is.
  static void write_starts(std::size_t base, std::uint64_t bits, std::size_t*& out) {
    *out = base + ctz(bits | kLastBit);
    out += bits != 0;
    for (bits &= bits - 1; bits != 0; bits &= bits - 1) *out++ = base + ctz(bits);
  }

  // The start of the line that holds `limit`; the blocks began at the line start `from`.
  std::size_t line_start_before(std::size_t from, std::size_t limit) const {
    while (limit > from && data_[limit - 1] != sys::kLineFeed) --limit;
    return limit;
  }

  // A quote that starts at or after `stop` has not started before it; the state there is
  // between quotes right after a gap, inside a quote after any other line. Before `from`
  // stand the bytes of `first` that say the state there.
  void stop_blocks(std::size_t from, std::size_t stop, const char (&first)[kBefore + kBlock + 1]) {
    while (count_ > 0 && starts_[count_ - 1] >= stop) --count_;
    if (stop == from) return;
    // The kBefore bytes before `stop` judged as the first bytes of a block, the rest plain.
    char before[kBlock];
    std::memset(before, 'x', kBlock);
    const std::size_t ahead = stop - from;
    std::memcpy(before, ahead >= kBefore ? data_ + stop - kBefore : first + ahead, kBefore);
    const Masks m = masks_of<Lanes>(before);
    in_quote_ = ((text_after_gap(m, line_words(m)) >> kBefore) & 1) == 0;
    at_ = stop;
  }

  // A piece at a time, each judged from the masks of the bytes at its start, until a line
  // ends kPiecesAtLeast bytes past where they began; then the blocks go on. False where the
  // pieces cannot go on: a Ctrl-Z or the end of the bytes ahead, or no room for a start.
  bool pieces() {
    const std::size_t back_to_blocks = at_ + kPiecesAtLeast;
    if (at_ + kWindow > size_) return false;
    // Most pieces end in the block whose masks the piece before them used.
    std::size_t block = at_;
    Masks masks = masks_of<Lanes>(data_ + at_);
    while (at_ + kWindow <= size_) {
      if (at_ != block && (at_ - block >= kBlock || (masks.lf >> (at_ - block)) == 0)) {
        block = at_;
        masks = masks_of<Lanes>(data_ + at_);
      }
      const std::optional<Piece> piece = next_piece(masks, at_ - block);
      if (!piece || !take(*piece)) return false;
      if (piece->ends_line && at_ >= back_to_blocks) return true;
    }
    return false;
  }

  // The piece at `offset` in the block of `masks`: from those bits when its line ends there,
  // else from the masks of the 128 bytes at its start.
  std::optional<Piece> next_piece(const Masks& masks, std::size_t offset) const {
    const std::uint64_t lf = masks.lf >> offset;
    if (lf == 0) return long_piece(masks);
    const std::size_t last = ctz(lf);
    const std::uint64_t in_piece = below(last + 1);
    if (((masks.end_of_data >> offset) & in_piece) != 0) return std::nullopt;
    const std::uint64_t cr = (masks.cr >> offset) & in_piece;
    const std::uint64_t nul = (masks.nul >> offset) & in_piece;
    const int chars = static_cast<int>(last + 1) - popcount(cr);
    const int length =
        nul == 0 ? chars : static_cast<int>(ctz(nul)) - popcount(cr & below(ctz(nul)));
    return Piece{last + 1, chars, length, true};
  }

  // A piece whose line goes on past the block of `low`, which begins with it.
  std::optional<Piece> long_piece(const Masks& low) const {
    const Masks high = masks_of<Lanes>(data_ + at_ + kBlock);
    if ((low.end_of_data | high.end_of_data) != 0) return std::nullopt;
    return measure_piece({low.lf, high.lf}, {low.cr, high.cr}, {low.nul, high.nul});
  }

  bool take(const Piece& piece) {
    bool in_quote = in_quote_;
    bool after_full_piece = after_full_piece_;
    if (piece.starts_quote_after(in_quote, after_full_piece)) {
      if (count_ == capacity_) return false;
      starts_[count_++] = at_;
    }
    in_quote_ = in_quote;
    after_full_piece_ = after_full_piece;
    at_ = piece.end(at_);
    return true;
  }

  const char* data_;
  std::size_t size_;
  bool& in_quote_;
  bool& after_full_piece_;
  std::size_t* starts_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::size_t at_ = 0;
};

#if defined(APHORIZMATOR_X86)
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::flatten]] ScanReach scan_avx2(
    const char* data, std::size_t size, bool& in_quote, bool& after_full_piece, std::size_t* starts,
    std::size_t capacity) {
  return Scan<Avx2Lanes>(data, size, in_quote, after_full_piece, starts, capacity).run();
}

[[gnu::flatten]] ScanReach scan_sse2(const char* data, std::size_t size, bool& in_quote,
                                     bool& after_full_piece, std::size_t* starts,
                                     std::size_t capacity) {
  return Scan<Sse2Lanes>(data, size, in_quote, after_full_piece, starts, capacity).run();
}
#else
ScanReach scan_portable(const char* data, std::size_t size, bool& in_quote, bool& after_full_piece,
                        std::size_t* starts, std::size_t capacity) {
  return Scan<PortableLanes>(data, size, in_quote, after_full_piece, starts, capacity).run();
}
#endif

}  // namespace

std::vector<BulkScan> bulk_scan_widths() {
#if defined(APHORIZMATOR_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    return {scan_sse2, scan_avx2};
  }
  return {scan_sse2};
#else
  return {scan_portable};
#endif
}

ScanReach scan_in_bulk(const char* data, std::size_t size, bool& in_quote, bool& after_full_piece,
                       std::size_t* starts, std::size_t capacity) {
  static const BulkScan widest = bulk_scan_widths().back();
  return widest(data, size, in_quote, after_full_piece, starts, capacity);
}

}  // namespace quotes
