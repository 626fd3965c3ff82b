// Runs the built program the way a user does: in a pseudo-terminal whose screen is a real
// emulator, or detached from any terminal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vterm_screen.hpp"

namespace testing_support {

enum class StandardOutput {
  captured,               // into a file the result carries
  terminal,               // the terminal, like the console
  closed,                 // no descriptor 1 at all
  broken_pipe,            // a pipe nobody reads any more
  slow_nonblocking_pipe,  // a pipe set O_NONBLOCK, read a little at a time; captured too
};

struct TerminalOptions {
  int width = 80;
  int height = 25;
  int start_row = 1;    // the cursor stands at column 1 of this row at the start
  std::string prefill;  // shown on the screen before the program starts
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value, on top of PATH, HOME, TERM and LANG
  StandardOutput standard_output = StandardOutput::captured;
  std::vector<int> closed_descriptors;  // closed in the program, after the above
  bool answer_cursor_query = true;
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_unprivileged_user = false;  // when run as root, so that permissions apply
  std::string stdin_text;             // typed into the terminal before the program starts
  // Called between reads while the program runs, with its pid and the terminal's master.
  std::function<void(pid_t, int)> while_running;
  // The same, with the emulated screen at hand (to resize it, for one).
  std::function<void(pid_t, int, EmulatedScreen&)> while_running_on_screen;
  bool report_size = true;                   // false: the terminal says 0 x 0, as serial lines do
  std::chrono::milliseconds reply_delay{0};  // how long the terminal's answers take to arrive
  // Runs the program as a shell runs a job: in its own process group in the terminal's
  // foreground. Whenever it stops, the shell takes the terminal back, notes the settings,
  // prints "[1]+  Stopped" and "$ fg" on lines of their own, puts the job in the foreground
  // again, continues it, and 300 ms later notes the settings once more. The pid given to
  // `while_running` is then the shell's.
  bool as_job = false;
  // With as_job: how long the shell leaves the job stopped, reading what its terminal sends
  // meanwhile as a shell at its prompt does, before it writes its lines.
  std::chrono::milliseconds stopped_for{0};
  // The size the terminal reports, when not the emulator's: one too large to emulate. The
  // emulator keeps the cursor on its own screen, so a report may need `rewrite_reply` too.
  int reported_width = 0;
  int reported_height = 0;
  // What the terminal answers in place of each of the emulator's answers, when given.
  std::function<std::string(std::string_view)> rewrite_reply;
  rlim_t address_space_limit = RLIM_INFINITY;
  // Left ignored for the program, as supervisors and nohup-like wrappers do.
  std::vector<int> ignored_signals;
  // Processes and threads of the user (RLIMIT_NPROC): it holds only for a user other than
  // root, so with `as_unprivileged_user`.
  rlim_t process_limit = RLIM_INFINITY;
  // Local modes (c_lflag) the terminal has off from the start, as `stty -echoctl` leaves it.
  unsigned local_modes_off = 0;
};

// What the shell of a job saw at one stop.
struct JobStop {
  bool settings_as_at_start = false;  // while stopped, the terminal had its settings of the start
  bool raw_after_continuing = false;  // 300 ms after continuing, line editing was off
  // What the shell read while the job was stopped (with stopped_for), as raw bytes.
  char read_while_stopped[64] = {};
  std::size_t read_count = 0;
  std::string_view read() const { return {read_while_stopped, read_count}; }
};

struct TerminalResult {
  std::vector<std::string> rows;  // UTF-8, trailing blanks dropped
  Position cursor;
  std::string stdout_bytes;
  int wait_status = -1;
  bool settings_restored = false;  // the terminal's modes after the run equal those before
  // The terminal's input queue after the run, as the shell would read it next: the line a
  // read in the terminal's own mode returns first (empty when no line is complete), and
  // every byte left, that line included.
  std::string input_line;
  std::string input_left;
  std::vector<JobStop> stops;  // as_job: one per stop
  std::string output;          // every byte the terminal was sent, echo included
  bool exited_zero() const;
};

// Resizes the emulator and then the pseudo-terminal, as a terminal window does; the kernel
// sends SIGWINCH to the terminal's foreground process group.
void resize_terminal(EmulatedScreen& screen, int master, int width, int height);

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
