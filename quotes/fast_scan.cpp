#include "quotes/fast_scan.hpp"

#include <cstdint>

#include "sys/control_bytes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APHORIZMATOR_X86 1
#endif

namespace quotes {
namespace {

constexpr std::size_t kBlock = 64;  // bytes per mask word

// One bit per byte of a block.
struct Masks {
  std::uint64_t line_feeds;
  std::uint64_t returns;
  std::uint64_t stoppers;  // NUL and Ctrl-Z
};

#if defined(APHORIZMATOR_X86)
struct Sse2Masks {
  static std::uint64_t bits(__m128i hits) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
  }
  static Masks of(const char* block) {
    Masks m{0, 0, 0};
    for (std::size_t shift = 0; shift < kBlock; shift += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + shift));
      m.line_feeds |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(sys::kLineFeed))) << shift;
      m.returns |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(sys::kCarriageReturn))) << shift;
      m.stoppers |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(sys::kEndOfData))))
                    << shift;
    }
    return m;
  }
};

struct Avx2Masks {
  [[gnu::target("avx2")]] static std::uint64_t bits(__m256i lo, __m256i hi) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32;
  }
  [[gnu::target("avx2")]] static __m256i stoppers(__m256i v) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8(sys::kEndOfData)));
  }
  [[gnu::target("avx2")]] static Masks of(const char* block) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i lf = _mm256_set1_epi8(sys::kLineFeed);
    const __m256i cr = _mm256_set1_epi8(sys::kCarriageReturn);
    return {bits(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(hi, lf)),
            bits(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(hi, cr)),
            bits(stoppers(lo), stoppers(hi))};
  }
};
#else
struct BytewiseMasks {
  static Masks of(const char* block) {
    Masks m{0, 0, 0};
    for (std::size_t i = 0; i < kBlock; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char c = block[i];
      if (c == sys::kLineFeed) m.line_feeds |= bit;
      if (c == sys::kCarriageReturn) m.returns |= bit;
      if (c == sys::kNul || c == sys::kEndOfData) m.stoppers |= bit;
    }
    return m;
  }
};
#endif

// One block's bits, as far as they can be told without the next block.
struct Block {
  std::uint64_t line_ends;    // LF or CR
  std::uint64_t after_empty;  // the first byte of a line that follows an empty line
  std::uint64_t stoppers;     // NUL, Ctrl-Z, and the byte after a CR not followed by LF
};

// Quote starts are told from bits, a block at a time, so that no branch depends on where the
// lines end: a quote starts at a line of two or more characters after an empty line (or at
// the start, between quotes). Lines of one character after an empty line, and the bytes that
// cut pieces differently, stop the scan.
template <class MasksOf>
class Scan {
 public:
  Scan(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
       std::size_t capacity)
      : data_(data),
        size_(size),
        in_quote_(in_quote),
        starts_(starts),
        capacity_(capacity),
        last_empty_ends_(in_quote ? 0 : kLastBit) {}

  FastScan run() {
    if (size_ < kBlock) return stop_at(0);
    Block previous = block_at(0);
    std::size_t base = kBlock;  // of the block after `previous`
    for (; base + kBlock <= size_; base += kBlock) {
      const Block current = block_at(base);
      if (count_ + kBlock > capacity_) break;
      const std::size_t previous_base = base - kBlock;
      if (const std::uint64_t stoppers = finish(previous, previous_base, current.line_ends)) {
        return stop_at(line_start_before(previous_base + ctz(stoppers)));
      }
      previous = current;
    }
    return stop_at(line_start_before(base - kBlock));
  }

 private:
  static constexpr std::uint64_t kLastBit = std::uint64_t{1} << 63;
  static std::size_t ctz(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  Block block_at(std::size_t base) {
    const Masks m = MasksOf::of(data_ + base);
    const std::uint64_t lf_before = m.line_feeds << 1 | last_line_feeds_ >> 63;
    const std::uint64_t lf_two_before = m.line_feeds << 2 | last_line_feeds_ >> 62;
    const std::uint64_t cr_before = m.returns << 1 | last_returns_ >> 63;
    // LF LF or LF CR LF: the line feed that ends an empty line.
    const std::uint64_t empty_ends = m.line_feeds & (lf_before | (cr_before & lf_two_before));
    const std::uint64_t after_empty = empty_ends << 1 | last_empty_ends_ >> 63;
    last_line_feeds_ = m.line_feeds;
    last_returns_ = m.returns;
    last_empty_ends_ = empty_ends;
    return {m.line_feeds | m.returns, after_empty, m.stoppers | (cr_before & ~m.line_feeds)};
  }

  // Writes the block's quote starts; returns its stoppers, one-character lines included.
  std::uint64_t finish(const Block& b, std::size_t base, std::uint64_t next_line_ends) {
    const std::uint64_t second_ends = b.line_ends >> 1 | next_line_ends << 63;
    const std::uint64_t text_after_empty = b.after_empty & ~b.line_ends;
    write_starts(base, text_after_empty & ~second_ends);
    return b.stoppers | (text_after_empty & second_ends);
  }

  // Most blocks hold no quote start or one: written without a branch on which it is.
  void write_starts(std::size_t base, std::uint64_t bits) {
    starts_[count_] = base + ctz(bits | kLastBit);
    count_ += bits != 0;
    for (bits &= bits - 1; bits != 0; bits &= bits - 1) starts_[count_++] = base + ctz(bits);
  }

  // The start of the line that holds `limit`: the scan knows every line before it.
  std::size_t line_start_before(std::size_t limit) const {
    while (limit > 0 && data_[limit - 1] != sys::kLineFeed) --limit;
    return limit;
  }

  // A quote that starts at or after `stop` has not started before it; the state there is
  // between quotes right after an empty line, inside a quote after any other.
  FastScan stop_at(std::size_t stop) {
    while (count_ > 0 && starts_[count_ - 1] >= stop) --count_;
    if (stop > 0) in_quote_ = !follows_empty_line(stop);
    return {stop, count_};
  }

  bool follows_empty_line(std::size_t line) const {
    // The byte before the data counts as a line feed.
    const auto is = [&](std::size_t back, char c) {
      return line < back ? c == sys::kLineFeed : data_[line - back] == c;
    };
    return is(2, sys::kLineFeed) || (is(2, sys::kCarriageReturn) && is(3, sys::kLineFeed));
  }

  const char* data_;
  std::size_t size_;
  bool& in_quote_;
  std::size_t* starts_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  // Bit 63 of each: the byte before this block. Before the data stands a line feed, and
  // between quotes an empty line.
  std::uint64_t last_line_feeds_ = kLastBit;
  std::uint64_t last_returns_ = 0;
  std::uint64_t last_empty_ends_;
};

#if defined(APHORIZMATOR_X86)
[[gnu::target("avx2"), gnu::flatten]] FastScan scan_avx2(const char* data, std::size_t size,
                                                         bool& in_quote, std::size_t* starts,
                                                         std::size_t capacity) {
  return Scan<Avx2Masks>(data, size, in_quote, starts, capacity).run();
}

[[gnu::flatten]] FastScan scan_sse2(const char* data, std::size_t size, bool& in_quote,
                                    std::size_t* starts, std::size_t capacity) {
  return Scan<Sse2Masks>(data, size, in_quote, starts, capacity).run();
}

using ScanFunction = FastScan (*)(const char*, std::size_t, bool&, std::size_t*, std::size_t);

ScanFunction widest_scan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? scan_avx2 : scan_sse2;
}
#endif

}  // namespace

FastScan scan_quote_starts(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
                           std::size_t capacity) {
#if defined(APHORIZMATOR_X86)
  static const ScanFunction scan = widest_scan();
  return scan(data, size, in_quote, starts, capacity);
#else
  return Scan<BytewiseMasks>(data, size, in_quote, starts, capacity).run();
#endif
}

}  // namespace quotes
