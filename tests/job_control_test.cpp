#include "sys/job_control.hpp"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

void (*disposition(int signo))(int) {
  struct sigaction now {};
  ::sigaction(signo, nullptr, &now);
  return now.sa_handler;
}

TEST(JobControl, SignalsAreNotedForTheMainFlow) {
  {
    const sys::JobControl scope;
    ::raise(SIGWINCH);
    const auto resize = sys::take_screen_change();
    EXPECT_TRUE(resize.resized);
    EXPECT_FALSE(resize.continued);
    EXPECT_FALSE(sys::take_screen_change()) << "taken once";

    ::raise(SIGTSTP);
    EXPECT_TRUE(sys::stop_requested());  // and this process runs on
    EXPECT_EQ(disposition(SIGTSTP), SIG_DFL) << "a second one would stop at once";
    sys::keep_noting_stops();
    EXPECT_NE(disposition(SIGTSTP), SIG_DFL) << "within a wait that looks again soon";
    EXPECT_TRUE(sys::stop_requested());
    ::raise(SIGCONT);
    EXPECT_FALSE(sys::stop_requested()) << "a continue cancels the stop owed";
    EXPECT_TRUE(sys::take_screen_change().continued);
    EXPECT_NE(disposition(SIGTSTP), SIG_DFL) << "noted again after the continue";
  }
  EXPECT_EQ(disposition(SIGTSTP), SIG_DFL);
  EXPECT_EQ(disposition(SIGWINCH), SIG_DFL);
}

TEST(JobControl, EndedByItsOwnerTheScopeEndsOnce) {
  {
    sys::JobControl scope;
    scope.end();
    EXPECT_EQ(disposition(SIGWINCH), SIG_DFL) << "put back at once";
  }
  const sys::JobControl later;
  ::raise(SIGTSTP);
  ::raise(SIGCONT);
  EXPECT_TRUE(sys::take_screen_change().continued);
  EXPECT_NE(disposition(SIGTSTP), SIG_DFL) << "the later scope still counts as open";
}

TEST(JobControl, SignalsIgnoredBeforeStayIgnored) {
  ::signal(SIGTTOU, SIG_IGN);
  {
    const sys::JobControl scope;
    EXPECT_EQ(disposition(SIGTTOU), SIG_IGN);
    EXPECT_NE(disposition(SIGTTIN), SIG_IGN);
  }
  EXPECT_EQ(disposition(SIGTTOU), SIG_IGN);
  ::signal(SIGTTOU, SIG_DFL);
}

// In a child that stops itself for a stop owed, with SIGCONT as whoever started it left it;
// exits with what it noted afterwards: 1 for the stop, 2 for the continue. In a process group
// of its own, whose parent is in the session: the system discards a stop signal in a group
// that nobody could continue, as when the tests run detached from a terminal.
[[noreturn]] void stop_itself_with_continue(void (*disposition)(int)) {
  ::setpgid(0, 0);
  ::signal(SIGCONT, disposition);
  const sys::JobControl scope;
  ::raise(SIGTSTP);
  sys::stop_now();
  const sys::ScreenChange change = sys::take_screen_change();
  ::_exit((change.stopped ? 1 : 0) | (change.continued ? 2 : 0));
}

TEST(JobControl, AStopTakenHereIsKnownWhateverSigcontsDisposition) {
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    const pid_t child = ::fork();
    if (child == 0) stop_itself_with_continue(disposition);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << (disposition == SIG_IGN ? "ignored" : "default");
  }
}

// How a stop owed (SIGTSTP) was carried out when a second stop signal (SIGTTIN) came the given
// number of instructions after the program set out to carry it out.
struct StopOutcome {
  bool injected = false;  // false: the process stopped before that instruction
  int stopped_by = 0;
  bool still_owed = false;  // the second signal was noted for the next stop
};

// In a child traced instruction by instruction; the handlers and flags are this program's own.
[[noreturn]] void carry_out_a_stop_owed() {
  ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  sys::JobControl scope;
  // Symbols bound before the tracer counts, so that it steps through few instructions.
  sys::stop_now();
  (void)::signal(SIGUSR1, SIG_DFL);
  (void)::kill(::getpid(), 0);
  ::raise(SIGTSTP);
  ::raise(SIGUSR2);  // the tracer counts instructions from here
  sys::stop_now();
  ::_exit(sys::stop_requested() ? 1 : 0);
}

// Lets the child run to its end, delivering every signal it gets and noting the first.
void run_to_the_end(pid_t child, StopOutcome& outcome) {
  int status = 0;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    siginfo_t info{};
    const bool delivery = ::ptrace(PTRACE_GETSIGINFO, child, nullptr, &info) == 0;
    const int signo = delivery ? WSTOPSIG(status) : 0;  // a group stop goes on as if continued
    if (outcome.stopped_by == 0) outcome.stopped_by = signo;
    ::ptrace(PTRACE_CONT, child, nullptr, signo);
  }
  outcome.still_owed = WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

StopOutcome second_stop_signal_at(long instruction) {
  StopOutcome outcome;
  const pid_t child = ::fork();
  if (child == 0) carry_out_a_stop_owed();
  int status = 0;
  ::waitpid(child, &status, 0);  // SIGTSTP, for the handler
  ::ptrace(PTRACE_CONT, child, nullptr, SIGTSTP);
  ::waitpid(child, &status, 0);  // SIGUSR2, dropped
  for (long i = 0; i < instruction; ++i) {
    ::ptrace(PTRACE_SINGLESTEP, child, nullptr, 0);
    ::waitpid(child, &status, 0);
    if (WSTOPSIG(status) != SIGTRAP) {  // the stop itself came first
      outcome.stopped_by = WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, child, nullptr, WSTOPSIG(status));
      run_to_the_end(child, outcome);
      return outcome;
    }
  }
  outcome.injected = true;
  ::ptrace(PTRACE_CONT, child, nullptr, SIGTTIN);
  run_to_the_end(child, outcome);
  return outcome;
}

TEST(JobControl, AStopSignalThatComesWhileAStopIsTakenIsNeverLost) {
  long instruction = 0;
  for (;; ++instruction) {
    const StopOutcome outcome = second_stop_signal_at(instruction);
    if (!outcome.injected) break;
    // Either the second signal came first and stopped the process, or it is owed afterwards.
    EXPECT_TRUE(outcome.stopped_by == SIGTTIN || outcome.still_owed)
        << "lost when it came " << instruction << " instructions in";
  }
  EXPECT_GT(instruction, 3) << "every instruction up to the stop was tried";
}

}  // namespace
