/*
 * Runs a Console on its sinks and looks at what comes out. Output of the terminal sink goes
 * through a pipe into an emulator, whose rows and cursor must agree with the console's own model,
 * while output of the plain sink is compared as text. Two sinks defined here, one that reports a
 * layout set by the test and one that throws, show how the console catches up after a signal and
 * how it goes on after a failure. The tests that raise signals keep a JobControl alive throughout.
 */
#include "console/sinks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "sys/job_control.hpp"
#include "vterm_screen.hpp"

namespace {

using console::Charset;
using console::Console;
using console::ConsoleSetup;
using console::Cursor;
using console::Screen;
using testing_support::EmulatedScreen;
using testing_support::Position;
using Rows = std::vector<std::string>;

// A pipe whose read end collects everything a sink writes.
class Capture {
 public:
  Capture() {
    // Nothing reads while a sink writes, so the pipe is enlarged to hold a whole test's output.
    // Both ends are non-blocking: the write end stays open here, so a blocking read on the emptied
    // pipe would wait forever.
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Capture() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string take() {
    std::string bytes;
    char chunk[4096];
    // Ends when the pipe is empty and read returns -1. What was taken is gone from the pipe, so
    // the next take() gives only what was written since.
    ssize_t n;
    while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
    return bytes;
  }

 private:
  int fds_[2];
};

// The emulator starts with `prefill` on its screen and its cursor at `start`, like a shell.
struct TerminalFixture {
  TerminalFixture(int width, int height, Cursor start, const std::string& prefill = "")
      : emulator(width, height),
        con(ConsoleSetup{Screen(width, height, start),
                         console::make_terminal_sink(tty, Charset::utf8, start)}) {
    emulator.feed(prefill);
    // The escape sequence takes the row before the column, both counted from 1. It is needed
    // because the prefill leaves the emulator's cursor wherever its text ended.
    emulator.feed("\x1b[" + std::to_string(start.y) + ";" + std::to_string(start.x) + "H");
  }
  void show() {
    con.flush();
    emulator.feed(capture.take());
  }
  void expect_cursor_agrees() {
    const Cursor model = con.screen().cursor();
    EXPECT_EQ(emulator.cursor(), (Position{model.x, model.y}));
  }

  // The order matters: tty duplicates the descriptor of capture, and con gets a sink made from
  // tty. Being last, con is also destroyed first, while the pipe is still open.
  Capture capture;
  console::Tty tty{sys::UniqueFd(::dup(capture.fd()))};  // a pipe: written to, never measured
  EmulatedScreen emulator;
  Console con;
};

// Terminals commonly wait at the last column until another character comes, while the model wraps
// at once, so the sink has to make up for the difference. Here the full last row and the final CR
// LF scroll once each, which takes the digits from row 3 to row 1 and "prompt" off the screen.
TEST(TerminalSink, FullWidthLinesWrapAndScrollAsTheModelDoes) {
  TerminalFixture t(10, 4, {1, 3}, "prompt\r\n");
  t.con.cprintf("0123456789");  // fills row 3: the model wraps at once
  t.con.cprintf("abcdefghij");  // fills the last row: the model scrolls at once
  t.con.cprintf("k\r\n");
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"0123456789", "abcdefghij", "k", ""}));
  EXPECT_EQ(t.emulator.cursor(), (Position{1, 4}));
  t.expect_cursor_agrees();
}

TEST(TerminalSink, CrLfOnTheLastRowScrollsTheScreen) {
  TerminalFixture t(20, 3, {1, 3}, "one\r\ntwo\r\n");
  t.con.cprintf("three\r\nfour\r\n");
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"three", "four", ""}));
  t.expect_cursor_agrees();
}

TEST(TerminalSink, BareLineFeedKeepsTheColumn) {
  TerminalFixture t(20, 5, {1, 1});
  t.con.cprintf("ab\ncd\r\n");
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"ab", "  cd", "", "", ""}));
  t.expect_cursor_agrees();
}

TEST(TerminalSink, CellsNotWrittenKeepWhatTheTerminalShowed) {
  // Only columns 1, 2 and 9 of row 2 are written. The other letters exist on the emulator alone,
  // so a sink that sent whole rows would blank them.
  TerminalFixture t(20, 5, {1, 2}, "\r\nhello world");
  t.con.cprintf("HI");
  t.con.gotoxy(9, 2);
  t.con.cprintf("X");
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"", "HIllo woXld", "", "", ""}));
  t.expect_cursor_agrees();
}

TEST(TerminalSink, RewritesInPlaceEndWithTheLastText) {
  TerminalFixture t(40, 6, {1, 5});
  t.con.cprintf("Creating\r\n");
  for (int i = 1; i <= 500; ++i) {
    // The first pass writes below "Creating" and scrolls twice, leaving the cursor on row 6. From
    // then on two rows up is row 4, where the pair is written over in place. Its numbers never get
    // shorter, so nothing of an older text is left over.
    if (i > 1) t.con.gotoxy(1, t.con.wherey() - 2);
    t.con.cprintf("Quote# = %i / %i\r\n", i, i);
    t.con.cprintf("IdxPtr = %ld\r\n", 10L * i);
  }
  t.show();
  EXPECT_EQ(t.emulator.rows(),
            (Rows{"", "", "Creating", "Quote# = 500 / 500", "IdxPtr = 5000", ""}));
  EXPECT_EQ(t.emulator.cursor(), (Position{1, 6}));
  t.expect_cursor_agrees();
}

TEST(TerminalSink, SendsNothingWhenNothingChanged) {
  TerminalFixture t(20, 5, {3, 3});
  t.con.cprintf("x");
  t.show();
  t.con.flush();
  t.con.finish();
  EXPECT_EQ(t.capture.take(), "");
}

TEST(TerminalSink, ARedrawPlacesTheCursorFirst) {
  TerminalFixture t(20, 5, {1, 1});
  t.con.cprintf("Quote# = 1 / 1\r\n");
  t.show();
  t.emulator.feed("^Z");  // the tty's echo, where the terminal's cursor stood
  // The echo moved the terminal's cursor to column 3 without the model knowing. Text sent without
  // placing the cursor first would start behind the "^Z" and not cover it.
  t.con.cprintf("IdxPtr = 1\r\n");
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"Quote# = 1 / 1", "IdxPtr = 1", "", "", ""}));
  t.expect_cursor_agrees();
}

TEST(Console, OnlyWholeFramesGoOutAtMostOncePerInterval) {
  TerminalFixture t(20, 5, {1, 1});
  t.con.cprintf("Quote# = 1 / 1\r\n");
  EXPECT_EQ(t.capture.take(), "") << "half a frame";
  EXPECT_TRUE(t.con.frame_due());
  t.con.cprintf("IdxPtr = 1\r\n");
  t.con.end_frame();
  t.emulator.feed(t.capture.take());
  EXPECT_EQ(t.emulator.rows(), (Rows{"Quote# = 1 / 1", "IdxPtr = 1", "", "", ""}));
  t.expect_cursor_agrees();

  t.con.gotoxy(1, 1);
  t.con.cprintf("Quote# = 2 / 2\r\nIdxPtr = 9\r\n");
  EXPECT_FALSE(t.con.frame_due());
  t.con.end_frame();
  EXPECT_EQ(t.capture.take(), "") << "within the refresh interval";
  // A flush does not wait for the interval, so the frame that end_frame held back goes out now.
  t.show();
  EXPECT_EQ(t.emulator.rows(), (Rows{"Quote# = 2 / 2", "IdxPtr = 9", "", "", ""}));
}

// A terminal that shows every frame at once and, measured again, reports the size and cursor
// the test sets.
class MeasuredSink final : public console::Sink {
 public:
  explicit MeasuredSink(console::Layout& reported) : reported_(reported) {}
  void refresh(Screen& screen) override {
    for (const int y : screen.unshown_rows()) screen.mark_shown(y);
    screen.mark_scrolls_shown();
    left_at_ = screen.cursor();
  }
  void settle(Screen& screen, console::Settle) override { refresh(screen); }
  std::optional<console::Remeasured> measure_again(Screen&, sys::ScreenChange&) override {
    // Hands over where the last frame left the cursor and keeps the newly reported place for next
    // time, so that a second measurement is compared with the first and not with the old frame.
    return console::Remeasured{reported_, std::exchange(left_at_, reported_.cursor)};
  }

 private:
  // A reference, so that a test can change the layout after the console has taken over the sink.
  console::Layout& reported_;
  Cursor left_at_;
};

TEST(Console, CatchesUpOnlyWhenTheTerminalChanged) {
  const sys::JobControl job_control;
  console::Layout reported{{20, 5}, {1, 3}};
  Console con(ConsoleSetup{Screen(20, 5, {1, 1}), std::make_unique<MeasuredSink>(reported)});
  con.cprintf("Quote# = 1 / 1\r\nIdxPtr = 1\r\n");
  con.flush();
  struct Case {
    int signo;
    console::Layout layout;
    bool changed;
  };
  // The cases build on each other. The third moves the cursor to row 5 and the fourth keeps it
  // there, so only the new width can make the fourth a change.
  for (const Case& c :
       {Case{SIGCONT, {{20, 5}, {1, 3}}, false}, Case{SIGWINCH, {{20, 5}, {1, 3}}, false},
        Case{SIGCONT, {{20, 5}, {1, 5}}, true},      // the shell wrote lines
        Case{SIGWINCH, {{30, 5}, {1, 5}}, true}}) {  // a new size
    reported = c.layout;
    ::raise(c.signo);
    EXPECT_EQ(con.catch_up(), c.changed) << c.signo << " to row " << c.layout.cursor.y;
  }
  EXPECT_EQ(con.screen().width(), 30);
  EXPECT_FALSE(con.catch_up()) << "nothing noted";
}

// Stops at the row's length, so the text can be compared without padding it to the screen's width.
std::string row_of(const Screen& screen, int y) {
  std::string text;
  for (int x = 1; x <= screen.row_length(y); ++x) text += static_cast<char>(screen.byte_at(x, y));
  return text;
}

TEST(Console, WhatWasNotShownMovesWithTheResizedTerminal) {
  const sys::JobControl job_control;
  console::Layout reported{{20, 6}, {1, 1}};
  Console con(ConsoleSetup{Screen(20, 6, {1, 3}), std::make_unique<MeasuredSink>(reported)});
  con.cprintf("shown\r\n");
  con.flush();  // the terminal's cursor on row 4
  con.cprintf("drawn\r\n");
  struct Case {
    const char* name;
    console::Layout layout;
    int row;  // where "drawn" now stands
  };
  // The terminal pushed its rows up by two when it shrank, then down by one when it grew.
  for (const Case& c :
       {Case{"shrunk", {{20, 4}, {1, 2}}, 2}, Case{"grown", {{20, 7}, {1, 3}}, 3}}) {
    // The shift is the reported cursor row less the row where the terminal's cursor was left: 2 -
    // 4 = -2 takes "drawn" from row 4 to row 2, then 3 - 2 = 1 takes it to row 3.
    reported = c.layout;
    ::raise(SIGWINCH);
    ASSERT_TRUE(con.catch_up()) << c.name;
    EXPECT_EQ(row_of(con.screen(), c.row), "drawn") << c.name;
    EXPECT_EQ(con.screen().cursor(), (Cursor{1, c.row + 1})) << c.name;
    EXPECT_EQ(con.screen().unshown_rows(), (std::vector<int>{c.row}))
        << "only the unshown, " << c.name;
  }
}

// A sink that runs out of memory whenever it is to send, and says when it is let go.
class FailingSink final : public console::Sink {
 public:
  explicit FailingSink(bool& released) : released_(released) {}
  FailingSink(const FailingSink&) = delete;
  FailingSink& operator=(const FailingSink&) = delete;
  // Tells the test when the console drops the sink, so the flag has to outlive the console.
  ~FailingSink() override { released_ = true; }
  void refresh(Screen&) override { throw std::bad_alloc(); }
  void settle(Screen&, console::Settle) override { throw std::bad_alloc(); }
  std::optional<console::Remeasured> measure_again(Screen&, sys::ScreenChange&) override {
    throw std::bad_alloc();
  }

 private:
  bool& released_;
};

// Standard error goes into a pipe while this lives.
class StandardErrorCapture {
 public:
  // Keeps a duplicate of the real standard error, which the destructor puts back. By the time the
  // body runs, capture_ has made its pipe.
  StandardErrorCapture() : saved_(::dup(STDERR_FILENO)) { ::dup2(capture_.fd(), STDERR_FILENO); }
  ~StandardErrorCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string take() { return capture_.take(); }

 private:
  Capture capture_;
  int saved_;
};

TEST(Console, AConsoleThatFailsGoesOnInPlainLines) {
  const sys::JobControl job_control;
  struct Case {
    const char* failing_step;
    std::function<void(Console&)> step;
  };
  // A resize fails when it is caught up with, which the check below does.
  for (const Case& c : {Case{"a frame", [](Console& con) { con.end_frame(); }},
                        Case{"a measurement", [](Console&) { ::raise(SIGWINCH); }},
                        Case{"a flush", [](Console& con) { con.flush(); }}}) {
    StandardErrorCapture errors;
    {
      bool released = false;
      Console con(ConsoleSetup{Screen(20, 2, {1, 1}), std::make_unique<FailingSink>(released)});
      // Drawn before the failure, this text goes with the old model: the captured output at the
      // end holds only the line printed after catch_up().
      con.cprintf("lost\r\n");
      EXPECT_NO_THROW(c.step(con)) << c.failing_step;
      EXPECT_TRUE(con.catch_up()) << "the model is taken afresh after " << c.failing_step;
      // The terminal is given back at once, not when the run ends.
      EXPECT_TRUE(released) << c.failing_step;
      con.cprintf("Quote# = 1 / 1\r\n");
      EXPECT_NO_THROW(con.finish()) << c.failing_step;
    }
    EXPECT_EQ(errors.take(), "Quote# = 1 / 1\n") << c.failing_step;
  }
}

struct PlainFixture {
  explicit PlainFixture(Charset charset = Charset::utf8)
      : con(ConsoleSetup{Screen(80, 25, {1, 1}), console::make_plain_sink(capture.fd(), charset)}) {
  }
  // Declared before con, whose sink is given this pipe's descriptor.
  Capture capture;
  Console con;
};

TEST(PlainSink, WritesRowsOnceTheyAreAboveTheCursor) {
  PlainFixture p;
  p.con.cprintf("Creating index...\r\n");
  for (int i = 1; i <= 300; ++i) {
    // Row 0 is off the screen, so the first gotoxy is ignored and the pair starts on row 2. Later
    // passes go back two rows from row 4 and write over it.
    p.con.gotoxy(1, i == 1 ? 0 : p.con.wherey() - 2);
    p.con.cprintf("Quote# = %i / %i\r\n", i, i);
    p.con.cprintf("IdxPtr = %ld\r\n", 7L * i);
  }
  // The second line feed leaves row 5 empty above the cursor, so it is written as an empty line.
  // The cursor's own row 6 is empty too, and finish() adds nothing for it.
  p.con.cprintf("Done!\r\n\n");
  p.con.flush();
  EXPECT_EQ(p.capture.take(), "Creating index...\nQuote# = 300 / 300\nIdxPtr = 2100\nDone!\n\n");
  p.con.finish();
  EXPECT_EQ(p.capture.take(), "");
}

TEST(PlainSink, RowsScrolledAwayAreWrittenInOrder) {
  PlainFixture p;
  std::string expected;
  // Sixty lines on 25 rows scroll 36 times. No flush comes in between, so finish() must still
  // deliver the rows that left the screen, ahead of those on it.
  for (int i = 1; i <= 60; ++i) {
    p.con.cprintf("line %i\r\n", i);
    expected += "line " + std::to_string(i) + "\n";
  }
  p.con.finish();
  EXPECT_EQ(p.capture.take(), expected);
}

TEST(PlainSink, FinishWritesAnUnfinishedRowAndDropsTrailingBlanks) {
  PlainFixture p(Charset::ascii);
  // In the ASCII charset these three bytes come out as "+=+", and the three spaces after them are
  // dropped.
  p.con.cprintf("%c%c%c   \r\n", 201, 205, 187);
  p.con.cprintf("tail");
  // The cursor is still on the row of "tail", which may yet change, so a flush holds it back. Only
  // finish() writes it, with a line feed added.
  p.con.flush();
  EXPECT_EQ(p.capture.take(), "+=+\n");
  p.con.finish();
  EXPECT_EQ(p.capture.take(), "tail\n");
}

}  // namespace
