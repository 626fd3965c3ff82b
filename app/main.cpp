// aphorizmator: shows one quote at random from QUOTES.BBS in the current directory.
#include <unistd.h>

#include "app/driver.hpp"
#include "console/console.hpp"
#include "sys/signal_cleanup.hpp"
#include "sys/standard_descriptors.hpp"

int main() {
  // Before anything is opened: a file must never stand in for standard output or error.
  if (!sys::fill_closed_standard_descriptors()) return 0;
  sys::ignore_write_signals();
  try {
    console::Console con(console::open_user_console());
    quotes::QuoteOut out(STDOUT_FILENO);
    app::RunState st;
    app::run(st, con, out);
    con.finish();
  } catch (...) {
    // Nothing here reports through the exit status: callers such as login scripts rely on 0.
  }
  return 0;
}
