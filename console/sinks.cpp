#include "console/sinks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "sys/io.hpp"

namespace console {
namespace {

constexpr Cursor kUnknownCursor{0, 0};

// Writes out what a sink has gathered, and empties it; false when the descriptor failed.
bool send(int fd, std::string& out) {
  const bool sent = out.empty() || sys::write_all(fd, out);
  out.clear();
  return sent;
}

class TerminalSink final : public Sink {
 public:
  TerminalSink(Tty& tty, Charset charset, Cursor start)
      : tty_(tty), charset_(charset), left_at_(start) {}

  void refresh(Screen& screen) override {
    render_up_to(screen, screen.height());
    if (out_.empty() && left_at_ == screen.cursor()) return;  // nothing new to show
    if (terminal_cursor_ != screen.cursor()) move_to(screen.cursor());
    send_out();
    left_at_ = screen.cursor();
    // Others may write to the terminal between frames: the next one places the cursor first.
    terminal_cursor_ = kUnknownCursor;
  }

  void settle(Screen& screen, Settle) override { refresh(screen); }

  std::optional<Remeasured> measure_again(Screen& screen, sys::ScreenChange& change) override {
    render_up_to(screen, 0);  // the rows scrolled away
    send_out();
    const Cursor before = left_at_;
    const auto now = tty_.measure(change);
    if (!now) return {};
    terminal_cursor_ = left_at_ = now->cursor;
    return Remeasured{*now, before};
  }

 private:
  // A terminal that fails (EIO, a hang-up) can show nothing more: the console falls back.
  void send_out() {
    if (!send(tty_.fd(), out_)) {
      throw std::system_error(errno, std::generic_category(), "writing to the terminal");
    }
  }

  void move_to(Cursor to) {
    char sequence[32];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", to.y, to.x);
    out_.append(sequence, static_cast<std::size_t>(n));
    terminal_cursor_ = to;
  }

  // The unshown rows down to row `last`, each drawn where its line stands on the terminal
  // before the scrolls not yet sent, after those that bring it onto the terminal; then the
  // rest of the scrolls. The terminal then shows those rows where the model has them.
  void render_up_to(Screen& screen, int last) {
    int pending = screen.unshown_scrolls();
    for (const int y : screen.unshown_rows()) {
      if (y > last) break;
      for (; y + pending > screen.height(); --pending) scroll(screen);
      render_row(screen, y, y + pending);
    }
    for (; pending > 0; --pending) scroll(screen);
    screen.mark_scrolls_shown();
  }

  void scroll(const Screen& screen) {
    if (terminal_cursor_.y != screen.height()) move_to({1, screen.height()});
    out_ += "\r\n";
    terminal_cursor_ = {1, screen.height()};
    left_at_ = terminal_cursor_;
  }

  // Row `y`'s cells not yet shown, drawn on the terminal's row `on`.
  void render_row(Screen& screen, int y, int on) {
    const int length = screen.row_length(y);
    for (int x = 1; x <= length; ++x) {
      if (!screen.unshown(x, y)) continue;
      if (terminal_cursor_ != Cursor{x, on}) move_to({x, on});
      out_ += glyph(screen.byte_at(x, y), charset_);
      // After the last column the terminal's cursor is in its pending-wrap state.
      terminal_cursor_ = x < screen.width() ? Cursor{x + 1, on} : kUnknownCursor;
    }
    screen.mark_shown(y);
  }

  Tty& tty_;
  Charset charset_;
  Cursor terminal_cursor_ = kUnknownCursor;
  Cursor left_at_;  // where the last output put the cursor
  std::string out_;
};

class PlainSink final : public Sink {
 public:
  PlainSink(int fd, Charset charset) : fd_(fd), charset_(charset) {}

  void refresh(Screen&) override {}

  void settle(Screen& screen, Settle how) override {
    int last = screen.cursor().y - 1;
    if (how == Settle::everything) last = std::max(last, last_written_row(screen));
    // Rows that scrolled away since are final, and once written no longer held; the rest are
    // held while they are on the screen.
    const int written = written_rows_ - screen.unshown_scrolls();
    for (int y = written + 1; y <= last; ++y) append_row(screen, y);
    for (const int y : screen.unshown_rows()) {
      if (y <= 0) screen.mark_shown(y);
    }
    written_rows_ = std::max(written, last);
    screen.mark_scrolls_shown();
    (void)send(fd_, out_);  // nowhere left to show a failure
  }

 private:
  // Nothing on the screen is marked shown here, so every row written is held.
  static int last_written_row(const Screen& screen) {
    const std::vector<int> rows = screen.unshown_rows();
    return rows.empty() ? 0 : rows.back();
  }

  void append_row(const Screen& screen, int y) {
    int end = screen.row_length(y);
    while (end >= 1 && screen.byte_at(end, y) == ' ') --end;
    for (int x = 1; x <= end; ++x) out_ += glyph(screen.byte_at(x, y), charset_);
    out_ += '\n';
  }

  int fd_;
  Charset charset_;
  int written_rows_ = 0;  // rows 1..written_rows_ have gone out already
  std::string out_;
};

}  // namespace

std::unique_ptr<Sink> make_terminal_sink(Tty& tty, Charset charset, Cursor start) {
  return std::make_unique<TerminalSink>(tty, charset, start);
}

std::unique_ptr<Sink> make_plain_sink(int fd, Charset charset) {
  return std::make_unique<PlainSink>(fd, charset);
}

}  // namespace console
