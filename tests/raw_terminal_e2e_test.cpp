// A signal that ends the program while the terminal is in raw mode (the program waiting for
// the answer to its cursor query) gives the terminal back with line editing and echo on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;

class RawTerminal : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(RawTerminal, ASignalRestoresTheTerminalsSettings) {
  TerminalOptions options;
  options.answer_cursor_query = false;  // so the program waits, in raw mode
  bool sent = false;
  options.while_running = [&](pid_t pid, int master) {
    termios now{};
    if (sent || ::tcgetattr(master, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) != 0) return;
    ::kill(pid, GetParam());
    sent = true;
  };
  const auto result = run_in_terminal(dir_.path(), options);
  ASSERT_TRUE(sent) << "the terminal never was in raw mode";
  EXPECT_TRUE(WIFSIGNALED(result.wait_status)) << result.wait_status;
  EXPECT_EQ(WTERMSIG(result.wait_status), GetParam());
  EXPECT_TRUE(result.settings_restored) << "line editing or echo left off";
}

INSTANTIATE_TEST_SUITE_P(Signals, RawTerminal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return signal_name(info.param); });

}  // namespace
