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

// A screen model, where its contents go, and the terminal taken over for the run, if any.
struct ConsoleSetup {
  Screen screen;
  std::unique_ptr<Sink> sink;  // never used once the terminal sink's tty is gone
  std::unique_ptr<Tty> tty = nullptr;
};

// The user's terminal when there is one that answers where its cursor is; otherwise plain
// lines on standard error, as an 80 x 25 screen would finally show them, with a terminal that
// did not answer still held until the end.
ConsoleSetup open_user_console();

// Writes only into the screen model; the console alone decides when the terminal sees it:
// whole frames, at most one per refresh interval, and everything when the run flushes, ends
// or stops. A console that fails (no memory for its model or its output, a terminal that
// refuses a write) never costs the run its quote: it gives the terminal back and goes on in
// plain lines, or says nothing more.
class Console {
 public:
  explicit Console(ConsoleSetup setup);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // For a run that could not finish: an exception on its way out.
  ~Console() { finish(); }

  // Formats like printf and writes the bytes at the cursor, one by one, by the screen's rules.
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void gotoxy(int x, int y) { setup_.screen.gotoxy(x, y); }
  int wherey() const { return setup_.screen.cursor().y; }

  // The model holds a whole frame: sent now if the refresh interval has passed since the last
  // one, otherwise at the next end of a frame that is due, or by flush or finish.
  void end_frame();
  // Whether the refresh interval has passed since the last frame.
  bool frame_due() const;

  // Catches up, then sends everything above the cursor now: before standard output is used,
  // or before a long piece of work.
  void flush();
  // Catches up and sends every row: the run is over. Once only.
  void finish();

  // Acts on a stop, a continue or a resize noted since the last look. True when the terminal
  // really changed (size, or a cursor not where it was left, or the process stopped itself)
  // or the console fell back since the last look: the model is then taken afresh and rows
  // remembered from before no longer name rows on the screen.
  bool catch_up();

  const Screen& screen() const { return setup_.screen; }

 private:
  template <class Step>
  bool guarded(Step step);
  void fall_back() noexcept;
  bool catch_up_now();
  void send();
  void stop();
  // Catches up, then sends what `how` says has settled.
  void settle(Settle how);
  void note_sent();

  ConsoleSetup setup_;
  bool unsent_ = false;  // bytes written since the last frame
  bool finished_ = false;
  bool fell_back_ = false;  // since the last catch_up
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace console
