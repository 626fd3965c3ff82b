// Terminals of any size, answers to the cursor query that no terminal can mean, and the keys
// typed while no answer comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

// The largest size a terminal can report: its rows and columns are 16-bit.
constexpr int kLargest = 65535;
// Plenty for a run, and far less than a screen of the largest size.
constexpr rlim_t kMemoryLimit = rlim_t{256} << 20;

std::function<std::string(std::string_view)> always(std::string reply) {
  return [reply](std::string_view) { return reply; };
}

std::string report(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

// Runs with at most kMemoryLimit of memory. The sanitizers' shadow memory takes more address
// space than any limit allows, so there the allocator refuses large blocks instead.
TerminalOptions with_memory_limit(TerminalOptions options) {
#if defined(__SANITIZE_ADDRESS__)
  options.env.push_back("ASAN_OPTIONS=max_allocation_size_mb=256");
#else
  options.address_space_limit = kMemoryLimit;
#endif
  return options;
}

class TerminalSize : public EndToEnd {
 protected:
  void SetUp() override { write_collection("Only quote\r\n"); }

  // Every run builds the index, so that the console draws the most.
  TerminalResult run_building(const TerminalOptions& options) {
    ::unlink(dir_.file("QUOTES.IDX").c_str());
    return run_in_terminal(dir_.path(), options);
  }
};

struct SizeCase {
  const char* name;
  int width;
  int height;
  bool cursor_on_last_row;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class HugeTerminal : public TerminalSize, public ::testing::WithParamInterface<SizeCase> {};

// The emulator's screen stands for the visible corner of a terminal far larger: the lines are
// shorter than its width, and its last row is the terminal's, so both must show the same.
TEST_P(HugeTerminal, DrawsAsASmallOneWithinLittleMemory) {
  const SizeCase& size = GetParam();
  TerminalOptions options;
  options.height = std::min(size.height, 25);
  options.start_row = size.cursor_on_last_row ? options.height : 1;
  const auto small = run_building(options);
  options.reported_width = size.width;
  options.reported_height = size.height;
  options.rewrite_reply = always(report(size.cursor_on_last_row ? size.height : 1, 1));
  const auto huge = run_building(with_memory_limit(options));
  EXPECT_EQ(huge.rows, small.rows);
  EXPECT_EQ(huge.cursor, small.cursor);
  EXPECT_EQ(huge.stdout_bytes, "Only quote\r\n");
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(huge.input_left, "");
  EXPECT_TRUE(huge.settings_restored);
  EXPECT_TRUE(huge.exited_zero());
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeTerminal,
                         ::testing::Values(SizeCase{"LargestFromTheTop", kLargest, kLargest, false},
                                           SizeCase{"LargestFromTheLastRow", kLargest, kLargest,
                                                    true},
                                           SizeCase{"WidestFromTheLastRow", kLargest, 25, true},
                                           SizeCase{"TallestFromTheLastRow", 80, kLargest, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  bool report_size;
  std::function<std::string(std::string_view)> rewrite;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ImpossibleReply : public TerminalSize, public ::testing::WithParamInterface<ReplyCase> {};

// Answered, so not waited on for long, and never given to the shell; but no place to draw at.
TEST_P(ImpossibleReply, GivesPlainLinesAndNothingForTheShell) {
  TerminalOptions options;
  options.report_size = GetParam().report_size;
  options.rewrite_reply = GetParam().rewrite;
  const auto result = run_building(with_memory_limit(options));
  EXPECT_EQ(
      rows_from(result, 1, 15),
      joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index...", "Quote# = 1 / 1",
                           "IdxPtr = 1", "Done!", "", "Quote# = 1 / 1", "IdxPtr = 1", "", ""}));
  EXPECT_EQ(result.stdout_bytes, "Only quote\r\n");
  EXPECT_EQ(result.input_left, "");
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

// The corner probe's second answer is the size.
std::function<std::string(std::string_view)> corner_at(int row, int column) {
  return [row, column, answers = 0](std::string_view reply) mutable {
    return ++answers == 2 ? report(row, column) : std::string(reply);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ImpossibleReply,
    ::testing::Values(ReplyCase{"RowAndColumnZero", true, always("\x1b[0;0R")},
                      ReplyCase{"NegativeRow", true, always("\x1b[-1;1R")},
                      ReplyCase{"RowBeyondAnyTerminal", true, always(report(kLargest + 1, 1))},
                      ReplyCase{"CornerBeyondAnyTerminal", false, corner_at(99999999, 99999999)},
                      ReplyCase{"CornerAtZero", false, corner_at(0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalSize, KeysTypedWhileNoAnswerComesAreEchoedOnceAfterTheRun) {
  TerminalOptions options;
  options.answer_cursor_query = false;
  options.stdin_text = "ls -l\r";  // before the start: the terminal echoes it
  options.while_running = type_after(milliseconds(300), "echo hi\r");  // echo is off then
  const auto result = run_building(options);
  EXPECT_EQ(count_of(result.output, "ls -l"), 1u) << result.output;
  EXPECT_EQ(count_of(result.output, "echo hi"), 1u) << result.output;
  // As if typed after the program ended: below its last line.
  const auto last = std::find(result.rows.begin(), result.rows.end(), "Done!") + 4;
  ASSERT_LT(last, result.rows.end());
  EXPECT_EQ(*last, "");
  EXPECT_EQ(*(last + 1), "echo hi");
  EXPECT_EQ(result.input_line, "ls -l\n");
  EXPECT_EQ(result.input_left, "ls -l\necho hi\n");
  EXPECT_EQ(result.stdout_bytes, "Only quote\r\n");
  EXPECT_TRUE(result.settings_restored);
  EXPECT_TRUE(result.exited_zero());
}

}  // namespace
