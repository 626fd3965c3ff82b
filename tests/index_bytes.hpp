// Index files as bytes, for tests that write or read one directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quotes/index_file.hpp"

namespace testing_support {

inline std::string index_bytes(const std::vector<std::int32_t>& entries) {
  std::string bytes;
  for (std::int32_t entry : entries) {
    unsigned char encoded[quotes::kEntrySize];
    quotes::encode_entry(entry, encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
  }
  return bytes;
}

}  // namespace testing_support
