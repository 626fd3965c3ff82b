#include "pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support.hpp"

namespace testing_support {
namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr uid_t kNobody = 65534;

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
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(program.data());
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

void redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0600);
  if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(125);
  ::close(opened);
}

std::string temp_capture_path() {
  std::string path = "/tmp/aphorizmator-out-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  ::chmod(path.c_str(), 0666);
  return path;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool exited_with_zero(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool TerminalResult::exited_zero() const {
  return exited_with_zero(wait_status);
}
bool DetachedResult::exited_zero() const {
  return exited_with_zero(wait_status);
}

TerminalResult run_program_in_terminal(const std::string& program, const std::string& dir,
                                       const TerminalOptions& options) {
  EmulatedScreen screen(options.width, options.height);
  screen.feed(options.prefill);
  screen.feed("\x1b[" + std::to_string(options.start_row) + ";1H");

  const std::string out_path = temp_capture_path();
  const auto env = base_environment(options.env);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.height);
  size.ws_col = static_cast<unsigned short>(options.width);
  int broken[2] = {-1, -1};
  if (options.standard_output == StandardOutput::broken_pipe && ::pipe(broken) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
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
    }
    if (options.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.as_unprivileged_user && ::getuid() == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(124);
    }
    exec_program(program, dir, options.args, env);
  }

  if (broken[0] >= 0) {
    ::close(broken[0]);
    ::close(broken[1]);
  }
  termios before{};
  ::tcgetattr(master, &before);
  if (options.answer_cursor_query) {
    screen.on_reply(
        [master](std::string_view bytes) { (void)::write(master, bytes.data(), bytes.size()); });
  }
  if (!options.stdin_text.empty()) {
    (void)::write(master, options.stdin_text.data(), options.stdin_text.size());
  }

  TerminalResult result;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (options.while_running && !exited) options.while_running(pid, master);
    pollfd readable{master, POLLIN, 0};
    if (::poll(&readable, 1, 10) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) {
        screen.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        if (options.while_showing && !exited) options.while_showing(screen.rows());
        continue;
      }
      // EIO means no process holds the terminal open right now, not that ours has ended.
      if (!exited) ::usleep(1000);
    }
    if (exited) break;  // and nothing more arrived
    exited = ::waitpid(pid, &result.wait_status, WNOHANG) == pid;
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.wait_status, 0);
  }
  termios after{};
  ::tcgetattr(master, &after);
  result.settings_restored = same_modes(before, after);
  ::close(master);

  result.rows = screen.rows();
  result.cursor = screen.cursor();
  result.stdout_bytes = read_file(out_path);
  ::unlink(out_path.c_str());
  return result;
}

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
