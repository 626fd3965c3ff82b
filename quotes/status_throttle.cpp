#include "quotes/status_throttle.hpp"

#include <algorithm>

namespace quotes {
namespace {

constexpr long kNever = 0;                                 // a bound no number stays below
constexpr long kLargestCounted = 999'999'999'999'999'999;  // its next power still fits a long

struct Digits {
  int count;
  long next_power;  // the smallest value with one digit more, or kNever past the range
};

Digits digits_of(long value) {
  // Neither happens while building; such lines are simply drawn every time.
  if (value < 0 || value > kLargestCounted) return {20, kNever};
  Digits d{1, 10};
  while (value >= d.next_power) {
    ++d.count;
    d.next_power *= 10;
  }
  return d;
}

}  // namespace

// Whether "Quote# = %i / %i" (while building, quote = q) and "IdxPtr = %ld" both end before
// the last column, so that writing them and their CR LF moves down exactly two rows. Only
// recounted when a number gains a digit.
bool StatusThrottle::fits(const app::RunState& st, int width) {
  if (st.q < quotes_below_ && st.idxptr < pointers_below_) return true;
  const Digits quote = digits_of(st.q);
  const Digits pointer = digits_of(st.idxptr);
  const int longest = std::max(12 + 2 * quote.count, 9 + pointer.count);
  if (st.col - 1 + longest >= width) {
    quotes_below_ = pointers_below_ = kNever;
    return false;
  }
  quotes_below_ = quote.next_power;
  pointers_below_ = pointer.next_power;
  return true;
}

bool StatusThrottle::due() {
  if (--until_clock_read_ > 0) return false;
  until_clock_read_ = kQuotesBetweenClockReads;
  return std::chrono::steady_clock::now() - *last_draw_ >= kInterval;
}

bool StatusThrottle::must_draw(const app::RunState& st, int width) {
  // Off the screen (0 before the first draw, below 1 on the smallest screens) the row cannot
  // be gone back to: the lines go where the cursor stands, not in place.
  const bool in_place = st.row >= 1 && last_draw_;
  const bool draw = !in_place || !fits(st, width) || due();
  pending_ = !draw;
  if (draw) last_draw_ = std::chrono::steady_clock::now();
  return draw;
}

}  // namespace quotes
