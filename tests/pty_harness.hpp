// Runs the built program the way a user does: in a pseudo-terminal whose screen is a real
// emulator, or detached from any terminal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "vterm_screen.hpp"

namespace testing_support {

enum class StandardOutput {
  captured,     // into a file the result carries
  terminal,     // the terminal, like the console
  closed,       // no descriptor 1 at all
  broken_pipe,  // a pipe nobody reads any more
};

struct TerminalOptions {
  int width = 80;
  int height = 25;
  int start_row = 1;    // the cursor stands at column 1 of this row at the start
  std::string prefill;  // shown on the screen before the program starts
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value, on top of PATH, HOME, TERM and LANG
  StandardOutput standard_output = StandardOutput::captured;
  bool answer_cursor_query = true;
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_unprivileged_user = false;  // when run as root, so that permissions apply
  std::string stdin_text;             // typed into the terminal before the program starts
  // Called between reads while the program runs, with its pid and the terminal's master.
  std::function<void(pid_t, int)> while_running;
  // Called with the screen's rows (as in the result) after output arrived while it runs.
  std::function<void(const std::vector<std::string>&)> while_showing;
};

struct TerminalResult {
  std::vector<std::string> rows;  // UTF-8, trailing blanks dropped
  Position cursor;
  std::string stdout_bytes;
  int wait_status = -1;
  bool settings_restored = false;  // the terminal's modes after the run equal those before
  bool exited_zero() const;
};

// Runs `program` in `dir`.
TerminalResult run_program_in_terminal(const std::string& program, const std::string& dir,
                                       const TerminalOptions& options = {});

struct DetachedResult {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int wait_status = -1;
  bool exited_zero() const;
};

// No controlling terminal at all (a new session), as under cron or a service manager.
DetachedResult run_program_detached(const std::string& program, const std::string& dir,
                                    const std::vector<std::string>& env = {});

}  // namespace testing_support
