// When the builder's status lines must really be drawn.
#pragma once

#include <chrono>
#include <optional>

#include "app/run_state.hpp"

namespace quotes {

// A redraw in place that the next one covers completely leaves no trace on the final screen:
// the numbers only grow, so each text covers the one before. Such redraws are left out while
// the lines stand in place and fit their rows. Drawn are the first, any that could wrap, a few
// dozen a second for the eye, and, through `pending`, the last.
class StatusThrottle {
 public:
  // Whether the status lines for the quote just counted must be drawn now.
  bool must_draw(const app::RunState& st, int width);
  // A redraw was left out and is still owed.
  bool pending() const { return pending_; }

 private:
  static constexpr int kQuotesBetweenClockReads = 256;
  static constexpr std::chrono::milliseconds kInterval{40};

  bool due();
  bool fits(const app::RunState& st, int width);

  bool pending_ = false;
  // The lines fit while the numbers stay below these: each gains a digit there.
  long quotes_below_ = 0;
  long pointers_below_ = 0;
  int until_clock_read_ = kQuotesBetweenClockReads;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

}  // namespace quotes
