// The program removes, renames and writes no file but its own. The user's files beside the
// index stay as they were, whatever their names; where the file system has no unnamed files,
// the next build removes what a killed build left, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "e2e_fixture.hpp"
#include "fuse_view.hpp"
#include "index_bytes.hpp"
#include "sys/own_files.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

// The form of the program's temporary names, with six random characters after it.
constexpr char kTemporaryPrefix[] = "QUOTES.IDX.aphorizmator-build-";
constexpr uid_t kNobody = 65534;
// Long enough ago for a file that a build no longer writes.
constexpr auto kLongAgo = 2 * std::chrono::seconds(sys::kUnchangedBeforeRemoval);

std::string temporary_name(const char* random_part) {
  return std::string(kTemporaryPrefix) + random_part;
}

// What a file is, as far as a test can tell them apart: its kind, owner, links and bytes.
std::string description_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "gone";
  std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " +
                     std::to_string(info.st_nlink) + " ";
  if (S_ISREG(info.st_mode)) return what + read_file(path);
  if (S_ISLNK(info.st_mode)) return what + std::filesystem::read_symlink(path).string();
  return what;
}

// Files of the user's beside the index, each like a temporary file of the program in some
// ways but not in all; all must stay exactly as they are.
class UserFiles {
 public:
  explicit UserFiles(const std::string& dir) : dir_(dir) {
    plant("QUOTES.IDX-backup", index_bytes({1, 23}), 0644);
    plant("QUOTES.IDX-201231", index_bytes({1}), 0600);
    plant("QUOTES.IDX-XXXXXX", "", 0444);
    plant(temporary_name("Odd123"), "12345", 0644);  // no whole entries
    plant(temporary_name("Nobody"), index_bytes({1}), 0644);
    if (::geteuid() == 0) ::chown(path("Nobody").c_str(), kNobody, kNobody);
    plant(temporary_name("Linked"), index_bytes({1}), 0644);
    ::link(path("Linked").c_str(), (dir_ + "/QUOTES.IDX-hardlink").c_str());
    ::symlink("QUOTES.IDX-backup", path("Symlnk").c_str());
    set_changed_ago(path("Symlnk"), kLongAgo);
    ::mkdir(path("Dir123").c_str(), 0755);
    set_changed_ago(path("Dir123"), kLongAgo);
    remember();
  }

  // Adds a file that is in every way one a build of ours leaves, but held by a live build.
  void plant_locked() {
    plant(temporary_name("Locked"), index_bytes({1, 23}), 0644);
    lock_ = ::open(path("Locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    remember();
  }
  // Adds a file that is in every way one a killed build of ours left.
  void plant_abandoned() {
    plant(temporary_name("Unused"), index_bytes({1, 23}), 0644);
    remember();
  }
  // Adds a file that is in every way one a killed build of ours left, but written lately: a
  // live build's, whose lock another view of the directory holds.
  void plant_written_lately() {
    plant(temporary_name("Lately"), index_bytes({1, 23}), 0644);
    set_changed_ago(path("Lately"), std::chrono::seconds(sys::kUnchangedBeforeRemoval) / 2);
    remember();
  }

  ~UserFiles() {
    if (lock_ >= 0) ::close(lock_);
  }
  UserFiles(const UserFiles&) = delete;
  UserFiles& operator=(const UserFiles&) = delete;

  Strings names() const {
    Strings all;
    for (const auto& [name, description] : before_) all.push_back(name);
    return all;
  }
  void expect_unchanged() const {
    for (const auto& [name, description] : before_) {
      EXPECT_EQ(description_of(dir_ + "/" + name), description) << name;
    }
  }

 private:
  std::string path(const char* random_part) const {
    return dir_ + "/" + temporary_name(random_part);
  }
  // Unchanged for long, so that only what else sets it apart from a killed build's file
  // keeps it.
  void plant(const std::string& name, const std::string& bytes, mode_t mode) {
    write_file(dir_ + "/" + name, bytes);
    ::chmod((dir_ + "/" + name).c_str(), mode);
    set_changed_ago(dir_ + "/" + name, kLongAgo);
  }
  void remember() {
    before_.clear();
    for (const auto& name : list_dir(dir_)) before_[name] = description_of(dir_ + "/" + name);
  }

  std::string dir_;
  std::map<std::string, std::string> before_;
  int lock_ = -1;
};

Strings with_collection_and_index(Strings names) {
  names.push_back("QUOTES.BBS");
  names.push_back("QUOTES.IDX");
  std::sort(names.begin(), names.end());
  return names;
}

class OwnFiles : public EndToEnd {};

// With unnamed files the build has no temporary name, so it looks at no other file at all,
// not even at one that has every mark of a killed build's.
TEST_F(OwnFiles, ABuildLeavesEveryOtherFileAsItWas) {
  UserFiles user(dir_.path());
  user.plant_locked();
  user.plant_abandoned();
  write_collection(kTwoQuotes);
  const auto result = run_in_terminal(dir_.path());
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_TRUE(shows(result.rows, "Done!"));
  EXPECT_EQ(files(), with_collection_and_index(user.names()));
  user.expect_unchanged();
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes({1, 23}));
}

class OwnFilesOnFuse : public EndToEnd {
 protected:
  void SetUp() override {
    if (!view_.mounted()) GTEST_SKIP() << view_.why_not();
  }
  FuseView view_{dir_.path()};
};

// Without unnamed files a build names its file; killed, it leaves that file, and the next
// build removes it, while every file of the user's stays.
TEST_F(OwnFilesOnFuse, TheNextBuildRemovesAKilledBuildsFileAndNothingElse) {
  UserFiles user(view_.path());
  user.plant_locked();
  user.plant_written_lately();
  write_slow_collection(dir_.file("QUOTES.BBS"));
  bool killed = false;
  const auto first = run_signalled_mid_build(view_.path(), SIGKILL, killed);
  ASSERT_TRUE(killed) << "the build ended before it could be killed";
  ASSERT_EQ(WTERMSIG(first.wait_status), SIGKILL);
  Strings left = list_dir(view_.path());
  std::erase(left, "QUOTES.BBS");
  ASSERT_EQ(left.size(), user.names().size() + 1) << "the killed build left no file";
  for (const auto& name : left) {
    if (!shows(user.names(), name)) set_changed_ago(view_.file(name), kLongAgo);
  }

  // Through the mount, whose cache would still give the old size.
  write_file(view_.file("QUOTES.BBS"), kTwoQuotes);
  collection_ = kTwoQuotes;
  const auto next = run_in_terminal(view_.path());
  EXPECT_TRUE(next.exited_zero()) << next.wait_status;
  EXPECT_TRUE(shows(next.rows, "Done!")) << ::testing::PrintToString(next.rows);
  EXPECT_EQ(list_dir(view_.path()), with_collection_and_index(user.names()));
  user.expect_unchanged();
  EXPECT_EQ(read_file(view_.file("QUOTES.IDX")), index_bytes({1, 23}));
}

}  // namespace
