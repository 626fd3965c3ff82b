// Builds the index in one pass over the collection, showing its progress in place.
#pragma once

#include <cstdint>
#include <optional>

#include "app/run_state.hpp"
#include "console/console.hpp"
#include "quotes/status_throttle.hpp"

namespace quotes {

// Reads the whole collection from its start and appends one entry per quote to `ifile`.
void create_idx(app::RunState& st, console::Console& con);

// Records one quote: appends `idxptr`, numbers the quote and redraws the status lines, unless
// the throttle finds the redraw leaves no trace.
void savptr(app::RunState& st, console::Console& con, StatusThrottle& throttle);

// The entry of quote `number` found by reading the collection again from its start, for a
// run whose index could not be written.
std::optional<std::int32_t> find_quote_start(app::RunState& st, std::int64_t number);

}  // namespace quotes
