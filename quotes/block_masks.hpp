// The one interface to the vector unit: a block of 64 bytes of the collection becomes one bit
// per byte for each byte the text rules give a meaning of its own. Bit i stands for byte i on
// every processor, whatever its byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sys/control_bytes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APHORIZMATOR_X86 1
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define APHORIZMATOR_NEON 1
#endif

// Every function here that handles vectors is inlined into a scan whose target has their
// registers, so no vector is passed where the calling conventions of the widths could differ.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quotes {

inline constexpr std::size_t kBlock = 64;

struct Masks {
  std::uint64_t lf;
  std::uint64_t cr;
  std::uint64_t nul;
  std::uint64_t end;  // Ctrl-Z
};

// Plain text needs its LFs, its line ends, and the rare bytes that may send it the general way:
// NUL, Ctrl-Z and a CR that is not one of one or two just before an LF.
struct PlainMasks {
  std::uint64_t lf;
  std::uint64_t eol;
  std::uint64_t rare;
};

// GCC's vector extensions give the comparisons at any width; `Lanes::bits` the bit of each lane.
// `Result` is Masks or PlainMasks.
template <class Lanes, class Result>
[[gnu::always_inline]] inline Result vector_masks(const char* block) {
  using V = typename Lanes::V;
  // No lambda: without optimisation only this function is compiled for the width's registers.
  const V lf = V{} + static_cast<signed char>(sys::kLineFeed);
  const V cr = V{} + static_cast<signed char>(sys::kCarriageReturn);
  const V nul = V{} + static_cast<signed char>(sys::kNul);
  const V end = V{} + static_cast<signed char>(sys::kEndOfData);
  Result m{};
#pragma GCC unroll 4
  for (std::size_t shift = 0; shift < kBlock; shift += sizeof(V)) {
    V here;
    std::memcpy(&here, block + shift, sizeof here);
    const V is_lf = here == lf;
    const V is_cr = here == cr;
    m.lf |= Lanes::bits(is_lf) << shift;
    if constexpr (std::is_same_v<Result, Masks>) {
      m.cr |= Lanes::bits(is_cr) << shift;
      m.nul |= Lanes::bits(here == nul) << shift;
      m.end |= Lanes::bits(here == end) << shift;
    } else {
      V after;
      V second_after;
      std::memcpy(&after, block + shift + 1, sizeof after);
      std::memcpy(&second_after, block + shift + 2, sizeof second_after);
      const V before_lf = (after == lf) | ((after == cr) & (second_after == lf));
      m.eol |= Lanes::bits(is_lf | is_cr) << shift;
      m.rare |= Lanes::bits((here == nul) | (here == end) | (is_cr & ~before_lf)) << shift;
    }
  }
  return m;
}

// Each width supplies only the bit of each lane of a comparison.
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
#elif defined(APHORIZMATOR_NEON)
// NEON has no movemask: each lane keeps the bit of its place, and pairwise adds gather them.
struct NeonLanes {
  typedef signed char V __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
  static std::uint64_t bits(const V& lanes) {
    static constexpr std::uint8_t kPlace[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t placed = vandq_u8(reinterpret_cast<uint8x16_t>(lanes), vld1q_u8(kPlace));
    uint8x8_t sum = vpadd_u8(vget_low_u8(placed), vget_high_u8(placed));
    sum = vpadd_u8(sum, sum);
    sum = vpadd_u8(sum, sum);
    return vget_lane_u16(vreinterpret_u16_u8(sum), 0);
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

}  // namespace quotes
