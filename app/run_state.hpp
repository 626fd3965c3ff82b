// The state of one run: made by main, its files opened and closed by the driver, read and
// written by the index builder and the pick, which know it as quotes::SharedState.
#pragma once

#include "quotes/shared_state.hpp"

namespace app {

using RunState = quotes::SharedState;

}  // namespace app
