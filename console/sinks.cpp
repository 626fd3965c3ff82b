#include "console/sinks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "sys/io.hpp"
#include "sys/job_control.hpp"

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
  TerminalSink(sys::UniqueFd terminal, Charset charset, TypeAhead typed)
      : terminal_(std::move(terminal)), charset_(charset), typed_(std::move(typed)) {}
  TerminalSink(const TerminalSink&) = delete;
  TerminalSink& operator=(const TerminalSink&) = delete;
  ~TerminalSink() override { typed_.give_back(terminal_.get()); }

  // The rows scrolled away live on only in what is gathered here, sent with the frame.
  void before_scroll(Screen& screen) override {
    render_unshown(screen);
    if (terminal_cursor_.y != screen.height()) move_to({1, screen.height()});
    out_ += '\n';
    terminal_cursor_ = kUnknownCursor;  // with or without a CR added by the tty
  }

  void refresh(Screen& screen) override {
    render_unshown(screen);
    if (out_.empty() && left_at_ == screen.cursor()) return;  // nothing new to show
    if (terminal_cursor_ != screen.cursor()) move_to(screen.cursor());
    send_out();
    left_at_ = screen.cursor();
    // Keys typed meanwhile echo where the cursor stands: the next frame places it first.
    terminal_cursor_ = kUnknownCursor;
  }

  void settle(Screen& screen, Settle) override { refresh(screen); }

  void close() override { job_control_.end(); }

  std::optional<Layout> measure_again() override {
    // Rows scrolled away since the last frame, before the terminal is asked where it is.
    send_out();
    terminal_cursor_ = left_at_ = kUnknownCursor;
    return measure_terminal(terminal_.get(), kCursorReplyLimit, typed_);
  }

 private:
  // A terminal that fails (EIO, a hang-up) can show nothing more: the console falls back.
  void send_out() {
    if (!send(terminal_.get(), out_)) {
      throw std::system_error(errno, std::generic_category(), "writing to the terminal");
    }
  }

  void move_to(Cursor to) {
    char sequence[32];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", to.y, to.x);
    out_.append(sequence, static_cast<std::size_t>(n));
    terminal_cursor_ = to;
  }

  void render_unshown(Screen& screen) {
    for (const int y : screen.unshown_rows()) {
      const int length = screen.row_length(y);
      for (int x = 1; x <= length; ++x) {
        if (!screen.unshown(x, y)) continue;
        if (terminal_cursor_ != Cursor{x, y}) move_to({x, y});
        out_ += glyph(screen.byte_at(x, y), charset_);
        // After the last column the terminal's cursor is in its pending-wrap state.
        terminal_cursor_ = x < screen.width() ? Cursor{x + 1, y} : kUnknownCursor;
      }
      screen.mark_shown(y);
    }
  }

  sys::UniqueFd terminal_;
  Charset charset_;
  sys::JobControl job_control_;
  TypeAhead typed_;
  Cursor terminal_cursor_ = kUnknownCursor;
  Cursor left_at_ = kUnknownCursor;  // where the last frame put the cursor
  std::string out_;
};

class PlainSink final : public Sink {
 public:
  PlainSink(int fd, Charset charset, sys::UniqueFd unanswered_terminal, TypeAhead typed)
      : fd_(fd),
        charset_(charset),
        unanswered_terminal_(std::move(unanswered_terminal)),
        typed_(std::move(typed)) {}
  PlainSink(const PlainSink&) = delete;
  PlainSink& operator=(const PlainSink&) = delete;
  ~PlainSink() override {
    if (unanswered_terminal_) typed_.give_back(unanswered_terminal_.get());
  }

  void before_scroll(Screen& screen) override {
    if (written_rows_ == 0) {
      append_row(screen, 1);
    } else {
      --written_rows_;
    }
  }

  void refresh(Screen&) override {}

  void settle(Screen& screen, Settle how) override {
    int last = screen.cursor().y - 1;
    if (how == Settle::everything) last = std::max(last, last_written_row(screen));
    for (int y = written_rows_ + 1; y <= last; ++y) append_row(screen, y);
    written_rows_ = std::max(written_rows_, last);
    (void)send(fd_, out_);  // nowhere left to show a failure
  }

 private:
  // Nothing is marked shown here, so every row written is held until it scrolls away.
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
  sys::UniqueFd unanswered_terminal_;
  TypeAhead typed_;
  int written_rows_ = 0;  // rows 1..written_rows_ have gone out already
  std::string out_;
};

}  // namespace

std::unique_ptr<Sink> make_terminal_sink(sys::UniqueFd terminal, Charset charset, TypeAhead typed) {
  return std::make_unique<TerminalSink>(std::move(terminal), charset, std::move(typed));
}

std::unique_ptr<Sink> make_plain_sink(int fd, Charset charset, sys::UniqueFd unanswered_terminal,
                                      TypeAhead typed) {
  return std::make_unique<PlainSink>(fd, charset, std::move(unanswered_terminal), std::move(typed));
}

}  // namespace console
