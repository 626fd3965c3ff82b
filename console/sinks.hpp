// Where the screen model's contents go: a live terminal, or plain lines for a log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "console/cursor_query.hpp"
#include "console/screen.hpp"
#include "sys/io.hpp"

namespace console {

enum class Settle {
  above_cursor,  // the rows above the cursor are final
  everything,    // the run is over: every row is final
};

class Sink {
 public:
  virtual ~Sink() = default;
  // The top row is about to scroll away.
  virtual void before_scroll(Screen& screen) = 0;
  // Shows the screen as it is now, if this sink can show work in progress.
  virtual void refresh(Screen& screen) = 0;
  // Sends everything that has settled.
  virtual void settle(Screen& screen, Settle how) = 0;
  // After a stop or a resize: the terminal measured again, if this sink draws on one that
  // answers. What it shows is then unknown to the sink.
  virtual std::optional<Layout> measure_again() { return {}; }
  // The run is over: stops and resizes are no longer noted.
  virtual void close() {}
};

// Sends the cells written since the last refresh with cursor addressing, then puts the
// terminal's cursor where the model has it, and places it afresh before the next: the tty
// echoes typed keys there meanwhile. Scrolls go out with the refresh. Sequences sent:
//   CSI row ; col H   (CUP) place the cursor
//   LF on the last row       scroll the screen up by one row
// The model wraps eagerly while terminals wrap lazily; every jump goes through CUP and a
// scroll is an explicit LF, so the terminal never wraps on its own account. It owns the
// terminal, and notes stops and resizes for as long as it draws there; the keys typed ahead
// go back to it when the sink goes. A write the terminal refuses (EIO after a hang-up, for
// one) throws std::system_error: nothing more can be shown there.
std::unique_ptr<Sink> make_terminal_sink(sys::UniqueFd terminal, Charset charset,
                                         TypeAhead typed = {});

// Writes each row once it can no longer change, as one line of text, trailing blanks
// dropped. Redraws in place therefore cost nothing here. A terminal that gave no usable
// answer, if given, gets the keys typed ahead back when the sink goes.
std::unique_ptr<Sink> make_plain_sink(int fd, Charset charset,
                                      sys::UniqueFd unanswered_terminal = {}, TypeAhead typed = {});

}  // namespace console
