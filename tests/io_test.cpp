// Descriptors: interrupted calls are made again, and a close says whether it went well.
#include "sys/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

}  // namespace
