#include "sys/temporary_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support.hpp"
#include "sys/signal_cleanup.hpp"

namespace {

using sys::Publication;
using sys::TemporaryFile;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::signal_name;
using testing_support::write_file;
using Strings = std::vector<std::string>;

std::string contents_of(int fd) {
  char bytes[64] = {};
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
}

bool is_temporary_name(const std::string& name) {
  return name.size() == 17 && name.starts_with("QUOTES.IDX-");
}

struct KindCase {
  const char* name;
  TemporaryFile (*create)(const std::string&);
  Strings (*while_written)(const Strings& names);  // what the directory shows meanwhile
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class TemporaryFiles : public ::testing::TestWithParam<KindCase> {
 protected:
  TemporaryFile create() { return GetParam().create(dir_.file("QUOTES.IDX")); }
  Strings files() const { return list_dir(dir_.path()); }
  std::string index() const { return dir_.file("QUOTES.IDX"); }

  testing_support::TempDir dir_;
};

TEST_P(TemporaryFiles, PublishedUnderTheNameWithTheUsualPermissions) {
  const mode_t old_mask = ::umask(027);
  TemporaryFile file = create();
  ::umask(old_mask);
  ASSERT_TRUE(file);
  ASSERT_TRUE(sys::write_all(file.fd(), "entries"));
  EXPECT_EQ(files(), GetParam().while_written(files()));
  EXPECT_EQ(file.publish(index()), Publication::published);
  EXPECT_FALSE(file.has_name());
  EXPECT_EQ(files(), (Strings{"QUOTES.IDX"}));
  EXPECT_EQ(read_file(index()), "entries");
  struct stat info {};
  ASSERT_EQ(::stat(index().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_P(TemporaryFiles, NeverReplacesAFileAndSaysWhetherItCameMeanwhile) {
  write_file(index(), "old");
  TemporaryFile late = create();
  EXPECT_EQ(late.publish(index()), Publication::name_taken);
  ::unlink(index().c_str());

  TemporaryFile early = create();
  ASSERT_TRUE(sys::write_all(early.fd(), "ours"));
  write_file(index(), "theirs");
  EXPECT_EQ(early.publish(index()), Publication::taken_meanwhile);
  EXPECT_EQ(read_file(index()), "theirs");
  EXPECT_EQ(contents_of(early.fd()), "ours");
  EXPECT_EQ(files(), (Strings{"QUOTES.IDX"}));
}

TEST_P(TemporaryFiles, LeavesNothingUnlessPublished) {
  {
    TemporaryFile file = create();
    ASSERT_TRUE(file);
    TemporaryFile moved = std::move(file);
    EXPECT_FALSE(file);  // a moved-from file is empty
    EXPECT_FALSE(file.has_name());
    EXPECT_TRUE(moved);
    TemporaryFile other = create();
    other = std::move(moved);  // the file `other` held goes
    EXPECT_EQ(files(), GetParam().while_written(files()));
    ASSERT_TRUE(sys::write_all(other.fd(), "kept"));
    other.drop_name();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(contents_of(other.fd()), "kept");
  }
  { TemporaryFile forgotten = create(); }
  EXPECT_TRUE(files().empty());
}

Strings nothing_shown(const Strings&) {
  return {};
}
Strings one_temporary_name(const Strings& names) {
  return names.size() == 1 && is_temporary_name(names[0]) ? names : Strings{"a temporary name"};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TemporaryFiles,
    ::testing::Values(KindCase{"Unnamed", TemporaryFile::create_unnamed, nothing_shown},
                      KindCase{"Named", TemporaryFile::create_named, one_temporary_name}),
    [](const auto& info) { return std::string(info.param.name); });

// File systems that lack some of the naming calls, as FUSE file systems may.
int refuse_unsupported(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int refuse_not_permitted(const char*, const char*) {
  errno = EPERM;
  return -1;
}
int refuse_unnamed_link(int, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}
int refuse_broken(const char*, const char*) {
  errno = EIO;
  return -1;
}

struct NamingCase {
  const char* name;
  bool named;
  sys::NamingCalls calls;
  bool taken_meanwhile;  // another file gets the name before the publication
  Publication expected;
  friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, PublishesWithWhatTheFileSystemHasAndNeverReplaces) {
  const NamingCase& c = GetParam();
  testing_support::TempDir dir;
  const std::string index = dir.file("QUOTES.IDX");
  TemporaryFile file =
      c.named ? TemporaryFile::create_named(index) : TemporaryFile::create_unnamed(index);
  ASSERT_TRUE(sys::write_all(file.fd(), "ours"));
  if (c.taken_meanwhile) write_file(index, "theirs");
  EXPECT_EQ(file.publish(index, c.calls), c.expected);
  const bool published = c.expected == Publication::published;
  EXPECT_EQ(read_file(index), published ? "ours" : c.taken_meanwhile ? "theirs" : "");
  EXPECT_EQ(list_dir(dir.path()),
            published || c.taken_meanwhile ? Strings{"QUOTES.IDX"} : Strings{});
  EXPECT_EQ(contents_of(file.fd()), "ours");
}

const sys::NamingCalls kSystem = sys::kSystemNaming;
const sys::NamingCalls kLinksOnly = {sys::kSystemNaming.link_unnamed, refuse_unsupported, ::link,
                                     ::rename};
const sys::NamingCalls kNeither = {refuse_unnamed_link, refuse_unsupported, refuse_not_permitted,
                                   ::rename};
const sys::NamingCalls kBroken = {sys::kSystemNaming.link_unnamed, refuse_broken, ::link, ::rename};

INSTANTIATE_TEST_SUITE_P(
    FileSystems, Naming,
    ::testing::Values(
        NamingCase{"UnnamedLinked", false, kSystem, false, Publication::published},
        NamingCase{"NamedRenamedWithoutReplacing", true, kSystem, false, Publication::published},
        NamingCase{"NamedLinkedWithoutNoReplaceRename", true, kLinksOnly, false,
                   Publication::published},
        NamingCase{"NamedLinkNeverReplaces", true, kLinksOnly, true, Publication::taken_meanwhile},
        NamingCase{"NamedNeitherChecksThenRenames", true, kNeither, false, Publication::published},
        NamingCase{"NamedNeitherNeverReplaces", true, kNeither, true, Publication::taken_meanwhile},
        NamingCase{"UnnamedWithoutLinksIsCopiedThenRenamed", false, kNeither, false,
                   Publication::published},
        NamingCase{"UnnamedWithoutLinksNeverReplaces", false, kNeither, true,
                   Publication::taken_meanwhile},
        NamingCase{"OtherErrorsFail", true, kBroken, false, Publication::failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Leftovers, OnlyFilesNoWriterHoldsAreRemoved) {
  testing_support::TempDir dir;
  const auto path = [&](const char* name) { return dir.file(name); };
  write_file(path("QUOTES.IDX-abc123"), "abandoned");
  write_file(path("QUOTES.IDX-def456"), "being written");
  write_file(path("QUOTES.IDX-toolong"), "not ours");
  write_file(path("OTHER.IDX-abc123"), "not ours");
  ASSERT_EQ(::mkdir(path("QUOTES.IDX-dir123").c_str(), 0755), 0);
  const int writer = ::open(path("QUOTES.IDX-def456").c_str(), O_RDWR);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  sys::remove_abandoned(path("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir.path()), (Strings{"OTHER.IDX-abc123", "QUOTES.IDX-def456",
                                           "QUOTES.IDX-dir123", "QUOTES.IDX-toolong"}));
  ::close(writer);  // the writer dies
  TemporaryFile next = TemporaryFile::create_for(path("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir.path()),
            (Strings{"OTHER.IDX-abc123", "QUOTES.IDX-dir123", "QUOTES.IDX-toolong"}));
}

TEST(Leftovers, AKilledWritersFileGoesWithTheNextFileMade) {
  testing_support::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TemporaryFile file = TemporaryFile::create_named(dir.file("QUOTES.IDX"));
    ::kill(::getpid(), SIGKILL);  // nothing can clean up after this
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  const Strings left = list_dir(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(is_temporary_name(left[0])) << left[0];
  TemporaryFile next = TemporaryFile::create_for(dir.file("QUOTES.IDX"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next.publish(dir.file("QUOTES.IDX")), Publication::published);
  EXPECT_EQ(list_dir(dir.path()), (Strings{"QUOTES.IDX"}));
}

TEST(Leftovers, ANamedFileIsLockedWhileItLives) {
  testing_support::TempDir dir;
  TemporaryFile file = TemporaryFile::create_named(dir.file("QUOTES.IDX"));
  const Strings names = list_dir(dir.path());
  ASSERT_EQ(names.size(), 1u);
  sys::remove_abandoned(dir.file("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir.path()), names);
  const int other = ::open(dir.file(names[0]).c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// Each signal that ends the process by default removes a named file before the death.
class DyingWriter : public ::testing::TestWithParam<int> {};

TEST_P(DyingWriter, SignalRemovesTheNamedFile) {
  testing_support::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    sys::install_signal_cleanup();
    TemporaryFile file = TemporaryFile::create_named(dir.file("QUOTES.IDX"));
    if (!file || list_dir(dir.path()).size() != 1) ::_exit(2);
    ::raise(GetParam());
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, DyingWriter,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                                           SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                           SIGTRAP, SIGSYS, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX),
                         [](const auto& info) { return signal_name(info.param); });

}  // namespace
