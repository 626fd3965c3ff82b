// The linear congruential generator the pick draws from: state * 22695477 + 1 modulo 2^32,
// each value bits 16 to 30 of the new state.
#pragma once

#include <cstdint>

namespace quotes {

class Generator {
 public:
  static constexpr int kMax = 32767;

  void srand(std::uint16_t seed) { state_ = seed; }
  int rand();

 private:
  std::uint32_t state_ = 1;
};

}  // namespace quotes
