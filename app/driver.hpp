// One run of the program: title, files, the index built when missing, the pick.
#pragma once

#include "app/run_state.hpp"
#include "console/console.hpp"
#include "quotes/quote_out.hpp"

namespace app {

void run(RunState& st, console::Console& con, quotes::QuoteOut& out);

}  // namespace app
