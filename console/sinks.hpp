// Where the screen model's contents go: a live terminal, or plain lines for a log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "console/screen.hpp"
#include "console/tty.hpp"

namespace console {

enum class Settle {
  above_cursor,  // the rows above the cursor are final
  everything,    // the run is over: every row is final
};

// The terminal measured again, and where the program had left its cursor before.
struct Remeasured {
  Layout now;
  Cursor left_at;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Shows the screen as it is now, if this sink can show work in progress.
  virtual void refresh(Screen& screen) = 0;
  // Sends everything that has settled.
  virtual void settle(Screen& screen, Settle how) = 0;
  // After a stop or a resize, if this sink draws on a terminal that answers: the rows that
  // scrolled away are shown, then the terminal is measured, the changes that come meanwhile
  // added to `change`. What the terminal shows of the rest is then unknown to the sink.
  virtual std::optional<Remeasured> measure_again(Screen&, sys::ScreenChange&) { return {}; }
};

// Sends the cells written since the last refresh with cursor addressing, then puts the
// terminal's cursor where the model has it. Sequences sent:
//   CSI row ; col H   (CUP) place the cursor
//   CR LF on the last row   scroll the screen up by one row
// The model wraps eagerly while terminals wrap lazily; every jump goes through CUP and a
// scroll is an explicit line feed, so the terminal never wraps on its own account. `tty`
// outlives the sink. A write the terminal refuses (EIO after a hang-up, for one) throws
// std::system_error: nothing more can be shown there.
std::unique_ptr<Sink> make_terminal_sink(Tty& tty, Charset charset, Cursor start);

// Writes each row once it can no longer change, as one line of text, trailing blanks
// dropped. Redraws in place therefore cost nothing here.
std::unique_ptr<Sink> make_plain_sink(int fd, Charset charset);

}  // namespace console
