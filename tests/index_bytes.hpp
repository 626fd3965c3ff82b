// Index files as bytes, for tests that write or read one directly. Each entry is spelled out
// here, four bytes least significant first, rather than through the program's own encoding:
// an index written in any other byte order then fails on every machine, this one included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr std::size_t kIndexEntryBytes = 4;

inline std::string index_bytes(const std::vector<std::int32_t>& entries) {
  std::string bytes;
  for (const std::int32_t entry : entries) {
    const auto value = static_cast<std::uint32_t>(entry);
    for (std::size_t i = 0; i < kIndexEntryBytes; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }
  return bytes;
}

// The whole entries of `bytes`, a trailing part of one left out.
inline std::vector<std::int32_t> index_entries(const std::string& bytes) {
  std::vector<std::int32_t> entries;
  for (std::size_t at = 0; at + kIndexEntryBytes <= bytes.size(); at += kIndexEntryBytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kIndexEntryBytes; ++i) {
      value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    entries.push_back(static_cast<std::int32_t>(value));
  }
  return entries;
}

}  // namespace testing_support
