#include "console/console.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/cp437.hpp"
#include "console/terminal.hpp"

namespace console {
namespace {

constexpr std::chrono::milliseconds kCursorReplyLimit{400};
constexpr Size kUnknownTerminalSize{80, 24};
constexpr Size kPlainScreenSize{80, 25};

}  // namespace

ConsoleSetup open_user_console() {
  const Charset charset = charset_from_locale();
  if (sys::UniqueFd tty = open_controlling_terminal()) {
    const Size size = window_size(tty.get()).value_or(kUnknownTerminalSize);
    if (const auto cursor = query_cursor(tty.get(), kCursorReplyLimit)) {
      auto sink = make_terminal_sink(tty.get(), charset);
      return {Screen(size.width, size.height, *cursor), std::move(sink), std::move(tty)};
    }
  }
  return {Screen(kPlainScreenSize.width, kPlainScreenSize.height, {1, 1}),
          make_plain_sink(STDERR_FILENO, charset), sys::UniqueFd()};
}

Console::Console(ConsoleSetup setup) : setup_(std::move(setup)) {
  setup_.screen.on_scroll([this] { setup_.sink->before_scroll(setup_.screen); });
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
  for (int i = 0; i < length; ++i) setup_.screen.put(static_cast<unsigned char>(bytes[i]));
  refresh_if_due();
}

void Console::refresh_if_due() {
  const auto now = std::chrono::steady_clock::now();
  if (last_refresh_ && now - *last_refresh_ < kRefreshInterval) return;
  setup_.sink->refresh(setup_.screen);
  last_refresh_ = now;
}

void Console::flush() {
  setup_.sink->settle(setup_.screen, Settle::above_cursor);
  last_refresh_ = std::chrono::steady_clock::now();
}

void Console::finish() {
  setup_.sink->settle(setup_.screen, Settle::everything);
}

}  // namespace console
