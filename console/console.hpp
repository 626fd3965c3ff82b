// Console output: text drawn on the user's screen, never through standard output.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "console/screen.hpp"
#include "console/sinks.hpp"

namespace console {

// How often at most the terminal is brought up to date while output goes on: often enough
// for the eye, rarely enough that drawing costs a long build nothing.
inline constexpr std::chrono::milliseconds kRefreshInterval{40};

// A screen model, and where its contents go.
struct ConsoleSetup {
  Screen screen;
  std::unique_ptr<Sink> sink;
};

// The user's terminal when there is one that answers where its cursor is; otherwise plain
// lines on standard error, as an 80 x 25 screen would finally show them.
ConsoleSetup open_user_console();

class Console {
 public:
  explicit Console(ConsoleSetup setup);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { finish(); }

  // Formats like printf and writes the bytes at the cursor, one by one, by the screen's rules.
  // Catches up first, like flush and finish.
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void gotoxy(int x, int y) { setup_.screen.gotoxy(x, y); }
  int wherey() const { return setup_.screen.cursor().y; }

  // Sends everything above the cursor now: before standard output is used, or before a long
  // piece of work. Between such points the terminal is updated a few dozen times a second.
  void flush();
  // Sends every row: the run is over. Called by the destructor as well.
  void finish();

  // Acts on a stop, a continue or a resize noted since the last look: stops once what was
  // drawn is shown, and afterwards takes a new screen model from the terminal, measured and
  // asked afresh, with the cursor where the terminal has it and every cell unknown (after a
  // resize, what was drawn and not yet shown moves along with the terminal's cursor). True
  // when it did: rows remembered from before no longer name rows on the screen.
  bool catch_up();

  const Screen& screen() const { return setup_.screen; }

 private:
  void refresh_if_due();
  void watch_scrolls();
  void refresh();
  // Catches up, then sends what `how` says has settled.
  void settle(Settle how);

  ConsoleSetup setup_;
  int shown_row_;  // the terminal's cursor row as the sink last left it
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

}  // namespace console
