// The two status lines that name a quote.
#pragma once

#include "console/console.hpp"
#include "quotes/shared_state.hpp"

namespace quotes {

// "Quote# = quote / q" and "IdxPtr = idxptr" at column `col` of row `row`, as one frame; a row
// off the screen leaves them where the cursor stands.
void ptr_stat(SharedState& st, console::Console& con);

// The rows the status lines take on a screen `width` wide, each line's wraps counted: the
// cursor ends this many rows below the row where they start.
int status_rows(const SharedState& st, int width);

}  // namespace quotes
