// The two status lines that name a quote.
#pragma once

#include "console/console.hpp"
#include "quotes/shared_state.hpp"

namespace quotes {

// "Quote# = quote / q" and "IdxPtr = idxptr" at column `col` of row `row`, as one frame; a row
// off the screen leaves them where the cursor stands.
void ptr_stat(SharedState& st, console::Console& con);

// Whether the status lines, whatever their numbers, end before the last column of a screen
// `width` wide, so that a redraw in place covers the one before: the numbers only grow.
bool status_lines_fit(const SharedState& st, int width);

}  // namespace quotes
