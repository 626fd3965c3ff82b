/*
 * Draws repeatable numbers from one wrapping 32-bit state.
 */
#include "quotes/generator.hpp"

namespace quotes {
namespace {
constexpr std::uint32_t kMultiplier = 0x015A4E35;  // 22695477
constexpr std::uint32_t kIncrement = 1;
}  // namespace

int Generator::rand() {
  state_ = state_ * kMultiplier + kIncrement;
  // State 1 becomes 22695478, which gives 346.
  return static_cast<int>((state_ >> 16) & kMax);
}

}  // namespace quotes
