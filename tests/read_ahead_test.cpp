/*
 * Drives sys::ReadAhead over a temporary file with a read function that counts its calls, can fail
 * at a chosen offset and looks at the signal mask of the thread it runs on. The tests pull results
 * with next() and compare bytes, end and error with what was written. To judge how far the reading
 * went on its own, they wait until the call count stands still. Those observations live in globals
 * that the reading thread and the test share, hence the atomics and the reset before each test.
 */
#include "sys/read_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "support.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 4096;

// What the reads made ahead did: counted, failed at an offset on request, and whether signals
// were held back in the thread that made them.
std::atomic<int> calls{0};
// The reads start at offset 0, so -1 matches none of them and nothing fails.
std::atomic<off_t> failing_offset{-1};
std::atomic<bool> signals_held{true};

ssize_t watched_read(int fd, void* buffer, std::size_t size, off_t offset) {
  // With a null new set the call changes nothing and only reports the calling thread's mask.
  sigset_t held;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) {
    if (::sigismember(&held, signo) != 1) signals_held = false;
  }
  // Counted before the failure is decided, so a failed read counts too.
  ++calls;
  if (offset == failing_offset) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, size, offset);
}

// Asks for the processors this process may run on, not those the machine has. If the query fails
// the answer is false and the tests run.
bool one_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) == 1;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (one_processor()) GTEST_SKIP() << "on one processor nothing is read ahead";
    calls = 0;
    failing_offset = -1;
    signals_held = true;
  }

  // Starts reading a file of `bytes`, to its end or to `end`.
  std::unique_ptr<sys::ReadAhead> start(const std::string& bytes,
                                        off_t end = std::numeric_limits<off_t>::max()) {
    testing_support::write_file(path_, bytes);
    // Kept in the fixture so that the descriptor stays open while the returned object reads from
    // it.
    fd_ = sys::open_fd(path_.c_str(), O_RDONLY);
    return sys::ReadAhead::start(fd_.get(), watched_read, 0, end, kReadSize);
  }

  testing_support::TempDir dir_;
  std::string path_ = dir_.file("data");
  sys::UniqueFd fd_;
};

// The calls once no more come: the reads ahead have stopped, or wait for room.
int calls_once_settled() {
  // Two looks 50 ms apart must agree; -1 equals no count, so there is at least one wait.
  for (int seen = -1; seen != calls;) {
    seen = calls;
    std::this_thread::sleep_for(50ms);
  }
  return calls;
}

// `reads` reads' worth of bytes, each byte the number of its read.
std::string numbered_reads(int reads) {
  std::string bytes;
  for (int i = 0; i < reads; ++i) bytes += std::string(kReadSize, static_cast<char>('A' + i % 26));
  return bytes;
}

TEST_F(ReadAheadTest, GivesTheFileInOrderThenItsEndAgainAndAgain) {
  // Sizes on both sides of a read's boundary; the last, 40967 bytes, is ten full reads and one of
  // 7 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kReadSize - 1, kReadSize,
                                 kReadSize + 1, 10 * kReadSize + 7}) {
    const std::string bytes = numbered_reads(11).substr(0, size);
    auto ahead = start(bytes);
    ASSERT_NE(ahead, nullptr);
    std::string got;
    int reads = 0;
    sys::ReadAhead::Read read = ahead->next();
    for (; read.result > 0; read = ahead->next(), ++reads) {
      got.append(read.bytes, static_cast<std::size_t>(read.result));
    }
    EXPECT_EQ(read.result, 0) << size;
    EXPECT_EQ(got, bytes) << size;
    EXPECT_EQ(ahead->next().result, 0) << size;
    // The one extra call is the read that returned 0: 4097 bytes take reads of 4096, 1 and 0.
    EXPECT_EQ(calls_once_settled(), reads + 1) << "read on after the end, size " << size;
    // SetUp does not run between sizes. The count has settled by now, so no late call can slip in
    // after the reset.
    calls = 0;
  }
  EXPECT_TRUE(signals_held) << "a signal could reach the reading thread";
}

TEST_F(ReadAheadTest, AnEndBeforeTheFilesIsKept) {
  const std::string bytes = numbered_reads(10);
  const off_t end = 3 * kReadSize + 100;
  auto ahead = start(bytes, end);
  ASSERT_NE(ahead, nullptr);
  std::string got;
  for (sys::ReadAhead::Read read = ahead->next(); read.result > 0; read = ahead->next()) {
    got.append(read.bytes, static_cast<std::size_t>(read.result));
  }
  EXPECT_EQ(got, bytes.substr(0, end));
  // Three full reads and one of 100 bytes; the given end needs no fifth call to find it.
  EXPECT_EQ(calls_once_settled(), 4) << "read past the end it was given";
}

TEST_F(ReadAheadTest, AFailedReadIsTheLast) {
  // Set before start(), as reads may begin at once; this is the fourth read's offset.
  failing_offset = 3 * kReadSize;
  auto ahead = start(numbered_reads(30));
  ASSERT_NE(ahead, nullptr);
  for (int i = 0; i < 3; ++i) {
    const sys::ReadAhead::Read read = ahead->next();
    ASSERT_EQ(read.result, static_cast<ssize_t>(kReadSize)) << i;
    EXPECT_EQ(read.bytes[0], 'A' + i);
  }
  EXPECT_EQ(ahead->next().result, -1);
  const int calls_at_error = calls_once_settled();
  EXPECT_EQ(ahead->next().result, -1);
  EXPECT_EQ(calls, calls_at_error) << "read on after the error";
  EXPECT_LT(calls_at_error, 30);
}

TEST_F(ReadAheadTest, TheReadHeldIsNeverWrittenOver) {
  auto ahead = start(numbered_reads(40));
  ASSERT_NE(ahead, nullptr);
  const sys::ReadAhead::Read first = ahead->next();
  ASSERT_EQ(first.result, static_cast<ssize_t>(kReadSize));
  // The reads ahead fill every other place, then wait.
  EXPECT_LT(calls_once_settled(), 40);
  // Compared only after the reads ahead had time to reach this place.
  EXPECT_EQ(std::string(first.bytes, kReadSize), std::string(kReadSize, 'A'));
  for (int i = 1; i < 20; ++i) {
    const sys::ReadAhead::Read read = ahead->next();
    ASSERT_EQ(read.result, static_cast<ssize_t>(kReadSize)) << i;
    EXPECT_EQ(std::string(read.bytes, kReadSize), std::string(kReadSize, 'A' + i)) << i;
  }
  // Stopped halfway, while its reads wait for room.
  ahead.reset();
  EXPECT_LT(calls, 40);
}

}  // namespace
