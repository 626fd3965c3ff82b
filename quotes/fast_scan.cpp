#include "quotes/fast_scan.hpp"

#include <cstdint>
#include <cstring>

#include "sys/control_bytes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APHORIZMATOR_X86 1
#endif

namespace quotes {
namespace {

constexpr std::size_t kBlock = 64;  // bytes per mask word
// A block is judged with the bytes around it: the three before its first byte (the end of an
// empty line just before it) and the one after its last (whether that byte's line goes on).
constexpr std::size_t kBefore = 3;
constexpr std::size_t kAfter = 1;

// One bit per byte of a block.
struct Bits {
  std::uint64_t starts;    // the first byte of a quote
  std::uint64_t stoppers;  // a byte whose line the exact piece reader must judge
};

// The lanes of one vector register: GCC's vector extensions give the comparisons and the logic
// at any width, the processor's own instruction the bit of each lane.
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

// Between quotes a quote starts at a line of two or more characters after an empty line (LF LF
// or LF CR LF; before the data, between quotes, stands one). Stoppers are NUL, Ctrl-Z, a CR not
// followed by LF, and a line of one character after an empty line, which the pieces judge.
// Every function here that handles vectors is inlined into a scan whose target has their
// registers, so no vector is passed where the calling conventions of the widths could differ.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class Lanes>
[[gnu::always_inline]] inline Bits judge(const char* block) {
  using V = typename Lanes::V;
  const auto load = [](const char* at) {
    V lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
  };
  const V lf = V{} + static_cast<signed char>(sys::kLineFeed);
  const V cr = V{} + static_cast<signed char>(sys::kCarriageReturn);
  const V end_of_data = V{} + static_cast<signed char>(sys::kEndOfData);
  Bits bits{0, 0};
#pragma GCC unroll 4
  for (std::size_t shift = 0; shift < kBlock; shift += sizeof(V)) {
    const char* at = block + shift;
    const V here = load(at);
    const V next = load(at + 1);
    const V back2 = load(at - 2);
    const V after_empty =
        (load(at - 1) == lf) & ((back2 == lf) | ((back2 == cr) & (load(at - 3) == lf)));
    const V text_after_empty = after_empty & ~((here == lf) | (here == cr));
    const V next_ends_line = (next == lf) | (next == cr);
    const V stoppers = (here == V{}) | (here == end_of_data) | ((here == cr) & ~(next == lf)) |
                       (text_after_empty & next_ends_line);
    bits.starts |= Lanes::bits(text_after_empty & ~next_ends_line) << shift;
    bits.stoppers |= Lanes::bits(stoppers) << shift;
  }
  return bits;
}
#pragma GCC diagnostic pop

// The blocks are judged one after the other, without a branch on where their lines end.
template <class Lanes>
class Scan {
 public:
  Scan(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
       std::size_t capacity)
      : data_(data), size_(size), in_quote_(in_quote), starts_(starts), capacity_(capacity) {}

  FastScan run() {
    if (size_ < kBlock + kAfter) return stop_at(0);
    // The first block's bytes before the data say what stands there: a line end, and between
    // quotes an empty line.
    char first[kBefore + kBlock + kAfter] = {'x', in_quote_ ? 'x' : sys::kLineFeed, sys::kLineFeed};
    std::memcpy(first + kBefore, data_, kBlock + kAfter);
    std::size_t base = 0;
    for (; base + kBlock + kAfter <= size_ && count_ + kBlock <= capacity_; base += kBlock) {
      const Bits bits = judge<Lanes>(base == 0 ? first + kBefore : data_ + base);
      write_starts(base, bits.starts);
      if (bits.stoppers != 0) return stop_at(line_start_before(base + ctz(bits.stoppers)));
    }
    return stop_at(line_start_before(base));
  }

 private:
  static constexpr std::uint64_t kLastBit = std::uint64_t{1} << 63;
  static std::size_t ctz(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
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
};

#if defined(APHORIZMATOR_X86)
[[gnu::target("avx2"), gnu::flatten]] FastScan scan_avx2(const char* data, std::size_t size,
                                                         bool& in_quote, std::size_t* starts,
                                                         std::size_t capacity) {
  return Scan<Avx2Lanes>(data, size, in_quote, starts, capacity).run();
}

[[gnu::flatten]] FastScan scan_sse2(const char* data, std::size_t size, bool& in_quote,
                                    std::size_t* starts, std::size_t capacity) {
  return Scan<Sse2Lanes>(data, size, in_quote, starts, capacity).run();
}
#else
FastScan scan_portable(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
                       std::size_t capacity) {
  return Scan<PortableLanes>(data, size, in_quote, starts, capacity).run();
}
#endif

}  // namespace

std::vector<ScanQuoteStarts> scans_this_processor_runs() {
#if defined(APHORIZMATOR_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {scan_sse2, scan_avx2};
  return {scan_sse2};
#else
  return {scan_portable};
#endif
}

FastScan scan_quote_starts(const char* data, std::size_t size, bool& in_quote, std::size_t* starts,
                           std::size_t capacity) {
  static const ScanQuoteStarts widest = scans_this_processor_runs().back();
  return widest(data, size, in_quote, starts, capacity);
}

}  // namespace quotes
