// The title box drawn where the cursor stands when the program starts.
#pragma once

#include "console/console.hpp"

namespace app {

// Writes the character `c` to the console `n` times; nothing when n <= 0.
void cprintr(console::Console& con, int c, int n);

// A 28 x 4 double-line box, then one empty row.
void display_title(console::Console& con);

}  // namespace app
