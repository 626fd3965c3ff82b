// Runs a program in a pseudo-terminal whose screen is a terminal emulator (libvterm) that
// answers cursor queries, and waits for it: the cost of a real terminal, for timing.
// Usage: in_terminal PROGRAM [ARGS...]   (in the current directory, on an 80 x 25 screen)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pty_harness.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: in_terminal PROGRAM [ARGS...]\n");
    return 2;
  }
  testing_support::TerminalOptions options;
  options.standard_output = testing_support::StandardOutput::terminal;
  options.args.assign(argv + 2, argv + argc);
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return 2;
  const auto result = testing_support::run_program_in_terminal(argv[1], here, options);
  return result.exited_zero() ? 0 : 1;
}
