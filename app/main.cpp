// aphorizmator: shows one quote at random from QUOTES.BBS in the current directory.
#include <unistd.h>

#include "app/driver.hpp"
#include "console/console.hpp"
#include "sys/signal_cleanup.hpp"

int main() {
  sys::install_signal_cleanup();
  try {
    console::Console con(console::open_user_console());
    quotes::QuoteOut out(STDOUT_FILENO);
    app::RunState st;
    app::run(st, con, out);
  } catch (...) {
    // Nothing here reports through the exit status: callers such as login scripts rely on 0.
  }
  return 0;
}
