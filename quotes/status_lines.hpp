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
  // Whether the status lines for the quote just counted must be drawn now. Inline: it is
  // asked for every quote, and most are left out.
  bool must_draw(const app::RunState& st, int width) {
    // Off the screen (0 before the first draw, below 1 on the smallest screens) the row cannot
    // be gone back to: the lines go where the cursor stands, not in place.
    const bool in_place = st.row >= 1 && last_draw_;
    const bool draw = !in_place || !fits(st, width) || due();
    pending_ = !draw;
    if (draw) note_draw();
    return draw;
  }
  // After a read of the collection: whether a redraw left out is due now, by the clock.
  bool must_draw_owed();
  // A redraw was left out and is still owed.
  bool pending() const { return pending_; }

 private:
  static constexpr int kQuotesBetweenClockReads = 256;

  static bool below(long value, const std::optional<long>& bound) {
    return bound && value < *bound;
  }
  bool due() { return --until_clock_read_ <= 0 && clock_due(); }
  bool clock_due();
  bool interval_passed() const;
  void note_draw();
  // Recounted only when a number gains a digit.
  bool fits(const app::RunState& st, int width) {
    return (below(st.q, quotes_below_) && below(st.idxptr, pointers_below_)) || recount(st, width);
  }
  bool recount(const app::RunState& st, int width);

  bool pending_ = false;
  // The lines fit while the numbers stay below these: each gains a digit there. None until
  // counted, or when a number is past counting.
  std::optional<long> quotes_below_;
  std::optional<long> pointers_below_;
  int until_clock_read_ = kQuotesBetweenClockReads;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

}  // namespace quotes
