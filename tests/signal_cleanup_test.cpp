// What a fatal signal undoes before the process dies: every temporary name that lives, and
// then the handler that was there before (a sanitizer's) still has its say.
#include "sys/signal_cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"
#include "sys/temporary_file.hpp"
#include "sys/threads.hpp"

namespace {

using sys::TemporaryFile;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;

constexpr int kCannotStart = 2;
constexpr int kSurvived = 3;
constexpr int kSeenWhereItHappened = 42;
constexpr std::uintptr_t kWildAddress = 0x10;

// Runs `child` in a child process with no core dumps and its standard error into `errors`;
// the child's wait status.
template <class Child>
int in_child(const std::string& errors, Child&& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(kCannotStart);
    child();
    ::_exit(kSurvived);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

TemporaryFile named(const std::string& final_name) {
  return TemporaryFile::create_named(final_name, 4);
}

// The handlers, once installed, stay for the process, and a test that came before may have
// installed them. A test of what was there before them therefore runs again in a fresh copy
// of this program, where it comes first: true in the test that started that copy, which has
// then checked its outcome.
bool ran_in_a_fresh_process() {
  constexpr char kFresh[] = "SIGNAL_CLEANUP_TEST_FRESH";
  if (std::getenv(kFresh) != nullptr) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kFresh, "1", 1);
    ::execl("/proc/self/exe", "signal_cleanup_test", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(kCannotStart);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh run failed: " << status;
  return true;
}

void write_to_a_wild_address() {
  const volatile std::uintptr_t address = kWildAddress;  // known only when it runs
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(SignalCleanup, EveryLiveNameIsRemoved) {
  TempDir dir;
  TempDir logs;
  const int status = in_child(logs.file("stderr"), [&] {
    TemporaryFile first = named(dir.file("QUOTES.IDX"));
    TemporaryFile second = named(dir.file("QUOTES.IDX"));
    TemporaryFile other = named(dir.file("OTHER.IDX"));
    if (list_dir(dir.path()).size() != 3) ::_exit(kCannotStart);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(SignalCleanup, NoNameIsMadeThatItCannotRemove) {
  TempDir dir;
  TempDir logs;
  // In a child, as every test here: the handlers, once installed, stay for the process.
  const int status = in_child(logs.file("stderr"), [&] {
    std::vector<TemporaryFile> files;
    for (int i = 0; i < sys::kMostFileRemovals; ++i) {
      files.push_back(named(dir.file("QUOTES.IDX")));
      if (!files.back()) ::_exit(kCannotStart);
    }
    if (named(dir.file("QUOTES.IDX"))) ::_exit(kSurvived + 1);
    if (list_dir(dir.path()).size() != std::size_t{sys::kMostFileRemovals}) ::_exit(kSurvived + 2);
    files.pop_back();
    if (!named(dir.file("QUOTES.IDX"))) ::_exit(kSurvived + 3);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kSurvived) << status;
}

// As a sanitizer's handler does: says where the fault was, then ends the process.
extern "C" void note_fault(int, siginfo_t* info, void*) {
  const bool where_it_happened = reinterpret_cast<std::uintptr_t>(info->si_addr) == kWildAddress;
  ::_exit(where_it_happened ? kSeenWhereItHappened : kSurvived + 1);
}

TEST(SignalCleanup, AFaultReachesTheHandlerThatWasThereBefore) {
  if (ran_in_a_fresh_process()) return;
  TempDir dir;
  TempDir logs;
  const int status = in_child(logs.file("stderr"), [&] {
    struct sigaction before {};
    before.sa_sigaction = note_fault;
    before.sa_flags = SA_SIGINFO;
    ::sigaction(SIGSEGV, &before, nullptr);
    TemporaryFile file = named(dir.file("QUOTES.IDX"));
    if (list_dir(dir.path()).size() != 1) ::_exit(kCannotStart);
    write_to_a_wild_address();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kSeenWhereItHappened) << status;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(SignalCleanup, TheSanitizerReportsAFault) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "only the sanitizer build has a sanitizer's handler";
#else
  if (ran_in_a_fresh_process()) return;
  TempDir dir;
  TempDir logs;
  const int status = in_child(logs.file("stderr"), [&] {
    TemporaryFile file = named(dir.file("QUOTES.IDX"));
    if (list_dir(dir.path()).size() != 1) ::_exit(kCannotStart);
    write_to_a_wild_address();
  });
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kSurvived) << status;
  EXPECT_NE(read_file(logs.file("stderr"))
                .find("AddressSanitizer: SEGV on unknown address 0x000000000010"),
            std::string::npos)
      << read_file(logs.file("stderr"));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
#endif
}

// The workers that scan the collection hold back every signal but their own faults, so that a
// fault in one still meets the handlers: the names go, and the process dies of the fault.
TEST(SignalCleanup, AFaultInAWorkerRemovesTheNamesAndEndsTheProcess) {
  TempDir dir;
  TempDir logs;
  const int status = in_child(logs.file("stderr"), [&] {
    TemporaryFile file = named(dir.file("QUOTES.IDX"));
    if (list_dir(dir.path()).size() != 1) ::_exit(kCannotStart);
    const auto fault = [](void*) -> void* {
      write_to_a_wild_address();
      return nullptr;
    };
    sys::HelperThreads worker;
    if (worker.start(1, fault, nullptr) != 1) ::_exit(kCannotStart);
    worker.join();
  });
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's handler, there before ours, has the last word.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kSurvived) << status;
#else
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(SignalCleanup, AWorkerHoldsBackEverySignalButItsFaults) {
  // Each thread's own, in the order they come.
  static sigset_t masks[2];
  static std::atomic<int> started{0};
  const auto mask_of_worker = [](void*) -> void* {
    ::pthread_sigmask(SIG_BLOCK, nullptr, &masks[started++]);
    return nullptr;
  };
  sys::HelperThreads workers;
  ASSERT_EQ(workers.start(2, mask_of_worker, nullptr), 2u);
  workers.join();
  for (const sigset_t& mask : masks) {
    for (const int held : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGALRM}) {
      EXPECT_EQ(sigismember(&mask, held), 1) << held;
    }
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
      EXPECT_EQ(sigismember(&mask, fault), 0);
  }
  // And the thread that made it has its own mask back.
  sigset_t here;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &here);
  EXPECT_EQ(sigismember(&here, SIGINT), 0);
}

}  // namespace
