// The program in surroundings that do not play along: standard descriptors closed, other runs
// building the same index at once, a disk that fails a read, a non-blocking standard output.
// Whatever happens, nothing but QUOTES.IDX is written, and nothing false is said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <thread>

#include "e2e_fixture.hpp"
#include "index_bytes.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

const std::string kIndex = index_bytes({1, 23});

bool contains(const std::vector<int>& fds, int fd) {
  return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

class ClosedDescriptors : public EndToEnd,
                          public ::testing::WithParamInterface<std::vector<int>> {};

// Without a terminal that draws (TERM=dumb) the console writes to descriptor 2; with an index
// present, QUOTES.IDX is a symlink, so that a file it points to would get what went astray.
TEST_P(ClosedDescriptors, NothingButTheIndexIsWritten) {
  write_collection(kTwoQuotes);
  const std::vector<int>& closed = GetParam();
  for (const char* term : {"TERM=xterm", "TERM=dumb"}) {
    for (const bool with_index : {false, true}) {
      SCOPED_TRACE(std::string(term) + (with_index ? " with an index" : " without an index"));
      ::unlink(dir_.file("QUOTES.IDX").c_str());
      ::unlink(dir_.file("LINKED.IDX").c_str());
      Strings expected_files = {"QUOTES.BBS", "QUOTES.IDX"};
      if (with_index) {
        write_file(dir_.file("LINKED.IDX"), kIndex);
        ASSERT_EQ(::symlink("LINKED.IDX", dir_.file("QUOTES.IDX").c_str()), 0);
        expected_files.insert(expected_files.begin(), "LINKED.IDX");
      }
      TerminalOptions options;
      options.closed_descriptors = closed;
      options.env = {term};
      const auto result = run_in_terminal(dir_.path(), options);
      EXPECT_TRUE(result.exited_zero()) << result.wait_status;
      EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), kIndex);
      EXPECT_EQ(files(), expected_files);
      if (contains(closed, STDOUT_FILENO)) {
        EXPECT_EQ(result.stdout_bytes, "");
      } else {
        EXPECT_TRUE(result.stdout_bytes == "Next\r\n" ||
                    result.stdout_bytes == "First line\r\nsecond\r\n")
            << result.stdout_bytes;
      }
      if (std::string(term) == "TERM=xterm" || !contains(closed, STDERR_FILENO)) {
        EXPECT_TRUE(shows(result.rows, "IdxPtr = 23") || shows(result.rows, "IdxPtr = 1"));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Combinations, ClosedDescriptors,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                           std::vector<int>{2}, std::vector<int>{0, 1},
                                           std::vector<int>{0, 2}, std::vector<int>{1, 2},
                                           std::vector<int>{0, 1, 2}),
                         [](const auto& info) {
                           std::string name = "Closed";
                           for (int fd : info.param) name += std::to_string(fd);
                           return name;
                         });

class Concurrent : public EndToEnd {
 protected:
  // Starts first runs together and checks each; how many found no index and built one.
  int count_builds_of_runs_started_together() {
    constexpr int kRuns = 12;
    std::vector<DetachedResult> results(kRuns);
    std::vector<std::thread> runs;
    std::latch start(kRuns);
    for (auto& result : results) {
      runs.emplace_back([&result, &start, this] {
        start.arrive_and_wait();
        result = run_detached(dir_.path());
      });
    }
    for (auto& run : runs) run.join();
    int builds = 0;
    for (const auto& result : results) {
      EXPECT_TRUE(result.exited_zero());
      EXPECT_EQ(result.stderr_bytes.find("Cannot write"), std::string::npos) << result.stderr_bytes;
      // A run that started after the index was published has nothing to build.
      if (result.stderr_bytes.find("QUOTES.IDX not found!") != std::string::npos) {
        ++builds;
        EXPECT_NE(result.stderr_bytes.find("\nDone!\n"), std::string::npos) << result.stderr_bytes;
      }
      EXPECT_TRUE(result.stdout_bytes.starts_with("quote ")) << result.stdout_bytes;
    }
    return builds;
  }
};

TEST_F(Concurrent, FirstRunsStartedTogetherAllFinishTheirBuild) {
  constexpr int kQuotes = 3000000;  // about 40 MiB
  std::string collection;
  std::vector<std::int32_t> entries;
  for (int i = 1; i <= kQuotes; ++i) {
    entries.push_back(static_cast<std::int32_t>(collection.size()) + 1);
    collection += "quote " + std::to_string(i) + "\r\n\r\n";
  }
  write_collection(collection);
  // Whether the runs overlap is up to the scheduler, and a build takes only milliseconds: the
  // whole race is run again until at least two of them built, every outcome checked.
  int builds = 0;
  for (int attempt = 0; attempt < 10 && builds < 2; ++attempt) {
    ::unlink(dir_.file("QUOTES.IDX").c_str());
    builds = count_builds_of_runs_started_together();
  }
  EXPECT_GE(builds, 2) << "the runs did not overlap";
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes(entries));
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS", "QUOTES.IDX"}));
}

// Quotes of exactly 128 bytes, so that a read of whole kibibytes ends between two of them.
std::string quote_of_128_bytes(int number) {
  char first[61];
  std::snprintf(first, sizeof first, "quote %-54d", number);
  return std::string(first) + "\r\n" + std::string(62, 'x') + "\r\n\r\n";
}

// The number of quotes: a collection scanned by the calling thread alone, or one large enough
// to be split into stripes over worker threads.
class ReadErrors : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(ReadErrors, ABuildThatCannotReadPublishesNothingAndShowsWhatItFound) {
  const int kQuotes = GetParam();
  std::string collection;
  for (int i = 1; i <= kQuotes; ++i) collection += quote_of_128_bytes(i);
  write_collection(collection);
  // The collection's third read fails as a bad disk would, after the quotes of the first two.
  const auto result = run_under_strace(
      dir_.path(), {"-P", dir_.file("QUOTES.BBS"), "-e", "inject=pread64:error=EIO:when=3"});
  ASSERT_TRUE(result.exited_zero()) << result.wait_status;
  int found = 0;
  ASSERT_EQ(std::sscanf(result.rows[7].c_str(), "Quote# = %d / ", &found), 1) << result.rows[7];
  ASSERT_GT(found, 0);
  ASSERT_LT(found, kQuotes);
  EXPECT_EQ(rows_from(result, 6, 6),
            (Strings{"QUOTES.IDX not found!", "Creating index...",
                     "Quote# = " + std::to_string(found) + " / " + std::to_string(found),
                     "IdxPtr = " + std::to_string((found - 1) * 128 + 1), "Cannot read QUOTES.BBS!",
                     ""}));
  int picked = 0;
  ASSERT_EQ(std::sscanf(result.rows[11].c_str(), "Quote# = %d / ", &picked), 1) << result.rows[11];
  EXPECT_EQ(result.rows[11], "Quote# = " + std::to_string(picked) + " / " + std::to_string(found));
  EXPECT_EQ(result.rows[12], "IdxPtr = " + std::to_string((picked - 1) * 128 + 1));
  const std::string quote = quote_of_128_bytes(picked);
  EXPECT_EQ(result.stdout_bytes, quote.substr(0, quote.size() - 2));
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
}

INSTANTIATE_TEST_SUITE_P(Quotes, ReadErrors, ::testing::Values(6000, 80000));

// The collection's first read fails: the build says so, and nothing blames the collection.
class FirstReadError : public EndToEnd {};

TEST_F(FirstReadError, IsAllThatIsSaid) {
  write_collection(kTwoQuotes);
  const auto result = run_under_strace(
      dir_.path(), {"-P", dir_.file("QUOTES.BBS"), "-e", "inject=pread64:error=EIO:when=1"});
  ASSERT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_EQ(rows_from(result, 6, 5), (Strings{"QUOTES.IDX not found!", "Creating index...",
                                              "Cannot read QUOTES.BBS!", "", ""}));
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
}

class NoThread : public EndToEnd {};

// A large collection is split into stripes over worker threads; where the system refuses
// every thread, the calling thread scans it alone and makes the same index.
TEST_F(NoThread, ALargeCollectionIsIndexedAllTheSame) {
  const ShortQuotes quotes(800000);
  ASSERT_GT(quotes.bytes.size(), std::size_t{8} << 20);
  write_collection(quotes.bytes);
  // Every thread refused as a process limit refuses it, whoever runs the test: a limit on
  // processes binds no root, and other runs of the user count against it.
  const auto result = run_under_strace(
      dir_.path(), {"-e", "inject=clone3:error=EAGAIN", "-e", "inject=clone:error=EAGAIN"});
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_TRUE(shows(result.rows, "Done!"));
  const std::vector<std::int32_t> entries(quotes.entries.begin(), quotes.entries.end());
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes(entries));
}

class NonBlockingOutput : public EndToEnd {};

TEST_F(NonBlockingOutput, ASlowReaderGetsTheWholeQuote) {
  std::string quote;
  for (int i = 1; i <= 5000; ++i) {
    quote += "line " + std::to_string(i) + " of a quote much longer than a pipe holds\r\n";
  }
  ASSERT_GT(quote.size(), 3u * 64 * 1024);
  write_collection(quote + "\r\n");
  TerminalOptions options;
  options.standard_output = StandardOutput::slow_nonblocking_pipe;
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_EQ(result.stdout_bytes.size(), quote.size());
  EXPECT_TRUE(result.stdout_bytes == quote);
}

}  // namespace
