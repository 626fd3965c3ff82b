// Finding the bytes that end a run of plain text for the DOS text reader: NUL, LF, CR and
// Ctrl-Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quotes {

// A bitmap of the stop bytes of a stretch of the buffer, marked a stretch ahead of the
// pieces that need it, so that each search is a few word operations instead of a scan.
class StopBytes {
 public:
  static constexpr std::size_t kWordBits = 64;

  // Marks the stop bytes of data[0, size).
  void mark(const char* data, std::size_t size);
  // The first stop byte at or after `from` and before `limit`; `limit` if there is none.
  // Requires from <= limit <= the size marked.
  std::size_t find(std::size_t from, std::size_t limit) const {
    std::size_t word = from / kWordBits;
    std::uint64_t bits = words_[word] & (~std::uint64_t{0} << (from % kWordBits));
    while (bits == 0) {
      if ((word + 1) * kWordBits >= limit) return limit;
      bits = words_[++word];
    }
    const std::size_t at = word * kWordBits + static_cast<std::size_t>(__builtin_ctzll(bits));
    return at < limit ? at : limit;
  }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace quotes
