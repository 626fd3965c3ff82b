// A value that a move hands over, leaving its initial value behind: a class built of such
// members, and of other owners that empty themselves on a move, keeps the default moves and
// still leaves nothing in a moved-from object.
#pragma once

#include <utility>

namespace sys {

template <class T>
class ResetOnMove {
 public:
  ResetOnMove() = default;
  ResetOnMove(ResetOnMove&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  ResetOnMove& operator=(ResetOnMove&& other) noexcept {
    if (this != &other) value_ = std::exchange(other.value_, T{});
    return *this;
  }

  ResetOnMove& operator=(T value) {
    value_ = std::move(value);
    return *this;
  }
  T& get() { return value_; }
  const T& get() const { return value_; }

 private:
  T value_{};
};

}  // namespace sys
