#include "console/console.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "console/cp437.hpp"
#include "console/terminal.hpp"
#include "sys/job_control.hpp"

namespace console {
namespace {

constexpr Size kPlainScreenSize{80, 25};

Screen screen_of(const Layout& layout) {
  return {layout.size.width, layout.size.height, layout.cursor};
}

ConsoleSetup plain_lines(Charset charset, std::unique_ptr<Tty> tty = {}) {
  return {Screen(kPlainScreenSize.width, kPlainScreenSize.height, {1, 1}),
          make_plain_sink(STDERR_FILENO, charset), std::move(tty)};
}

ConsoleSetup user_console(Charset charset) {
  sys::UniqueFd terminal = open_controlling_terminal();
  if (!terminal) return plain_lines(charset);
  auto tty = std::make_unique<Tty>(std::move(terminal));
  if (!tty->taken()) return plain_lines(charset);
  sys::ScreenChange change;
  if (const auto layout = tty->measure(change)) {
    auto sink = make_terminal_sink(*tty, charset, layout->cursor);
    return {screen_of(*layout), std::move(sink), std::move(tty)};
  }
  return plain_lines(charset, std::move(tty));
}

}  // namespace

ConsoleSetup open_user_console() {
  const Charset charset = charset_from_locale();
  try {
    return user_console(charset);
  } catch (const std::exception&) {
    return plain_lines(charset);
  }
}

Console::Console(ConsoleSetup setup) : setup_(std::move(setup)) {}

// Every step that draws or allocates goes through here. True when it went well.
template <class Step>
bool Console::guarded(Step step) {
  if (!setup_.sink) return true;
  try {
    step();
    return true;
  } catch (const std::exception&) {
    fall_back();
    return false;
  }
}

void Console::fall_back() noexcept {
  fell_back_ = true;
  setup_.sink.reset();
  setup_.tty.reset();  // the terminal as it was found, with its keys
  try {
    setup_ = plain_lines(charset_from_locale());
  } catch (const std::exception&) {
    // Silent, the sink gone already: the quote still goes out.
  }
}

bool Console::catch_up() {
  bool changed = false;
  guarded([&] { changed = catch_up_now(); });
  // A console that had to fall back, here or since the last look, starts afresh as well.
  return std::exchange(fell_back_, false) || changed;
}

bool Console::catch_up_now() {
  if (sys::stop_requested()) {
    send();  // shown before the shell writes below it
    stop();
  }
  sys::ScreenChange change = sys::take_screen_change();
  if (!change) return false;
  const auto measured = setup_.sink->measure_again(setup_.screen, change);
  if (!measured) return false;
  const Layout& now = measured->now;
  const Size model{setup_.screen.width(), setup_.screen.height()};
  // A continue that followed no stop of ours, or a resize to the same size. After a stop of
  // ours the shell wrote its lines, and on the last row they leave the cursor where it was.
  if (!change.stopped && now.size == model && now.cursor == measured->left_at) return false;
  Screen fresh = screen_of(now);
  // After a stop everything was shown, and the shell has written below it since.
  if (!change.continued) fresh.take_unshown(setup_.screen, now.cursor.y - measured->left_at.y);
  setup_.screen = std::move(fresh);
  unsent_ = true;
  last_sent_.reset();
  return true;
}

void Console::stop() {
  if (setup_.tty) return setup_.tty->stop();
  sys::stop_now();
}

void Console::cprintf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char* bytes = text;
  std::vector<char> long_text;
  if (length >= static_cast<int>(sizeof text)) {
    long_text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(long_text.data(), long_text.size(), format, again);
    bytes = long_text.data();
  }
  va_end(again);
  guarded([&] {
    for (int i = 0; i < length; ++i) setup_.screen.put(static_cast<unsigned char>(bytes[i]));
  });
  unsent_ = unsent_ || length > 0;
}

bool Console::frame_due() const {
  return !last_sent_ || std::chrono::steady_clock::now() - *last_sent_ >= kRefreshInterval;
}

void Console::end_frame() {
  if (unsent_ && frame_due()) guarded([this] { send(); });
}

void Console::send() {
  setup_.sink->refresh(setup_.screen);
  note_sent();
}

void Console::note_sent() {
  unsent_ = false;
  last_sent_ = std::chrono::steady_clock::now();
}

void Console::settle(Settle how) {
  catch_up();
  guarded([&] {
    setup_.sink->settle(setup_.screen, how);
    note_sent();
  });
}

void Console::flush() {
  settle(Settle::above_cursor);
}

void Console::finish() {
  if (finished_) return;
  finished_ = true;
  settle(Settle::everything);
  if (setup_.tty) setup_.tty->release();
}

}  // namespace console
