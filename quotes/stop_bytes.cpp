/*
 * Builds a bitmap with one bit per byte: bit i of word w stands for byte 64 * w + i. Whole words
 * are compared 16 bytes at a time where SSE2 is there, otherwise byte by byte; the tail goes byte
 * by byte either way.
 */
#include "quotes/stop_bytes.hpp"

#include "sys/control_bytes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quotes {
namespace {

using sys::kCarriageReturn;
using sys::kEndOfData;
using sys::kLineFeed;
using sys::kNul;

bool is_stop_byte(char c) {
  return c == kNul || c == kLineFeed || c == kCarriageReturn || c == kEndOfData;
}

std::uint64_t stop_bits_bytewise(const char* data, std::size_t count) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_stop_byte(data[i])) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

#if defined(__SSE2__)
std::uint64_t stop_bits_16(const char* data) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(kLineFeed))),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCarriageReturn)),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(kEndOfData))));
  // Returned as 64 bits, so the shifts by up to 48 in `stop_bits_64` lose nothing.
  return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
}

std::uint64_t stop_bits_64(const char* data) {
  return stop_bits_16(data) | stop_bits_16(data + 16) << 16 | stop_bits_16(data + 32) << 32 |
         stop_bits_16(data + 48) << 48;
}
#else
std::uint64_t stop_bits_64(const char* data) {
  return stop_bits_bytewise(data, StopBytes::kWordBits);
}
#endif

}  // namespace

void StopBytes::mark(const char* data, std::size_t size) {
  // One word beyond the full ones: 128 bytes give three, the last zero, so `find` may start at the
  // very end.
  words_.resize(size / kWordBits + 1);
  std::size_t word = 0;
  for (; (word + 1) * kWordBits <= size; ++word)
    words_[word] = stop_bits_64(data + word * kWordBits);
  // At most 63 bytes remain, and nothing past `size` is read.
  words_[word] = stop_bits_bytewise(data + word * kWordBits, size - word * kWordBits);
}

}  // namespace quotes
