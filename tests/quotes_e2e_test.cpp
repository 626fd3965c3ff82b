// Building the index and showing a quote, as the user sees it, and what survives faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include "e2e_fixture.hpp"
#include "index_bytes.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

// Quotes of one or two lines; quote i (from 1) is "quote i" and, for even i, a second line.
struct Collection {
  std::string bytes;
  Strings quotes;  // as standard output must carry them
  // Offsets counted from 1, the form that the IdxPtr rows and the index entries carry, so the
  // first quote starts at 1 and not at 0.
  std::vector<std::int64_t> starts;
};

// An empty line ends each quote in the file but is not part of what standard output must carry, so
// it goes into bytes and not into quotes. Quote 1 takes 9 bytes and 2 for the empty line, so quote
// 2 starts at 12; that one takes 9 + 27 + 2 = 38, so quote 3 starts at 50.
Collection make_collection(int count) {
  Collection c;
  for (int i = 1; i <= count; ++i) {
    std::string quote = "quote " + std::to_string(i) + "\r\n";
    if (i % 2 == 0) quote += "        -- the " + std::to_string(i) + "th author\r\n";
    c.starts.push_back(static_cast<std::int64_t>(c.bytes.size()) + 1);
    c.bytes += quote + "\r\n";
    c.quotes.push_back(quote);
  }
  return c;
}

// The number stops at the first character that is no digit: "Quote# = 3 / 6" gives 3. A row
// without the prefix gives -1 and one without digits after it gives 0, so callers must assert at
// least 1 before they use the result minus one as a subscript.
int number_after(const std::string& row, const std::string& prefix) {
  int value = 0;
  if (!row.starts_with(prefix)) return -1;
  std::from_chars(row.data() + prefix.size(), row.data() + row.size(), value);
  return value;
}

class Quotes : public EndToEnd {};

// The screen is already full and the cursor stands on row 25, so the output has to scroll. A
// status that took a new row for each update would push the box and the messages away from the
// rows compared here.
TEST_F(Quotes, BuildOnTheLastRowsRewritesItsStatusInPlace) {
  const Collection c = make_collection(300);
  write_collection(c.bytes);
  TerminalOptions options;
  for (int i = 1; i <= 24; ++i) options.prefill += "old " + std::to_string(i) + "\r\n";
  options.start_row = 25;
  const auto result = run_in_terminal(dir_.path(), options);

  // The draw is random, so its number is read from the screen first and the expected pointer and
  // text are then looked up from it.
  const int picked = number_after(result.rows[21], "Quote# = ");
  ASSERT_GE(picked, 1) << result.rows[21];
  ASSERT_LE(picked, 300);
  // rows_from counts rows from 1 while result.rows is subscripted from 0: these 14 rows are
  // rows[10] to rows[23], and the drawn quote's row, the twelfth of them, is rows[21].
  EXPECT_EQ(
      rows_from(result, 11, 14),
      joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index...", "Quote# = 300 / 300",
                           "IdxPtr = " + std::to_string(c.starts.back()), "Done!", "",
                           "Quote# = " + std::to_string(picked) + " / 300",
                           "IdxPtr = " + std::to_string(c.starts[picked - 1]), ""}));
  EXPECT_EQ(result.cursor, (Position{1, 25}));
  EXPECT_EQ(result.stdout_bytes, c.quotes[picked - 1]);
  // An entry takes four bytes.
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")).size(), 300u * 4);
  EXPECT_TRUE(result.settings_restored);
}

TEST_F(Quotes, QuoteOnTheTerminalFollowsTheEmptyRow) {
  const Collection c = make_collection(6);
  write_collection(c.bytes);
  TerminalOptions options;
  options.standard_output = testing_support::StandardOutput::terminal;
  // With the index in place, the second run prints no build messages, which puts the drawn quote's
  // number at rows[5] and the quote itself at rows[8].
  run_in_terminal(dir_.path(), options);  // builds the index
  const auto result = run_in_terminal(dir_.path(), options);
  const int picked = number_after(result.rows[5], "Quote# = ");
  ASSERT_GE(picked, 1) << result.rows[5];
  EXPECT_EQ(result.rows[7], "");
  EXPECT_EQ(result.rows[8], "quote " + std::to_string(picked));
  // Odd quotes have one line, so the row below them must have stayed empty.
  EXPECT_EQ(result.rows[9],
            picked % 2 == 0 ? "        -- the " + std::to_string(picked) + "th author" : "");
}

TEST_F(Quotes, SecondRunUsesTheIndexWithoutRebuilding) {
  const Collection c = make_collection(20);
  write_collection(c.bytes);
  run_in_terminal(dir_.path());
  const std::string index = read_file(dir_.file("QUOTES.IDX"));
  const auto result = run_in_terminal(dir_.path());
  // Without a build the draw directly follows the box and its empty row, in the place where the
  // first run reported the missing index.
  EXPECT_EQ(result.rows[5].find("not found"), std::string::npos);
  const int picked = number_after(result.rows[5], "Quote# = ");
  ASSERT_GE(picked, 1) << result.rows[5];
  EXPECT_EQ(result.rows[5], "Quote# = " + std::to_string(picked) + " / 20");
  EXPECT_EQ(result.stdout_bytes, c.quotes[picked - 1]);
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index);
}

// The number of quotes: a small collection, and one large enough that both its passes, the
// build and the search for the quote drawn, are split into stripes over worker threads.
class QuotesWriteError : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(QuotesWriteError, IsReportedAndAQuoteIsStillShown) {
  const Collection c = make_collection(GetParam());
  // Guards the large case against a change to make_collection that would shrink it below the size
  // it is there for. Its quotes average about 32 bytes, so 400000 of them make over 12 million
  // bytes, well above 8 MiB.
  ASSERT_TRUE(GetParam() <= 200 || c.bytes.size() > std::size_t{8} << 20);
  write_collection(c.bytes);
  TerminalOptions options;
  // Both cases exceed this: 200 entries already need 800 bytes, so the write fails part of the way
  // through the index.
  options.file_size_limit = 100;  // room for 25 entries
  const auto result = run_in_terminal(dir_.path(), options);
  const std::string count = std::to_string(GetParam());
  // The count must run on to the last quote although the file has room for 25 entries: the failure
  // is reported after the totals and does not cut the build short.
  EXPECT_EQ(
      rows_from(result, 7, 5),
      (Strings{"Creating index...", "Quote# = " + count + " / " + count,
               "IdxPtr = " + std::to_string(c.starts.back()), "Cannot write QUOTES.IDX!", ""}));
  const int picked = number_after(result.rows[11], "Quote# = ");
  ASSERT_GE(picked, 1) << result.rows[11];
  // With no index to read, the pointer has to come from the collection itself and must still be
  // that of the quote drawn.
  EXPECT_EQ(result.rows[12], "IdxPtr = " + std::to_string(c.starts[picked - 1]));
  EXPECT_EQ(result.stdout_bytes, c.quotes[picked - 1]);
  // The part of the index that did fit must not stay behind, under its own name or another.
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
  EXPECT_TRUE(result.exited_zero());
}

INSTANTIATE_TEST_SUITE_P(Quotes, QuotesWriteError, ::testing::Values(200, 400000));

// No index can be written, as an unprivileged user sees it: a quote is still shown and
// nothing is left in the directory.
struct UnwritableCase {
  const char* name;
  mode_t dir_mode;
  friend void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }
};

class QuotesUnwritable : public EndToEnd, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(QuotesUnwritable, SaysSoAndStillShowsAQuote) {
  const Collection c = make_collection(4);
  write_collection(c.bytes);
  ::chmod(dir_.file("QUOTES.BBS").c_str(), 0644);
  ::chmod(dir_.path().c_str(), GetParam().dir_mode);
  TerminalOptions options;
  // Root is not held back by permission bits, so the mode of the directory would have no effect on
  // a program run as root.
  options.as_unprivileged_user = true;
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(result.rows[5], "QUOTES.IDX not found!");
  EXPECT_EQ(result.rows[9], "Cannot write QUOTES.IDX!");
  const int picked = number_after(result.rows[11], "Quote# = ");
  ASSERT_GE(picked, 1) << result.rows[11];
  EXPECT_EQ(result.rows[11], "Quote# = " + std::to_string(picked) + " / 4");
  EXPECT_EQ(result.stdout_bytes, c.quotes[picked - 1]);
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
  EXPECT_TRUE(result.exited_zero());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotesUnwritable,
                         ::testing::Values(UnwritableCase{"ReadOnlyDirectory", 0555}),
                         [](const auto& info) { return std::string(info.param.name); });

// An index this user may read but not write, as in a collection shared by all users: it is
// used as it stands, without a word, and left unchanged.
struct ReadOnlyIndexCase {
  const char* name;
  mode_t index_mode;
  // With 0777 the program could put a new file in place of the index, so finding it unchanged
  // shows that it did not try to rebuild; with 0555 it could not create one at all.
  mode_t dir_mode;
  friend void PrintTo(const ReadOnlyIndexCase& c, std::ostream* os) { *os << c.name; }
};

class QuotesReadOnlyIndex : public EndToEnd,
                            public ::testing::WithParamInterface<ReadOnlyIndexCase> {};

TEST_P(QuotesReadOnlyIndex, IsUsedAsItStandsWithoutAMessage) {
  // An index its owner may write, such as 0644, is read-only just for other users. Unless the test
  // runs as root, the program runs as the owner and could write it; 0444 lacks the owner's write
  // bit and needs no such condition.
  if ((GetParam().index_mode & S_IWUSR) != 0 && ::getuid() != 0) {
    GTEST_SKIP() << "only root can run the program as another user than the file's owner";
  }
  const Collection c = make_collection(4);
  write_collection(c.bytes);
  // One entry, for the third quote: a rebuilt index would hold four.
  const std::string index = index_bytes({static_cast<std::int32_t>(c.starts[2])});
  write_file(dir_.file("QUOTES.IDX"), index);
  ::chmod(dir_.file("QUOTES.IDX").c_str(), GetParam().index_mode);
  ::chmod(dir_.file("QUOTES.BBS").c_str(), 0644);
  ::chmod(dir_.path().c_str(), GetParam().dir_mode);
  TerminalOptions options;
  options.as_unprivileged_user = true;
  const auto result = run_in_terminal(dir_.path(), options);
  // With a single entry the draw can only give 1, so the rows are known in advance: the third
  // quote starts at 50, and its text is "quote 3".
  EXPECT_EQ(
      rows_from(result, 1, 8),
      joined(kBox, Strings{"", "Quote# = 1 / 1", "IdxPtr = " + std::to_string(c.starts[2]), ""}));
  EXPECT_EQ(result.stdout_bytes, c.quotes[2]);
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index);
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS", "QUOTES.IDX"}));
  EXPECT_TRUE(result.exited_zero());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotesReadOnlyIndex,
                         ::testing::Values(ReadOnlyIndexCase{"ReadOnlyFile", 0444, 0777},
                                           ReadOnlyIndexCase{"FileOfAnotherUser", 0644, 0777},
                                           ReadOnlyIndexCase{"ReadOnlyFileInReadOnlyDirectory",
                                                             0444, 0555}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is the number of the signal sent during the build.
class QuotesInterrupted : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(QuotesInterrupted, BuildLeavesNoIndexAndRestoresTheTerminal) {
  write_slow_collection(dir_.file("QUOTES.BBS"));
  bool sent = false;
  const auto result = run_signalled_mid_build(dir_.path(), GetParam(), sent);
  // A build that ran to its end would have left an index, and the checks below would then fail for
  // the wrong reason.
  ASSERT_TRUE(sent) << "the build ended before it could be interrupted";
  // The process must end by the signal itself, not by an exit status of its own, so that its
  // parent can tell it was interrupted, and yet have restored the terminal before that.
  EXPECT_TRUE(WIFSIGNALED(result.wait_status));
  EXPECT_EQ(WTERMSIG(result.wait_status), GetParam());
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.settings_restored);
}

// Every signal whose default action ends the process and that can be caught.
INSTANTIATE_TEST_SUITE_P(Signals, QuotesInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                                           SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const auto& info) { return signal_name(info.param); });

class QuotesKilled : public EndToEnd {};

// SIGKILL cannot be caught, so the program gets no chance to clean up: whatever name the build had
// made in the directory would still be listed. For the same reason the terminal's settings are not
// checked here.
TEST_F(QuotesKilled, AKilledBuildLeavesNothingForTheNextRun) {
  write_slow_collection(dir_.file("QUOTES.BBS"));
  bool killed = false;
  const auto result = run_signalled_mid_build(dir_.path(), SIGKILL, killed);
  ASSERT_TRUE(killed) << "the build ended before it could be killed";
  EXPECT_EQ(WTERMSIG(result.wait_status), SIGKILL);
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));

  write_collection(kTwoQuotes);  // quicker to build
  const auto next = run_in_terminal(dir_.path());
  EXPECT_TRUE(next.exited_zero());
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS", "QUOTES.IDX"}));
  // Two little-endian entries of four bytes, 1 and 23 (0x17). The length is given because the
  // string would otherwise end at its first NUL, after one byte.
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), std::string("\x01\0\0\0\x17\0\0\0", 8));
}

}  // namespace
