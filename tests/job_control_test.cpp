#include "sys/job_control.hpp"

#include <gtest/gtest.h>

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

}  // namespace
