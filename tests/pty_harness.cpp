/*
 * Forks a child that sets up its descriptors, limits and user and then becomes the program under
 * test, while the parent observes it. In a terminal run the parent holds the master side: it feeds
 * what the program writes to an emulated screen, sends the screen's answers back as input, and
 * calls the test's hooks between reads. A job run puts a small shell between the two, which
 * reports each stop through a pipe. After the exit the parent compares terminal modes, then
 * empties the input queue, then collects the results; that order matters because emptying the
 * queue changes the modes. A detached run has no terminal and captures both outputs in files.
 */
#include "pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "support.hpp"

namespace testing_support {
namespace {

// A terminal run that takes longer is killed, so a hanging program fails its test instead of
// blocking the suite.
constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr uid_t kNobody = 65534;

// Starts from a fixed set, so the environment of the test runner does not reach the program. An
// extra setting replaces the one of the same name; the name is compared with its "=", so
// "TERM=dumb" replaces "TERM=xterm" but would leave a "TERMINFO=" entry alone.
std::vector<std::string> base_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/", "TERM=xterm", "LANG=C.UTF-8"};
  for (const auto& setting : extra) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(setting);
  }
  return env;
}

// In the child: start the program; never returns.
[[noreturn]] void exec_program(std::string program, const std::string& dir,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  // The setup steps leave with distinct statuses, so a failed test shows which one broke: 123 for
  // the terminal, 124 for the change of user, 125 for a redirection, 126 for the directory and 127
  // for the start itself. A relative program path is resolved after this change of directory.
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(program.data());
  // The argument array points into these copies, so they must stay alive and unchanged in size
  // until the program is started.
  std::vector<std::string> arg_copies = args;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copies = env;
  std::vector<char*> envp;
  for (auto& e : env_copies) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// Runs in the child only, since it exits the process on failure. It passes no O_CREAT with the
// flags used here, so the file must already exist.
void redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0600);
  if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(125);
  ::close(opened);
}

// Infinity leaves the inherited limit as it is. Otherwise the soft and hard limits are both set,
// so an ordinary user's program cannot raise it again; limits survive the start of a new program.
void limit_resource(int resource, rlim_t most) {
  if (most == RLIM_INFINITY) return;
  const rlimit limit{most, most};
  ::setrlimit(resource, &limit);
}

// Creates the file and returns its name, which mkstemp writes over the X's in place. The caller
// has to unlink it.
std::string temp_capture_path() {
  std::string path = "/tmp/aphorizmator-out-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  ::chmod(path.c_str(), 0666);
  return path;
}

// Compares field by field because a comparison of the whole struct would also cover padding and
// the separate speed fields.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// One small read from a pipe, as a slow reader makes them; false when nothing came.
bool read_a_little(int fd, std::string& into) {
  char chunk[1024];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  // End of file, an error and an empty nonblocking pipe all count as nothing.
  if (n <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool exited_with_zero(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Clock = std::chrono::steady_clock;
constexpr auto kSettleAfterContinue = std::chrono::milliseconds(300);
constexpr char kShellLines[] = "\n[1]+  Stopped\n$ fg\n";

// What a shell at its prompt reads of its terminal now: raw, without waiting.
std::size_t read_as_a_shell(int fd, char* into, std::size_t size) {
  termios saved{};
  ::tcgetattr(fd, &saved);
  termios raw = saved;
  // Without line mode, bytes that no newline has completed can be read too. With VMIN and VTIME at
  // 0 the read returns at once even when nothing is there.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &raw);
  const ssize_t n = ::read(fd, into, size);
  ::tcsetattr(fd, TCSANOW, &saved);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// In the child, as the terminal's session leader: a shell that runs the program as a job and
// writes one JobStop per stop to `report`; exits as the job did.
[[noreturn]] void run_as_job(int report, std::chrono::milliseconds stopped_for,
                             const std::function<void()>& exec_job) {
  termios start{};
  ::tcgetattr(STDIN_FILENO, &start);
  ::signal(SIGTTOU, SIG_IGN);  // as shells do: handing the terminal over from the background
  // The child and the shell both set the job's process group, so it is in place whichever of them
  // runs first. The child takes the foreground while SIGTTOU is still ignored, then restores the
  // default, because an ignored signal would stay ignored in the program.
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());  // in the foreground before it looks
    ::signal(SIGTTOU, SIG_DFL);
    exec_job();
  }
  ::setpgid(job, job);
  int status = 0;
  // WUNTRACED makes waitpid return for stops as well as for the end; the loop is left once the job
  // has exited or was killed. Each round takes the terminal back, and hands it over again before
  // SIGCONT so that the job wakes up in the foreground.
  while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    // Sent through the pipe as raw bytes, which works because the struct holds no pointers.
    JobStop stop;
    termios now{};
    ::tcgetattr(STDIN_FILENO, &now);
    stop.settings_as_at_start = same_modes(start, now);
    if (stopped_for.count() > 0) {
      std::this_thread::sleep_for(stopped_for);
      stop.read_count =
          read_as_a_shell(STDIN_FILENO, stop.read_while_stopped, sizeof stop.read_while_stopped);
    }
    (void)::write(STDIN_FILENO, kShellLines, sizeof kShellLines - 1);
    ::tcsetpgrp(STDIN_FILENO, job);
    ::kill(-job, SIGCONT);
    // Gives the job time to set its own modes again before they are looked at.
    std::this_thread::sleep_for(kSettleAfterContinue);
    ::tcgetattr(STDIN_FILENO, &now);
    stop.raw_after_continuing = (now.c_lflag & ICANON) == 0;
    (void)::write(report, &stop, sizeof stop);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Reads until the end of the pipe, so each write end must be closed by then or the read would
// block. The parent closes its own after the fork, and the program does not inherit one because
// the pipe is close-on-exec.
std::vector<JobStop> read_stops(int report) {
  std::vector<JobStop> stops;
  JobStop stop;
  while (::read(report, &stop, sizeof stop) == static_cast<ssize_t>(sizeof stop)) {
    stops.push_back(stop);
  }
  return stops;
}

// The terminal's answers, held back for `delay` as a slow link would.
class SlowLink {
 public:
  SlowLink(int master, std::chrono::milliseconds delay) : master_(master), delay_(delay) {}
  void send(std::string_view bytes) {
    // The delay is the same for each answer, so the queue stays in order of due time and checking
    // its front is enough. With a delay of 0 the answer is already due when deliver_due runs next.
    queued_.push_back({Clock::now() + delay_, std::string(bytes)});
    deliver_due();
  }
  // No thread or timer drives this: delayed answers go out only when the run loop calls it.
  void deliver_due() {
    while (!queued_.empty() && queued_.front().due <= Clock::now()) {
      const std::string& bytes = queued_.front().bytes;
      (void)::write(master_, bytes.data(), bytes.size());
      queued_.pop_front();
    }
  }

 private:
  struct Answer {
    Clock::time_point due;
    std::string bytes;
  };
  // Borrowed; the run function closes it.
  int master_;
  std::chrono::milliseconds delay_;
  std::deque<Answer> queued_;
};

// What is left in the terminal's input queue: first one read in its own mode, then the rest.
void read_input_queue(int slave, TerminalResult& result) {
  // In line mode a read without a complete line would block; with O_NONBLOCK it fails at once and
  // input_line stays empty.
  const int flags = ::fcntl(slave, F_GETFL);
  ::fcntl(slave, F_SETFL, flags | O_NONBLOCK);
  char chunk[4096];
  ssize_t n = ::read(slave, chunk, sizeof chunk);
  if (n > 0) result.input_line.assign(chunk, static_cast<std::size_t>(n));
  // With "ab", a newline and "cd" queued in line mode, input_line gets "ab" and its newline, and
  // input_left ends up with all five bytes.
  result.input_left = result.input_line;
  termios raw{};
  ::tcgetattr(slave, &raw);
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(slave, TCSANOW, &raw);
  while ((n = ::read(slave, chunk, sizeof chunk)) > 0) {
    result.input_left.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool TerminalResult::exited_zero() const {
  return exited_with_zero(wait_status);
}
bool DetachedResult::exited_zero() const {
  return exited_with_zero(wait_status);
}

void resize_terminal(EmulatedScreen& screen, int master, int width, int height) {
  // The emulator changes first, so that what the program draws in answer to the size signal meets
  // a screen of the new size.
  screen.resize(width, height);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(height);
  size.ws_col = static_cast<unsigned short>(width);
  ::ioctl(master, TIOCSWINSZ, &size);
}

TerminalResult run_program_in_terminal(const std::string& program, const std::string& dir,
                                       const TerminalOptions& options) {
  EmulatedScreen screen(options.width, options.height);
  screen.feed(options.prefill);
  // Sent after the prefill, which may have left the cursor anywhere.
  screen.feed("\x1b[" + std::to_string(options.start_row) + ";1H");

  const std::string out_path = temp_capture_path();
  const auto env = base_environment(options.env);
  // Stays 0 x 0 unless the size is to be reported.
  winsize size{};
  if (options.report_size) {
    size.ws_row = static_cast<unsigned short>(options.reported_height ? options.reported_height
                                                                      : options.height);
    size.ws_col = static_cast<unsigned short>(options.reported_width ? options.reported_width
                                                                     : options.width);
  }
  // For the broken pipe, child and parent both close the read end; a single one left open would
  // let the program's writes succeed.
  int broken[2] = {-1, -1};
  if (options.standard_output == StandardOutput::broken_pipe && ::pipe(broken) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int slow[2] = {-1, -1};
  // O_NONBLOCK applies to both ends, so the parent's own reads from this pipe never hold up the
  // run loop.
  if (options.standard_output == StandardOutput::slow_nonblocking_pipe &&
      ::pipe2(slow, O_NONBLOCK) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The slave stays open here too, so that its input queue outlives the program.
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  termios modes{};
  ::tcgetattr(slave, &modes);
  // Switched off before the modes are recorded for the later comparison, so it does not count as a
  // change made by the program.
  modes.c_lflag &= ~static_cast<tcflag_t>(options.local_modes_off);
  ::tcsetattr(slave, TCSANOW, &modes);
  // Typed before the program starts, so under the terminal's own settings, whatever the timing.
  (void)::write(master, options.stdin_text.data(), options.stdin_text.size());
  // Taken before the program can change them: taken after the fork, a busy machine can let
  // the program reach its raw mode first.
  termios before{};
  ::tcgetattr(master, &before);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(report[0]);
    // Starts a new session with the slave as controlling terminal and as descriptors 0 to 2, so
    // the redirections below have to come after it.
    if (::login_tty(slave) != 0) ::_exit(123);
    switch (options.standard_output) {
      case StandardOutput::captured:
        redirect(STDOUT_FILENO, out_path, O_WRONLY | O_TRUNC);
        break;
      case StandardOutput::terminal:
        break;
      case StandardOutput::closed:
        ::close(STDOUT_FILENO);
        break;
      case StandardOutput::broken_pipe:
        ::dup2(broken[1], STDOUT_FILENO);
        ::close(broken[0]);
        ::close(broken[1]);
        break;
      case StandardOutput::slow_nonblocking_pipe:
        ::dup2(slow[1], STDOUT_FILENO);
        ::close(slow[0]);
        ::close(slow[1]);
        break;
    }
    for (int fd : options.closed_descriptors) ::close(fd);
    limit_resource(RLIMIT_FSIZE, options.file_size_limit);
    limit_resource(RLIMIT_AS, options.address_space_limit);
    limit_resource(RLIMIT_NPROC, options.process_limit);
    if (options.as_unprivileged_user && ::getuid() == 0) {
      // The group goes first: once the user is no longer root, the process may not change its
      // group.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(124);
    }
    // Signals are ignored here, right before the start, so with as_job this affects the job and
    // not the shell that controls it. The setting carries over into the program.
    const auto exec_job = [&] {
      for (const int signo : options.ignored_signals) ::signal(signo, SIG_IGN);
      exec_program(program, dir, options.args, env);
    };
    // Does not return, so the direct start below is reached only without as_job.
    if (options.as_job) run_as_job(report[1], options.stopped_for, exec_job);
    exec_job();
  }

  ::close(report[1]);
  if (broken[0] >= 0) {
    ::close(broken[0]);
    ::close(broken[1]);
  }
  // The program must hold the only write end, so that the pipe ends when the program does.
  if (slow[1] >= 0) ::close(slow[1]);
  SlowLink link(master, options.reply_delay);
  if (options.answer_cursor_query) {
    // Both captures are references; link and options outlive the last feed of the screen.
    screen.on_reply([&link, &options](std::string_view bytes) {
      link.send(options.rewrite_reply ? options.rewrite_reply(bytes) : std::string(bytes));
    });
  }

  TerminalResult result;
  const auto deadline = Clock::now() + kRunLimit;
  bool exited = false;
  std::string slowly_read;
  while (Clock::now() < deadline) {
    link.deliver_due();
    // The hooks stop once the exit has been seen, since the pid has been reaped by then.
    if (!exited) {
      if (options.while_running) options.while_running(pid, master);
      if (options.while_running_on_screen) options.while_running_on_screen(pid, master, screen);
    }
    if (slow[0] >= 0) read_a_little(slow[0], slowly_read);
    // The slave stays open here, so the end of the program shows only through waitpid: wait
    // briefly, so that a run's time is the program's, and once it ended take only what is left.
    pollfd readable{master, POLLIN, 0};
    if (::poll(&readable, 1, exited ? 0 : 1) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) {
        screen.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        result.output.append(chunk, static_cast<std::size_t>(n));
        // More output may be waiting, so the exit is checked only when a poll finds nothing to
        // read.
        continue;
      }
    }
    if (exited) break;  // and nothing more arrived
    // Noticing the exit does not end the loop: another round collects output that was still in the
    // terminal.
    exited = ::waitpid(pid, &result.wait_status, WNOHANG) == pid;
  }
  // Past the deadline the process is killed and reaped, so wait_status shows a signal and
  // exited_zero is false. With as_job this process is the shell.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.wait_status, 0);
  }
  termios after{};
  ::tcgetattr(master, &after);
  result.settings_restored = same_modes(before, after);
  // Must follow the comparison of modes, because it switches the slave to raw reading.
  read_input_queue(slave, result);
  result.stops = read_stops(report[0]);
  ::close(report[0]);
  ::close(slave);
  ::close(master);

  result.rows = screen.rows();
  result.cursor = screen.cursor();
  // Empty unless standard output was captured in the file; for the slow pipe it is replaced below.
  result.stdout_bytes = read_file(out_path);
  ::unlink(out_path.c_str());
  if (slow[0] >= 0) {
    // Takes what the one small read per round had not caught up with when the program ended.
    while (read_a_little(slow[0], slowly_read)) {
    }
    ::close(slow[0]);
    result.stdout_bytes = slowly_read;
  }
  return result;
}

// Both outputs go to files, so the program can write any amount while the parent just waits; pipes
// would fill up with nobody reading. The wait has no time limit.
DetachedResult run_program_detached(const std::string& program, const std::string& dir,
                                    const std::vector<std::string>& env) {
  const std::string out_path = temp_capture_path();
  const std::string err_path = temp_capture_path();
  const auto environment = base_environment(env);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
    redirect(STDOUT_FILENO, out_path, O_WRONLY | O_TRUNC);
    redirect(STDERR_FILENO, err_path, O_WRONLY | O_TRUNC);
    exec_program(program, dir, {}, environment);
  }
  DetachedResult result;
  ::waitpid(pid, &result.wait_status, 0);
  result.stdout_bytes = read_file(out_path);
  result.stderr_bytes = read_file(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return result;
}

}  // namespace testing_support
