// Descriptors: interrupted calls are made again, reads gather what short reads give, and a
// close says whether it went well.
#include "sys/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support.hpp"

namespace {

extern "C" void interrupt_only(int) {}

TEST(Io, AReadInterruptedByASignalIsMadeAgain) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  struct sigaction interrupting {};
  interrupting.sa_handler = interrupt_only;  // no SA_RESTART: the read fails with EINTR
  struct sigaction before {};
  ::sigaction(SIGALRM, &interrupting, &before);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer never takes the signal
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)::write(pipe_ends[1], "late", 4);
  });
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  const itimerval soon{{0, 0}, {0, 50000}};
  ::setitimer(ITIMER_REAL, &soon, nullptr);
  char bytes[8] = {};
  const ssize_t n = sys::read_some(pipe_ends[0], bytes, sizeof bytes);
  writer.join();
  ::sigaction(SIGALRM, &before, nullptr);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(bytes, 4), "late");
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// A file of "0123456789" that gives at most three bytes a call.
ssize_t three_at_a_time(int /*fd*/, void* buffer, std::size_t size, off_t offset) {
  const std::string file = "0123456789";
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t n = at >= file.size() ? 0 : std::min<std::size_t>({size, 3, file.size() - at});
  file.copy(static_cast<char*>(buffer), n, at);
  return static_cast<ssize_t>(n);
}
// The same file with a bad block from byte 7 on.
ssize_t three_at_a_time_failing_at_seven(int fd, void* buffer, std::size_t size, off_t offset) {
  if (offset >= 7) {
    errno = EIO;
    return -1;
  }
  return three_at_a_time(fd, buffer,
                         std::min<std::size_t>(size, 7 - static_cast<std::size_t>(offset)), offset);
}
TEST(Io, ReadUpToGathersShortReadsUntilTheEndOrAnError) {
  struct Case {
    sys::ReadAt read;
    std::size_t size;
    off_t offset;
    ssize_t result;
    std::string bytes;
  };
  const Case cases[] = {
      {three_at_a_time, 8, 1, 8, "12345678"},                // gathered from three reads
      {three_at_a_time, 20, 4, 6, "456789"},                 // short at the end of the file
      {three_at_a_time, 4, 10, 0, ""},                       // at the end
      {three_at_a_time_failing_at_seven, 9, 2, 5, "23456"},  // the bytes before the error
      {three_at_a_time_failing_at_seven, 9, 7, -1, ""},      // then the error itself
      {three_at_a_time, 0, 3, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(c.size, '#');
    EXPECT_EQ(sys::read_up_to(c.read, -1, buffer.data(), c.size, c.offset), c.result)
        << c.size << " bytes at " << c.offset;
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(std::max<ssize_t>(c.result, 0))), c.bytes);
  }
}

TEST(Io, CloseSaysWhetherItWentWell) {
  sys::UniqueFd fd = sys::open_fd("/dev/null", O_RDONLY);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fd.close());
  EXPECT_FALSE(fd);
  EXPECT_TRUE(fd.close()) << "nothing left to close";

  sys::UniqueFd gone = sys::open_fd("/dev/null", O_RDONLY);
  ASSERT_TRUE(gone);
  ::close(gone.get());  // closed behind its owner's back
  EXPECT_FALSE(gone.close());
  EXPECT_FALSE(gone);
}

// The probe agrees with the page cache, written and then dropped (where the file system lets
// its pages go: tmpfs keeps them). A read refused at a page may start reading it and those after
// it in: the system is asked whether it can tell at the file's start, the probe at its end.
TEST(Io, IsCachedTellsWhatThePageCacheHolds) {
  testing_support::TempDir dir;
  const std::string path = dir.file("data");
  constexpr long kSize = long{8} << 20;
  testing_support::write_file(path, std::string(kSize, 'x'));
  const sys::UniqueFd fd = sys::open_fd(path.c_str(), O_RDONLY);
  ASSERT_TRUE(fd);
  constexpr long kAsked = kSize - 100;
  EXPECT_TRUE(sys::is_cached(fd.get(), kAsked));
  ::fdatasync(fd.get());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (!testing_support::page_in_cache(fd.get(), 0) &&
      !testing_support::refuses_to_wait_at(fd.get(), 0)) {
    GTEST_SKIP() << "this system cannot tell a page that is not in the cache";
  }
  const bool in_cache = testing_support::page_in_cache(fd.get(), kAsked);
  EXPECT_EQ(sys::is_cached(fd.get(), kAsked), in_cache);
}

}  // namespace
