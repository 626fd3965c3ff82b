// Console output: text drawn on the user's screen, never through standard output.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "console/screen.hpp"
#include "console/sinks.hpp"
#include "sys/io.hpp"

namespace console {

// How often at most the terminal is brought up to date while output goes on: often enough
// for the eye, rarely enough that drawing costs a long build nothing.
inline constexpr std::chrono::milliseconds kRefreshInterval{40};

// A screen model, where its contents go, and the terminal they go to (if we opened one).
struct ConsoleSetup {
  Screen screen;
  std::unique_ptr<Sink> sink;
  sys::UniqueFd terminal;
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
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void gotoxy(int x, int y) { setup_.screen.gotoxy(x, y); }
  int wherey() const { return setup_.screen.cursor().y; }

  // Sends everything above the cursor now: before standard output is used, or before a long
  // piece of work. Between such points the terminal is updated a few dozen times a second.
  void flush();
  // Sends every row: the run is over. Called by the destructor as well.
  void finish();

  const Screen& screen() const { return setup_.screen; }

 private:
  void refresh_if_due();

  ConsoleSetup setup_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

}  // namespace console
