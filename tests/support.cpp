#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

// Removes, once this process and every fork of it have gone, however they went, each
// directory named to it that is still there: a test ended by its time limit, a crash or a
// sanitizer runs no destructor. It runs apart from the test (its own session, not a child
// of it), so that whatever ends the test and its children does not end it too.
constexpr char kSweep[] =
    "while IFS= read -r dir; do set -- \"$@\" \"$dir\"; done;"
    "for dir; do chmod -R u+rwx -- \"$dir\" 2>/dev/null; rm -rf -- \"$dir\"; done";

// Our end of the sweeper's list, or -1 where none could be started.
int start_sweeper() {
  int list[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, list) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::fork() == 0) {
      ::setsid();
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(list[0], STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::close_range(STDERR_FILENO + 1, ~0U, 0);  // nothing of the test's held open
      ::execl("/bin/sh", "sh", "-c", kSweep, static_cast<char*>(nullptr));
    }
    ::_exit(0);
  }
  ::close(list[0]);
  if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid) {
    ::close(list[1]);
    return -1;
  }
  return list[1];
}

void sweep_when_gone(const std::string& path) {
  static const int list = start_sweeper();
  const std::string line = path + "\n";
  // A sweeper that could not start its shell must not end the test with SIGPIPE.
  if (list >= 0) (void)::send(list, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "aphorizmator-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  sweep_when_gone(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ChangeDir::ChangeDir(const std::string& path) {
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr || ::chdir(path.c_str()) != 0) {
    throw std::runtime_error("chdir failed");
  }
  previous_ = here;
}

ChangeDir::~ChangeDir() {
  (void)::chdir(previous_.c_str());
}

bool page_in_cache(int fd, long offset) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const auto size = static_cast<std::size_t>(page_size);
  void* const page = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, offset - offset % page_size);
  if (page == MAP_FAILED) throw std::runtime_error("cannot map the file");
  unsigned char in_core = 0;
  const int asked = ::mincore(page, size, &in_core);
  ::munmap(page, size);
  if (asked != 0) throw std::runtime_error("mincore failed");
  return (in_core & 1) != 0;
}

bool refuses_to_wait_at(int fd, long offset) {
  char byte;
  iovec one{&byte, 1};
  return ::preadv2(fd, &one, 1, offset, RWF_NOWAIT) < 0 && errno == EAGAIN;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void set_changed_ago(const std::string& path, std::chrono::seconds ago) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec then{static_cast<time_t>(now.tv_sec - ago.count()), 0};
  const timespec times[2] = {then, then};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the times of " + path);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string signal_name(int signo) {
  const char* name = ::sigabbrev_np(signo);
  return name != nullptr ? std::string(name) : "RT" + std::to_string(signo);
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace testing_support
