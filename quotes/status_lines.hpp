// The two status lines that name a quote, and when the builder must really redraw them.
#pragma once

#include <chrono>
#include <optional>

#include "app/run_state.hpp"
#include "console/console.hpp"

namespace quotes {

// "Quote# = quote / q" and "IdxPtr = idxptr" at column `col` of row `row`; a row off the
// screen leaves them where the cursor stands.
void ptr_stat(app::RunState& st, console::Console& con);

// A redraw in place that the next one covers completely leaves no trace on the final screen:
// the numbers only grow, so each text covers the one before. Such redraws are left out while
// the lines stand in place and fit their rows. Drawn are the first, any that could wrap, a few
// dozen a second for the eye (also when quotes are few and the collection reads slowly), and,
// through `pending`, the last.
class StatusThrottle {
 public:
  // Whether the status lines for the quote just counted must be drawn now.
  bool must_draw(const app::RunState& st, int width);
  // After a read of the collection: whether a redraw left out is due now, by the clock.
  bool must_draw_owed();
  // A redraw was left out and is still owed.
  bool pending() const { return pending_; }

 private:
  static constexpr int kQuotesBetweenClockReads = 256;

  bool due();
  bool interval_passed() const;
  bool fits(const app::RunState& st, int width);

  bool pending_ = false;
  // The lines fit while the numbers stay below these: each gains a digit there. None until
  // counted, or when a number is past counting.
  std::optional<long> quotes_below_;
  std::optional<long> pointers_below_;
  int until_clock_read_ = kQuotesBetweenClockReads;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

}  // namespace quotes
