// The build's progress on a collection that reads slowly: the status lines follow the quotes
// found while the build still runs, not only at its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;

constexpr int kQuotes = 6;

class SlowCollection : public EndToEnd {};

TEST_F(SlowCollection, StatusLinesFollowTheQuotesWhileTheBuildRuns) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  // Each quote runs over more than one read of the collection.
  std::string bytes;
  for (int i = 1; i <= kQuotes; ++i) {
    bytes += "quote " + std::to_string(i) + "\r\n";
    for (int line = 0; line < 5000; ++line) bytes += std::string(70, 'a' + i) + "\r\n";
    bytes += "\r\n";
  }
  write_collection(bytes);

  TerminalOptions options;
  // Every read of a file takes a fifth of a second.
  options.args = {"-f", "-e",        "inject=pread64:delay_exit=200000",
                  "-o", "/dev/null", APHORIZMATOR_BINARY};
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run under ptrace
  std::vector<int> seen_while_building;
  options.while_running_on_screen = [&](pid_t, int, EmulatedScreen& screen) {
    const auto rows = screen.rows();
    if (shows(rows, "Done!")) return;
    for (int quote = 1; quote <= kQuotes; ++quote) {
      const std::string line = "Quote# = " + std::to_string(quote) + " / " + std::to_string(quote);
      if (shows(rows, line) &&
          (seen_while_building.empty() || seen_while_building.back() != quote)) {
        seen_while_building.push_back(quote);
      }
    }
  };
  const auto result = run_program_in_terminal(kStrace, dir_.path(), options);
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(shows(result.rows, "Done!"));
  EXPECT_TRUE(
      shows(result.rows, "Quote# = " + std::to_string(kQuotes) + " / " + std::to_string(kQuotes)));
  // The first quote is drawn at once; later ones as the reads bring them, before the end.
  ASSERT_FALSE(seen_while_building.empty());
  EXPECT_EQ(seen_while_building.front(), 1);
  EXPECT_GE(seen_while_building.size(), 3u) << ::testing::PrintToString(seen_while_building);
}

}  // namespace
