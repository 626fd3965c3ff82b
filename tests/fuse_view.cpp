#include "fuse_view.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {
namespace {

constexpr char kBindfs[] = "/usr/bin/bindfs";

// Runs bindfs, which returns once the mount stands; its exit status.
int run_bindfs(const std::string& source, const std::string& mount_point) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl(kBindfs, kBindfs, "--no-allow-other", source.c_str(), mount_point.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FuseView::FuseView(const std::string& source) {
  if (::access(kBindfs, X_OK) != 0) {
    why_not_ = "needs bindfs for a FUSE mount (scripts/deps test installs it)";
  } else if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "FUSE mounts need root and a usable /dev/fuse on this machine";
  } else if (run_bindfs(source, path()) != 0) {
    why_not_ = "bindfs could not mount here (mounting is not allowed on this machine)";
  }
}

FuseView::~FuseView() {
  // Detached: a program killed in the mount may still be on its way out.
  if (mounted()) ::umount2(path().c_str(), MNT_DETACH);
}

}  // namespace testing_support
