// Builds the index in one pass over the collection, showing its progress in place.
#pragma once

#include "app/run_state.hpp"
#include "console/console.hpp"
#include "quotes/status_lines.hpp"

namespace quotes {

// Reads the whole collection from its start and appends one entry per quote to `ifile`, then
// publishes it, unless the collection could not be read to its end.
void create_idx(app::RunState& st, console::Console& con);

// Records one quote: appends `idxptr`, numbers the quote and redraws the status lines, unless
// the throttle finds the redraw leaves no trace.
void savptr(app::RunState& st, console::Console& con, StatusThrottle& throttle);

}  // namespace quotes
