// The terminal as the user left it: terminals that report no size or answer slowly, keys
// typed ahead, and stops and resizes while the program draws.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kCtrlZ[] = "\x1a";  // the terminal sends SIGTSTP to its foreground for it

class Terminal : public EndToEnd {};

TEST_F(Terminal, UnknownSizeIsMeasuredAtTheFarCorner) {
  write_collection("Only quote\r\n");
  TerminalOptions options;
  options.height = 40;
  for (int i = 1; i < 30; ++i) options.prefill += "old " + std::to_string(i) + "\r\n";
  options.start_row = 30;
  const auto reported = run_in_terminal(dir_.path(), options);
  ::unlink(dir_.file("QUOTES.IDX").c_str());  // so that the second run builds as well
  options.report_size = false;
  const auto unknown = run_in_terminal(dir_.path(), options);
  // Fourteen rows from row 30 scroll the screen by four.
  const Strings expected =
      joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index...", "Quote# = 1 / 1",
                           "IdxPtr = 1", "Done!", "", "Quote# = 1 / 1", "IdxPtr = 1", ""});
  EXPECT_EQ(rows_from(reported, 26, 14), expected);
  EXPECT_EQ(unknown.rows, reported.rows);
  EXPECT_EQ(unknown.cursor, (Position{1, 40}));
  EXPECT_EQ(unknown.stdout_bytes, "Only quote\r\n");
  EXPECT_EQ(unknown.input_left, "");
  EXPECT_TRUE(unknown.settings_restored);
}

TEST_F(Terminal, ReplyWithinASecondGivesTheTerminalScreen) {
  // On a narrow screen the console's eager wrap tells the terminal screen from plain lines.
  TerminalOptions options;
  options.width = 14;
  options.height = 18;
  const auto prompt = run_in_terminal(dir_.path(), options);
  options.reply_delay = milliseconds(600);
  const auto slow = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(slow.rows, prompt.rows);
  EXPECT_EQ(slow.cursor, prompt.cursor);
  EXPECT_EQ(slow.input_left, "");
  EXPECT_TRUE(slow.settings_restored);
}

TEST_F(Terminal, NoReplyGivesPlainLinesAndLeavesTheKeysTypedAhead) {
  TerminalOptions options;
  options.answer_cursor_query = false;
  options.stdin_text = "ls -l\r";
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_TRUE(shows(result.rows, "QUOTES.BBS not found!"));
  EXPECT_EQ(result.input_line, "ls -l\n");
  EXPECT_EQ(result.input_left, "ls -l\n");
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(Terminal, KeysTypedAheadReachTheShellAsTyped) {
  TerminalOptions options;
  options.start_row = 3;
  options.stdin_text = "ls -l\r";  // before the start: the terminal echoes it
  options.reply_delay = milliseconds(700);
  // While the program waits with echo off; DEL erases the x once line editing is back.
  options.while_running = type_after(milliseconds(300), "echo hx\x7fi\r");
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(result.input_line, "ls -l\n");
  EXPECT_EQ(result.input_left, "ls -l\necho hi\n");
  EXPECT_LE(count_of(result.output, "ls -l"), 1u) << "echoed twice";
  // Echoed once, as if typed after the program ended: never in the middle of its drawing.
  EXPECT_EQ(count_of(result.output, "echo hx\b \bi"), 1u) << result.output;
  EXPECT_GT(result.output.find("echo"), result.output.rfind("not found!"));
  EXPECT_TRUE(shows(result.rows, kBox[1]));
  EXPECT_TRUE(result.settings_restored);
}

TEST_F(Terminal, StoppedWhileWaitingForTheReplyTheTerminalIsAsItWas) {
  TerminalOptions options;
  options.as_job = true;
  options.answer_cursor_query = false;
  options.start_row = 2;
  options.while_running = type_after(milliseconds(300), kCtrlZ);
  const auto result = run_in_terminal(dir_.path(), options);
  ASSERT_EQ(result.stops.size(), 1u);
  EXPECT_TRUE(result.stops[0].settings_as_at_start);
  EXPECT_TRUE(result.stops[0].raw_after_continuing) << "the wait did not go on";
  // ^Z where the terminal would have echoed it, then the shell's lines where it wrote them;
  // the plain lines follow.
  EXPECT_EQ(rows_from(result, 2, 10), joined(Strings{"^Z", "[1]+  Stopped", "$ fg"}, kBox,
                                             Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(result.input_left, "");
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(Terminal, StoppedWhileAReplyIsOnItsWayItLeavesTheShellNoReply) {
  for (const int presses : {1, 2}) {  // a second Ctrl-Z, impatient, waits as well
    TerminalOptions options;
    options.as_job = true;
    options.start_row = 2;
    options.reply_delay = milliseconds(400);  // a slow link
    options.stopped_for = milliseconds(600);  // the shell reads its terminal meanwhile
    const auto first = type_after(milliseconds(100), kCtrlZ);
    const auto second = type_after(milliseconds(200), presses == 2 ? kCtrlZ : "");
    options.while_running = [=](pid_t pid, int master) mutable {
      first(pid, master);
      second(pid, master);
    };
    const auto result = run_in_terminal(dir_.path(), options);
    ASSERT_EQ(result.stops.size(), 1u) << presses;
    EXPECT_EQ(std::string(result.stops[0].read()), "") << "the shell read a reply, " << presses;
    EXPECT_TRUE(result.stops[0].settings_as_at_start) << presses;
    // Asked again after the stop, below the shell's lines, and answered there.
    EXPECT_EQ(rows_from(result, 3, 9), joined(Strings{"[1]+  Stopped", "$ fg"}, kBox,
                                              Strings{"", "QUOTES.BBS not found!", ""}))
        << presses;
    EXPECT_EQ(result.input_left, "") << presses;
    EXPECT_TRUE(result.settings_restored) << presses;
    EXPECT_TRUE(result.exited_zero()) << presses;
  }
}

TEST_F(Terminal, ATerminalThatFailsGivesPlainLinesAndTheKeysBack) {
  ASSERT_EQ(::access(kStrace, X_OK), 0) << "strace is needed: scripts/deps test";
  write_collection("Only quote\r\n");
  TerminalOptions options;
  options.reply_delay = milliseconds(700);
  options.while_running = type_after(milliseconds(300), "echo hi\r");  // held for the shell
  // The cursor query goes out; every write to the terminal after it fails, as after a hang-up.
  const auto result = run_under_strace(
      dir_.path(), {"-P", "/dev/tty", "-e", "inject=write:error=EIO:when=2+"}, options);
  // The terminal's first frame was lost; the keys went back when it was let go, echoed there.
  EXPECT_EQ(rows_from(result, 1, 8), (Strings{"echo hi", "Quote# = 1 / 1", "IdxPtr = 1", "Done!",
                                              "", "Quote# = 1 / 1", "IdxPtr = 1", ""}));
  EXPECT_EQ(result.input_left, "echo hi\n");
  EXPECT_EQ(result.stdout_bytes, "Only quote\r\n");
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

// A build that lasts a second or two whatever the machine: every read of the collection is
// slowed down.
class SlowBuild : public Terminal {
 protected:
  static constexpr int kQuotes = 240000;

  void SetUp() override {
    ASSERT_EQ(::access(kStrace, X_OK), 0) << "strace is needed: scripts/deps test";
    write_collection(quotes_.bytes);
  }

  TerminalResult run_slowly(const TerminalOptions& options, milliseconds delay = milliseconds(50)) {
    return testing_support::run_slowly(dir_.path(), options, delay);
  }

  // From `first` on: the last status lines of the build, "Done!", the pick's lines, and the
  // cursor below them.
  void expect_end_of_build_at(const TerminalResult& result, int first) {
    ASSERT_GE(first, 1);
    ASSERT_LE(first + 6, static_cast<int>(result.rows.size()));
    const std::string count = std::to_string(kQuotes);
    EXPECT_EQ(rows_from(result, first, 4),
              (Strings{"Quote# = " + count + " / " + count,
                       "IdxPtr = " + std::to_string(quotes_.entries.back()), "Done!", ""}));
    const Strings pick = rows_from(result, first + 4, 3);
    EXPECT_TRUE(pick[0].starts_with("Quote# = ") && pick[0].ends_with(" / " + count)) << pick[0];
    EXPECT_TRUE(pick[1].starts_with("IdxPtr = ")) << pick[1];
    EXPECT_EQ(pick[2], "");
    EXPECT_EQ(result.cursor, (Position{1, first + 7}));
    EXPECT_TRUE(result.stdout_bytes.starts_with("quote ")) << result.stdout_bytes;
    EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")).size(), std::size_t{kQuotes} * 4);
  }

  const ShortQuotes quotes_{kQuotes};
};

TEST_F(SlowBuild, StoppedDuringABuildItGoesOnBelowTheShellsLines) {
  TerminalOptions options;
  options.as_job = true;
  options.while_running_on_screen = [typed = false](pid_t, int master,
                                                    EmulatedScreen& screen) mutable {
    if (typed || !shows(screen.rows(), "Creating index...")) return;
    typed = true;
    (void)::write(master, kCtrlZ, 1);
  };
  const auto result = run_slowly(options);
  ASSERT_EQ(result.stops.size(), 1u);
  EXPECT_TRUE(result.stops[0].settings_as_at_start);
  EXPECT_TRUE(result.stops[0].raw_after_continuing) << "echo not held off again";
  EXPECT_EQ(rows_from(result, 1, 7),
            joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index..."}));
  const int row = row_showing(result, "[1]+  Stopped");
  ASSERT_NE(row, 0) << "the shell's line was drawn over";
  EXPECT_EQ(result.rows[row], "$ fg");
  expect_end_of_build_at(result, row + 2);
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(SlowBuild, ReplyAfterTheWaitNeverReachesTheShell) {
  TerminalOptions options;
  options.reply_delay = milliseconds(1300);  // while the build, on plain lines, goes on
  options.stdin_text = "ls -l\r";
  const auto result = run_slowly(options);
  EXPECT_EQ(result.input_left, "ls -l\n");
  EXPECT_EQ(result.output.find("^["), std::string::npos) << "the reply was echoed";
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

bool shows_row_starting(const Strings& rows, const std::string& start) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.starts_with(start); });
}

// Types Ctrl-Z once, `delay` after a row that starts with `start` is first shown.
std::function<void(pid_t, int, EmulatedScreen&)> stop_after(std::string start, milliseconds delay) {
  return [start, delay, since = std::optional<Clock::time_point>(), typed = false](
             pid_t, int master, EmulatedScreen& screen) mutable {
    if (!since && shows_row_starting(screen.rows(), start)) since = Clock::now();
    if (typed || !since || Clock::now() - *since < delay) return;
    typed = true;
    (void)::write(master, kCtrlZ, 1);
  };
}

TEST_F(SlowBuild, StoppedInAStretchWithoutQuotesItStopsAtOnce) {
  // Forty reads without a quote start after the first quote.
  write_collection("the only quote\r\n\r\n" + std::string(std::size_t{10} << 20, '\0'));
  TerminalOptions options;
  options.as_job = true;
  const auto stop = stop_after("Creating index...", milliseconds(300));
  bool stopped_while_building = false;
  bool looked = false;
  options.while_running_on_screen = [&](pid_t pid, int master, EmulatedScreen& screen) {
    stop(pid, master, screen);
    if (looked || !shows(screen.rows(), "[1]+  Stopped")) return;
    looked = true;
    stopped_while_building = !std::filesystem::exists(dir_.file("QUOTES.IDX"));
  };
  const auto result = run_slowly(options);
  ASSERT_EQ(result.stops.size(), 1u);
  EXPECT_TRUE(stopped_while_building) << "the stop waited for the end of the build";
  const int row = row_showing(result, "[1]+  Stopped");
  ASSERT_NE(row, 0);
  EXPECT_EQ(rows_from(result, row + 1, 4),
            (Strings{"$ fg", "Quote# = 1 / 1", "IdxPtr = 1", "Done!"}));
  EXPECT_TRUE(result.exited_zero());
}

struct StopCase {
  const char* name;
  int start_row;
  std::vector<int> ignored_signals;  // by whoever started the program
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class Stopped : public SlowBuild, public ::testing::WithParamInterface<StopCase> {};

// Whatever the rows compare to after the stop: on the last row the shell's lines scroll the
// screen and leave the cursor where the program left it.
TEST_P(Stopped, WhileCountingTheShellsLinesStandApart) {
  TerminalOptions options;
  options.as_job = true;
  options.start_row = GetParam().start_row;
  for (int i = 1; i < options.start_row; ++i) {
    options.prefill += "old " + std::to_string(i) + "\r\n";
  }
  options.ignored_signals = GetParam().ignored_signals;
  options.while_running_on_screen = stop_after("Quote# = ", milliseconds(0));
  const auto result = run_slowly(options);
  ASSERT_EQ(result.stops.size(), 1u);
  // The tty echoes ^Z where the terminal's cursor stood: below the status lines.
  const int row = row_showing(result, "[1]+  Stopped");
  ASSERT_NE(row, 0) << ::testing::PrintToString(result.rows);
  ASSERT_GE(row, 4) << ::testing::PrintToString(result.rows);
  EXPECT_TRUE(rows_from(result, row - 3, 1)[0].starts_with("Quote# = "));
  EXPECT_TRUE(rows_from(result, row - 2, 1)[0].starts_with("IdxPtr = "));
  EXPECT_EQ(rows_from(result, row - 1, 2), (Strings{"^Z", "[1]+  Stopped"}));
  EXPECT_EQ(result.rows[row], "$ fg");
  expect_end_of_build_at(result, row + 2);
  EXPECT_TRUE(result.settings_restored);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, Stopped,
    ::testing::Values(StopCase{"FromTheTop", 1, {}}, StopCase{"OnTheLastRow", 25, {}},
                      StopCase{"ContinueIgnored", 1, {SIGCONT}},
                      StopCase{"ContinueAndResizeIgnoredOnTheLastRow", 25, {SIGCONT, SIGWINCH}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowBuild, StrayContinuesAndResizesLeaveTheStatusLinesInPlace) {
  TerminalOptions options;
  int sent = 0;
  auto last = Clock::now();
  options.while_running_on_screen = [&](pid_t pid, int, EmulatedScreen& screen) {
    // Six of each while the status lines are drawn, as a supervisor or a window manager might
    // send them, none with a change.
    if (sent == 12 || Clock::now() - last < milliseconds(40)) return;
    if (!shows_row_starting(screen.rows(), "Quote# = ")) return;
    last = Clock::now();
    ::kill(pid, sent++ % 2 == 0 ? SIGCONT : SIGWINCH);
  };
  const auto result = run_slowly(options, milliseconds(100));
  EXPECT_EQ(sent, 12);
  EXPECT_EQ(rows_from(result, 1, 7),
            joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index..."}));
  expect_end_of_build_at(result, 8);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(SlowBuild, KeysTypedDuringTheWaitComeBeforeThoseTypedLater) {
  TerminalOptions options;
  options.reply_delay = milliseconds(700);
  const auto typed_in_the_wait = type_after(milliseconds(300), "echo hi\r");
  options.while_running_on_screen = [typed_in_the_wait, typed = false](
                                        pid_t pid, int master, EmulatedScreen& screen) mutable {
    typed_in_the_wait(pid, master);
    if (typed || !shows(screen.rows(), "Creating index...")) return;
    typed = true;
    (void)::write(master, "ls\r", 3);
  };
  const auto result = run_slowly(options);
  EXPECT_EQ(result.input_left, "echo hi\nls\n");
  EXPECT_EQ(count_of(result.output, "echo hi"), 1u) << result.output;
  EXPECT_EQ(count_of(result.output, "ls"), 1u) << result.output;
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(SlowBuild, KeysTypedDuringTheBuildAreNeverDrawnOver) {
  TerminalOptions options;
  options.while_running_on_screen = [typed = false](pid_t, int master,
                                                    EmulatedScreen& screen) mutable {
    if (typed || !shows_row_starting(screen.rows(), "Quote# = ")) return;
    typed = true;
    (void)::write(master, "echo hx\x7fi\r", 10);
  };
  const auto result = run_slowly(options);
  const auto done = std::find(result.rows.begin(), result.rows.end(), "Done!");
  ASSERT_NE(done, result.rows.end()) << ::testing::PrintToString(result.rows);
  const int row = static_cast<int>(done - result.rows.begin()) + 1;
  // Echoed once the run is over, below its last line, and read by the shell as typed.
  EXPECT_EQ(rows_from(result, row + 4, 2), (Strings{"", "echo hi"}));
  EXPECT_EQ(result.input_left, "echo hi\n");
  EXPECT_EQ(count_of(result.output, "echo hx"), 1u) << result.output;
  EXPECT_GT(result.output.find("echo hx"), result.output.rfind("IdxPtr"));
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(SlowBuild, WhereControlKeysAreNotEchoedAStopShowsNoKey) {
  TerminalOptions options;
  options.as_job = true;
  options.local_modes_off = ECHOCTL;
  options.while_running_on_screen = stop_after("Quote# = ", milliseconds(0));
  const auto result = run_slowly(options);
  ASSERT_EQ(result.stops.size(), 1u);
  const int row = row_showing(result, "[1]+  Stopped");
  ASSERT_NE(row, 0) << ::testing::PrintToString(result.rows);
  EXPECT_EQ(rows_from(result, row - 1, 1)[0], "") << ::testing::PrintToString(result.rows);
  EXPECT_TRUE(rows_from(result, row - 2, 1)[0].starts_with("IdxPtr = "));
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

TEST_F(SlowBuild, AStopSentByAProcessShowsNoKey) {
  TerminalOptions options;
  options.as_job = true;
  options.while_running_on_screen = [sent = false](pid_t shell, int,
                                                   EmulatedScreen& screen) mutable {
    if (sent || !shows_row_starting(screen.rows(), "Quote# = ")) return;
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                           "/children");
    pid_t job = 0;
    if (!(children >> job)) return;
    sent = true;
    ::kill(job, SIGTSTP);
  };
  const auto result = run_slowly(options);
  ASSERT_EQ(result.stops.size(), 1u);
  const int row = row_showing(result, "[1]+  Stopped");
  ASSERT_NE(row, 0) << ::testing::PrintToString(result.rows);
  EXPECT_EQ(rows_from(result, row - 1, 1)[0], "") << ::testing::PrintToString(result.rows);
  EXPECT_TRUE(result.exited_zero());
}

struct ResizeCase {
  const char* name;
  int start_row;
  int width;
  int height;
  friend void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }
};

class Resized : public SlowBuild, public ::testing::WithParamInterface<ResizeCase> {};

// Every row is one the program or the screen before it could have shown, never a mix.
bool is_whole_line(const std::string& row) {
  static const std::regex line(
      "|old [0-9]+|QUOTES\\.IDX not found!|Creating index\\.\\.\\.|Done!|"
      "Quote# = [0-9]+ / [0-9]+|IdxPtr = [0-9]+");
  return std::regex_match(row, line) || std::find(kBox.begin(), kBox.end(), row) != kBox.end();
}

TEST_P(Resized, DuringABuildTheStatusLinesGoOnFromTheCursor) {
  const ResizeCase& size = GetParam();
  TerminalOptions options;
  for (int i = 1; i < size.start_row; ++i) options.prefill += "old " + std::to_string(i) + "\r\n";
  options.start_row = size.start_row;
  options.while_running_on_screen = [size, resized = false](pid_t, int master,
                                                            EmulatedScreen& screen) mutable {
    if (resized || !shows_row_starting(screen.rows(), "Quote#")) return;
    resized = true;
    resize_terminal(screen, master, size.width, size.height);
  };
  const auto result = run_slowly(options);
  ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(size.height));
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    EXPECT_TRUE(is_whole_line(result.rows[i])) << result.rows[i];
    // What was drawn but not yet shown when the window changed is shown all the same.
    if (result.rows[i].starts_with("Quote#") && i + 1 < result.rows.size()) {
      EXPECT_TRUE(result.rows[i + 1].starts_with("IdxPtr = ")) << result.rows[i + 1];
    }
  }
  expect_end_of_build_at(result, result.cursor.y - 7);
  EXPECT_TRUE(result.settings_restored);
}

INSTANTIATE_TEST_SUITE_P(Windows, Resized,
                         ::testing::Values(ResizeCase{"Shrunk", 1, 40, 10},
                                           ResizeCase{"Grown", 18, 100, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Burst {
  const char* name;
  std::vector<Position> sizes;  // width and height, one after another
  int attempts;
  // From the first status line, or else from the build's last count, which lands the burst
  // about its "Done!" and the pick that follows.
  bool at_the_end = false;
  friend void PrintTo(const Burst& b, std::ostream* os) { *os << b.name; }
};

class ResizedInABurst : public SlowBuild, public ::testing::WithParamInterface<Burst> {};

// Size changes 3 ms apart at a random moment of the build or of its end, as a drag of the
// window's corner makes them: whichever of them the program measured, it draws at the last,
// and the screen ends exact.
TEST_P(ResizedInABurst, TheScreenEndsExactAtTheLastSize) {
  const Burst& burst = GetParam();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  const std::string from =
      burst.at_the_end ? "Quote# = " + std::to_string(kQuotes) + " / " : "Quote# = ";
  for (int attempt = 1; attempt <= burst.attempts; ++attempt) {
    const milliseconds after(
        std::uniform_int_distribution<int>(0, burst.at_the_end ? 3 : 400)(random));
    ::unlink(dir_.file("QUOTES.IDX").c_str());
    TerminalOptions options;
    bool resized = false;
    options.while_running_on_screen = [&, since = std::optional<Clock::time_point>()](
                                          pid_t, int master, EmulatedScreen& screen) mutable {
      if (!since && shows_row_starting(screen.rows(), from)) since = Clock::now();
      if (resized || !since || Clock::now() - *since < after) return;
      resized = true;
      for (const Position& size : burst.sizes) {
        resize_terminal(screen, master, size.x, size.y);
        std::this_thread::sleep_for(milliseconds(3));
      }
    };
    const auto result = run_slowly(options);
    const std::string where = "attempt " + std::to_string(attempt) + " after " +
                              std::to_string(after.count()) + " ms, seed " + std::to_string(seed) +
                              ": " + ::testing::PrintToString(result.rows);
    ASSERT_TRUE(resized) << where;
    ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(burst.sizes.back().y)) << where;
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
      ASSERT_TRUE(is_whole_line(result.rows[i])) << where;
      if (result.rows[i].starts_with("Quote#") && i + 1 < result.rows.size()) {
        ASSERT_TRUE(result.rows[i + 1].starts_with("IdxPtr = ")) << where;
      }
    }
    expect_end_of_build_at(result, result.cursor.y - 7);
    ASSERT_FALSE(HasFailure()) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drags, ResizedInABurst,
    ::testing::Values(Burst{"Two", {{60, 20}, {100, 35}}, 4},
                      Burst{"Five", {{40, 10}, {90, 30}, {50, 12}, {120, 40}, {70, 22}}, 4},
                      // The drag that once left the layout of the first size with the cursor of
                      // the second: fifty times in all.
                      Burst{"ShrunkThenGrownA", {{40, 10}, {80, 30}}, 10},
                      Burst{"ShrunkThenGrownB", {{40, 10}, {80, 30}}, 10},
                      Burst{"ShrunkThenGrownC", {{40, 10}, {80, 30}}, 10},
                      Burst{"ShrunkThenGrownD", {{40, 10}, {80, 30}}, 10},
                      Burst{"ShrunkThenGrownE", {{40, 10}, {80, 30}}, 10},
                      // The last size once came after the build's last line and before the
                      // pick's, which then stood where the cursor had been before it.
                      Burst{"ShrunkThenGrownAtTheEnd", {{40, 10}, {80, 30}}, 10, true},
                      Burst{"GrownThenShrunkAtTheEnd", {{100, 35}, {60, 20}}, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
