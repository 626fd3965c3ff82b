/*
 * Checks how a file is written under a temporary name or with no name at all, then published under
 * its final name without replacing a file already there, and what becomes of names that were never
 * published. Tables of cases run the same test body over both kinds of file, over file systems
 * lacking some naming calls, over candidates for a sweep, and over signals. Results are judged by
 * listing a fresh directory and by reading contents through the final path or the still open
 * descriptor. Where a writer has to die, a forked child does so and the parent inspects what is
 * left.
 */
#include "sys/temporary_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Reads through the descriptor, so it works for a file whose name is gone or never existed. pread
// starts at offset 0 whatever was written before and leaves the descriptor's position alone. An
// empty file and a failed read both give "", and contents past 64 bytes are cut off.
std::string contents_of(int fd) {
  char bytes[64] = {};
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
}

// The record size handed to creation and to the sweep: a leftover of 8 bytes is two whole records,
// one of 5 bytes is not.
constexpr off_t kRecord = 4;
constexpr char kTemporaryPrefix[] = "QUOTES.IDX.aphorizmator-build-";

// sizeof counts the terminating NUL, hence the - 1; the 6 is the length of the random part. Only
// length and prefix are compared, so "abc-12" passes here as a random part although the sweep must
// leave such a file alone.
bool is_temporary_name(const std::string& name) {
  return name.size() == sizeof kTemporaryPrefix - 1 + 6 && name.starts_with(kTemporaryPrefix);
}

TemporaryFile unnamed(const std::string& final_name) {
  return TemporaryFile::create_unnamed(final_name, kRecord);
}
TemporaryFile named(const std::string& final_name) {
  return TemporaryFile::create_named(final_name, kRecord);
}

// One way of creating the file. while_written is given the real listing and returns the one to
// expect, because the random part of a name cannot be known beforehand. PrintTo makes a failure
// show the case's name instead of its raw bytes.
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
  // The mask is in force only during creation and is put back before the first assertion, since a
  // failing ASSERT leaves the test at once and would otherwise pass the mask on to later tests.
  const mode_t old_mask = ::umask(027);
  TemporaryFile file = create();
  ::umask(old_mask);
  ASSERT_TRUE(file);
  ASSERT_TRUE(sys::write_all(file.fd(), "entries"));
  // For a named file this compares the listing with itself, provided it is a single temporary
  // name; for an unnamed one the listing has to be empty.
  EXPECT_EQ(files(), GetParam().while_written(files()));
  EXPECT_EQ(file.publish(index()), Publication::published);
  EXPECT_EQ(files(), (Strings{"QUOTES.IDX"}));
  EXPECT_EQ(read_file(index()), "entries");
  struct stat info {};
  ASSERT_EQ(::stat(index().c_str(), &info), 0);
  // 0666 less the mask 027 is 0640. The old mask is back by the time of publishing, so the mode
  // has to follow the mask in force at creation.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_P(TemporaryFiles, NeverReplacesAFileThereBeforeOrMeanwhile) {
  write_file(index(), "old");
  // Created while the final name is already taken: creation does not mind, and only publishing
  // reports it.
  TemporaryFile late = create();
  EXPECT_EQ(late.publish(index()), Publication::name_taken);
  ::unlink(index().c_str());

  TemporaryFile early = create();
  ASSERT_TRUE(sys::write_all(early.fd(), "ours"));
  write_file(index(), "theirs");
  EXPECT_EQ(early.publish(index()), Publication::name_taken);
  EXPECT_EQ(read_file(index()), "theirs");
  EXPECT_EQ(contents_of(early.fd()), "ours");
  // Both file objects are still alive here, so a refused publication must itself have taken the
  // temporary name away rather than left it to the destructor.
  EXPECT_EQ(files(), (Strings{"QUOTES.IDX"}));
}

TEST_P(TemporaryFiles, LeavesNothingUnlessPublished) {
  {
    // A vector moves its elements about, so ownership of the name passes through a move
    // construction, a move assignment and the end of each emptied object. The name must survive
    // all of these and go exactly once.
    std::vector<TemporaryFile> moved;
    {
      TemporaryFile file = create();
      ASSERT_TRUE(file);
      moved.push_back(std::move(file));
      EXPECT_FALSE(file);  // a moved-from file is empty, and its end removes nothing
    }
    ASSERT_TRUE(moved[0]);
    TemporaryFile other = create();
    other = std::move(moved[0]);  // the file `other` held goes
    moved.clear();
    // Two files were open a moment ago. For the named kind exactly one name may remain: a second
    // would mean the assignment leaked the file it replaced, none would mean an emptied object
    // removed a name it no longer owned.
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
// The fallback text differs from any listing that fails the check, so the caller's comparison
// fails and prints the names really found.
Strings one_temporary_name(const Strings& names) {
  return names.size() == 1 && is_temporary_name(names[0]) ? names : Strings{"a temporary name"};
}

INSTANTIATE_TEST_SUITE_P(Kinds, TemporaryFiles,
                         ::testing::Values(KindCase{"Unnamed", unnamed, nothing_shown},
                                           KindCase{"Named", named, one_temporary_name}),
                         [](const auto& info) { return std::string(info.param.name); });

// File systems that lack some of the naming calls, as FUSE file systems may.
int refuse_unsupported(const char*, const char*) {
  // The refusals below imitate system calls: -1 with the reason in errno. The choice of errno
  // matters, since publishing goes on to another way for some errors and gives up for others.
  // EINVAL is what a rename with flags reports where the file system does not know the flag.
  errno = EINVAL;
  return -1;
}
int refuse_not_permitted(const char*, const char*) {
  // link reports EPERM on a file system that has no hard links.
  errno = EPERM;
  return -1;
}
int refuse_unnamed_link(int, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}
int refuse_without_proc(int, const char*) {
  // An unnamed file can be given a name through its entry under /proc/self/fd; without /proc
  // mounted that path does not exist, hence ENOENT.
  errno = ENOENT;
  return -1;
}
int refuse_disk_full(int, const char*) {
  errno = ENOSPC;
  return -1;
}
int refuse_broken(const char*, const char*) {
  errno = EIO;
  return -1;
}

// One file system and the outcome expected of it. The calls are passed to publish in place of the
// system's own, so no such file system has to be mounted.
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
  TemporaryFile file = c.named ? named(index) : unnamed(index);
  ASSERT_TRUE(sys::write_all(file.fd(), "ours"));
  if (c.taken_meanwhile) write_file(index, "theirs");
  EXPECT_EQ(file.publish(index, c.calls), c.expected);
  const bool published = c.expected == Publication::published;
  // read_file gives "" for a missing file, which covers the cases where publishing failed and
  // nobody else took the name.
  EXPECT_EQ(read_file(index), published ? "ours" : c.taken_meanwhile ? "theirs" : "");
  // The file object is still alive, so whatever the outcome, no temporary name may be left,
  // including one made for a copy of an unnamed file.
  EXPECT_EQ(list_dir(dir.path()),
            published || c.taken_meanwhile ? Strings{"QUOTES.IDX"} : Strings{});
  EXPECT_EQ(contents_of(file.fd()), "ours");
}

const sys::NamingCalls kSystem = sys::kSystemNaming;
// The order is: link an unnamed file, rename without replacing, link, plain rename. Here the
// second is refused, so a named file has to be published by a link, which fails by itself if the
// name exists.
const sys::NamingCalls kLinksOnly = {sys::kSystemNaming.link_unnamed, refuse_unsupported, ::link,
                                     ::rename};
// Leaves only the plain rename, which would silently replace an existing file, so the cases with
// the name taken need a check made before it.
const sys::NamingCalls kNeither = {refuse_unnamed_link, refuse_unsupported, refuse_not_permitted,
                                   ::rename};
// Link and plain rename would work here, yet the case expects a failure: EIO does not mean the
// call is unsupported, so it must not lead to another way.
const sys::NamingCalls kBroken = {sys::kSystemNaming.link_unnamed, refuse_broken, ::link, ::rename};
const sys::NamingCalls kNoProc = {refuse_without_proc, sys::kSystemNaming.rename_no_replace, ::link,
                                  ::rename};
// The counterpart of kNoProc: the later calls work in both, but ENOENT leads to a copy while
// ENOSPC ends the publication as failed.
const sys::NamingCalls kDiskFull = {refuse_disk_full, sys::kSystemNaming.rename_no_replace, ::link,
                                    ::rename};

INSTANTIATE_TEST_SUITE_P(
    FileSystems, Naming,
    ::testing::Values(
        NamingCase{"UnnamedLinked", false, kSystem, false, Publication::published},
        NamingCase{"NamedRenamedWithoutReplacing", true, kSystem, false, Publication::published},
        NamingCase{"NamedLinkedWithoutNoReplaceRename", true, kLinksOnly, false,
                   Publication::published},
        NamingCase{"NamedLinkNeverReplaces", true, kLinksOnly, true, Publication::name_taken},
        NamingCase{"NamedNeitherChecksThenRenames", true, kNeither, false, Publication::published},
        NamingCase{"NamedNeitherNeverReplaces", true, kNeither, true, Publication::name_taken},
        NamingCase{"UnnamedWithoutLinksIsCopiedThenRenamed", false, kNeither, false,
                   Publication::published},
        NamingCase{"UnnamedWithoutLinksNeverReplaces", false, kNeither, true,
                   Publication::name_taken},
        NamingCase{"UnnamedWithoutProcIsCopiedThenRenamed", false, kNoProc, false,
                   Publication::published},
        NamingCase{"UnnamedWithoutProcNeverReplaces", false, kNoProc, true,
                   Publication::name_taken},
        NamingCase{"UnnamedOnAFullDiskFails", false, kDiskFull, false, Publication::failed},
        NamingCase{"OtherErrorsFail", true, kBroken, false, Publication::failed}),
    [](const auto& info) { return std::string(info.param.name); });

// A file beside the index that a sweep finds: made by `make` in the directory, which returns
// a descriptor to hold while the sweep runs (a writer's lock), if any.
struct CandidateCase {
  // The suffix of the test's name, so it may hold only letters, digits and underscores and must be
  // unique in the table.
  const char* name;
  sys::UniqueFd (*make)(const std::string& dir);
  bool removed;
  bool needs_root = false;  // to give a file to another user
  friend void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }
};

std::string temporary_path(const std::string& dir, const char* random_part = "abc123") {
  return dir + "/" + kTemporaryPrefix + random_part;
}

// Long enough ago for a file that a build no longer writes.
constexpr auto kLongAgo = 2 * std::chrono::seconds(sys::kUnchangedBeforeRemoval);

// Makes a leftover that qualifies for removal in every respect: 8 bytes are two records of 4, and
// nobody holds it open. Most cases then spoil a single property, so that only this one can explain
// why the file is kept. The time is set last because writing would renew it.
std::string abandoned(const std::string& dir, const char* random_part = "abc123") {
  const std::string path = temporary_path(dir, random_part);
  write_file(path, std::string(8, '\1'));
  testing_support::set_changed_ago(path, kLongAgo);
  return path;
}

class Leftover : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Leftover, IsRemovedOnlyWhenEverythingSaysItIsOurs) {
  if (GetParam().needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  testing_support::TempDir dir;
  // Has to stay in scope until the sweep is over: closing the descriptor would drop the lock it
  // may hold.
  const sys::UniqueFd held = GetParam().make(dir.path());
  const Strings before = list_dir(dir.path());
  ASSERT_FALSE(before.empty());
  sys::remove_abandoned(dir.file("QUOTES.IDX"), kRecord);
  Strings expected = before;
  // The other files must stay even when the candidate goes. In a case that expects no removal the
  // listing has to be unchanged.
  if (GetParam().removed) std::erase_if(expected, is_temporary_name);
  EXPECT_EQ(list_dir(dir.path()), expected);
}

sys::UniqueFd none() {
  return sys::UniqueFd();
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, Leftover,
    ::testing::Values(
        CandidateCase{"Abandoned",
                      [](const std::string& dir) {
                        abandoned(dir);
                        return none();
                      },
                      true},
        CandidateCase{"HeldByAWriter",
                      [](const std::string& dir) {
                        // flock belongs to the open file, so the lock lasts as long as the
                        // returned descriptor. Opening for reading only leaves the file's times
                        // old, and the lock alone speaks against removal.
                        sys::UniqueFd fd = sys::open_fd(abandoned(dir).c_str(), O_RDONLY);
                        ::flock(fd.get(), LOCK_EX);
                        return fd;
                      },
                      false},
        CandidateCase{"NotWholeRecords",
                      [](const std::string& dir) {
                        const std::string path = abandoned(dir);
                        write_file(path, "12345");
                        // Rewriting made the file recent again. Without this second call it would
                        // be kept for its age, and its length of 5, one byte over a record, would
                        // go untested.
                        testing_support::set_changed_ago(path, kLongAgo);
                        return none();
                      },
                      false},
        // A live build that no lock shows: one seen through another view of the directory.
        CandidateCase{"WrittenLately",
                      [](const std::string& dir) {
                        testing_support::set_changed_ago(abandoned(dir),
                                                         sys::kUnchangedBeforeRemoval / 2);
                        return none();
                      },
                      false},
        CandidateCase{"AnotherUsers",
                      [](const std::string& dir) {
                        // Changing the owner leaves the modification time old. The test runs as
                        // root here, which could delete the file, so it is not a lack of
                        // permission that keeps it.
                        EXPECT_EQ(::chown(abandoned(dir).c_str(), 65534, 65534), 0);
                        return none();
                      },
                      false, true},
        CandidateCase{"LinkedElsewhereToo",
                      [](const std::string& dir) {
                        // The second name raises the link count to 2, while contents, age and
                        // owner still fit.
                        EXPECT_EQ(::link(abandoned(dir).c_str(), (dir + "/mine").c_str()), 0);
                        return none();
                      },
                      false},
        CandidateCase{"ASymlink",
                      [](const std::string& dir) {
                        // The target alone would pass as a leftover in size and age, so a sweep
                        // that followed the link would be misled. Times are set without following
                        // links, which is why link and target are dated separately.
                        write_file(dir + "/mine", std::string(8, '\1'));
                        testing_support::set_changed_ago(dir + "/mine", kLongAgo);
                        EXPECT_EQ(::symlink("mine", temporary_path(dir).c_str()), 0);
                        testing_support::set_changed_ago(temporary_path(dir), kLongAgo);
                        return none();
                      },
                      false},
        CandidateCase{"ADirectory",
                      [](const std::string& dir) {
                        EXPECT_EQ(::mkdir(temporary_path(dir).c_str(), 0755), 0);
                        testing_support::set_changed_ago(temporary_path(dir), kLongAgo);
                        return none();
                      },
                      false},
        CandidateCase{"AFifo",
                      [](const std::string& dir) {
                        // Opening a FIFO for reading normally waits for a writer, so a sweep that
                        // opened it carelessly would hang instead of failing an expectation.
                        EXPECT_EQ(::mkfifo(temporary_path(dir).c_str(), 0644), 0);
                        testing_support::set_changed_ago(temporary_path(dir), kLongAgo);
                        return none();
                      },
                      false},
        CandidateCase{"OtherRandomParts",
                      [](const std::string& dir) {
                        // One character too many, one too few, and six with a character other than
                        // a letter or digit.
                        abandoned(dir, "abc1234");
                        abandoned(dir, "abc12");
                        abandoned(dir, "abc-12");
                        return none();
                      },
                      false},
        CandidateCase{"OtherNames",
                      [](const std::string& dir) {
                        // In turn: no build marker, the marker after another index's name, and
                        // this index's name with a different marker.
                        for (const char* name :
                             {"QUOTES.IDX-abc123", "OTHER.IDX.aphorizmator-build-abc123",
                              "QUOTES.IDX.backup-abc123"}) {
                          write_file(dir + "/" + name, std::string(8, '\1'));
                          testing_support::set_changed_ago(dir + "/" + name, kLongAgo);
                        }
                        return none();
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Leftovers, AKilledWritersFileGoesWithTheNextNamedFile) {
  testing_support::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing is written, so the leftover has 0 bytes, which must still count as whole records for
    // it to be swept later. Its lock ends with the process.
    TemporaryFile file = named(dir.file("QUOTES.IDX"));
    ::kill(::getpid(), SIGKILL);  // nothing can clean up after this
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  const Strings left = list_dir(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(is_temporary_name(left[0])) << left[0];
  // The file is only moments old and would be spared for that, so it is dated back before the next
  // creation.
  testing_support::set_changed_ago(dir.file(left[0]), kLongAgo);
  TemporaryFile unnamed_file = unnamed(dir.file("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir.path()), left) << "an unnamed file has no business with leftovers";
  TemporaryFile next = named(dir.file("QUOTES.IDX"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next.publish(dir.file("QUOTES.IDX")), Publication::published);
  // The listing shows two things at once: the new file was published, and the killed writer's name
  // went when that file was created.
  EXPECT_EQ(list_dir(dir.path()), (Strings{"QUOTES.IDX"}));
}

TEST(Leftovers, ANamedFileIsLockedWhileItLives) {
  testing_support::TempDir dir;
  TemporaryFile file = named(dir.file("QUOTES.IDX"));
  const Strings names = list_dir(dir.path());
  ASSERT_EQ(names.size(), 1u);
  sys::remove_abandoned(dir.file("QUOTES.IDX"), kRecord);
  EXPECT_EQ(list_dir(dir.path()), names);
  // flock treats two separate opens of a file as rivals even within one process, so this
  // descriptor can probe the lock. LOCK_NB makes the probe fail at once instead of waiting
  // forever.
  const int other = ::open(dir.file(names[0]).c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST(TemporaryNames, AreRemovedOnlyWhileTheyHoldTheirFile) {
  testing_support::TempDir dir;
  TemporaryFile file = named(dir.file("QUOTES.IDX"));
  const Strings names = list_dir(dir.path());
  ASSERT_EQ(names.size(), 1u);
  // Someone else's file now stands under the name.
  ASSERT_EQ(::unlink(dir.file(names[0]).c_str()), 0);
  // The original file is still open, so its inode cannot be reused and the new file is certain to
  // be a different one under the same name.
  write_file(dir.file(names[0]), "theirs");
  file.drop_name();
  EXPECT_EQ(read_file(dir.file(names[0])), "theirs");
}

// Each way a temporary name goes while its file stays open gives up its place among the names
// a fatal signal removes: more files than there are places go each way in turn.
TEST(TemporaryNames, GiveUpTheirPlaceWhenPublishedDroppedOrReleased) {
  // Keeps the released descriptors open to the end of the test, so that it is the release, not a
  // close, that gives up the place.
  std::vector<sys::UniqueFd> released;
  using Way = std::function<void(TemporaryFile & file, const std::string& final_name)>;
  const std::pair<const char*, Way> ways[] = {
      {"published",
       [](TemporaryFile& file, const std::string& final_name) {
         EXPECT_EQ(file.publish(final_name), Publication::published);
       }},
      {"dropped", [](TemporaryFile& file, const std::string&) { file.drop_name(); }},
      {"released",
       [&](TemporaryFile& file, const std::string&) {
         released.push_back(std::move(file).release());
         EXPECT_TRUE(released.back());
       }},
  };
  for (const auto& [way, give_up] : ways) {
    SCOPED_TRACE(way);
    testing_support::TempDir dir;
    std::vector<TemporaryFile> open_files;
    Strings published;
    // Twice as many files as places: if a way kept its place, the places would run out halfway and
    // the check on creation would name the file where it happened.
    for (int i = 0; i < 2 * sys::kMostFileRemovals; ++i) {
      const std::string final_name = "QUOTES" + std::to_string(i) + ".IDX";
      TemporaryFile file = named(dir.file(final_name));
      ASSERT_TRUE(file) << "file " << i;
      give_up(file, dir.file(final_name));
      if (std::string(way) == "published") published.push_back(final_name);
      // Keeps the file alive past its turn; its destructor would otherwise give up the place and
      // hide a way that did not.
      open_files.push_back(std::move(file));
    }
    // list_dir sorts as text, where QUOTES10.IDX comes before QUOTES2.IDX, unlike the order of
    // publishing.
    std::sort(published.begin(), published.end());
    EXPECT_EQ(list_dir(dir.path()), published);
  }
}

// Each signal that ends the process by default removes a named file before the death.
class DyingWriter : public ::testing::TestWithParam<int> {};

TEST_P(DyingWriter, SignalRemovesTheNamedFile) {
  testing_support::TempDir dir;
  // A sanitizer's handler, where there is one, has the signal afterwards and ends the process
  // its own way.
  struct sigaction before {};
  ::sigaction(GetParam(), nullptr, &before);
  // The flag is looked at first because sa_handler may share its storage with sa_sigaction and
  // means nothing when SA_SIGINFO is set.
  const bool handled_before = (before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Several of these signals dump core by default, and a core file would be litter.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::close(STDERR_FILENO);  // no sanitizer's report among the test's output
    TemporaryFile file = named(dir.file("QUOTES.IDX"));
    // Status 2 means the file was not set up, 3 below that the signal was survived. _exit runs no
    // destructors, so the child neither tidies the file itself, which would hide a missing
    // removal, nor deletes the directory the parent still needs.
    if (!file || list_dir(dir.path()).size() != 1) ::_exit(2);
    ::raise(GetParam());
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (!handled_before) {
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    // The handler that removes the file must let the process die of the same signal, so that a
    // parent sees the true cause.
    EXPECT_EQ(WTERMSIG(status), GetParam());
  } else {
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the process went on";
  }
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, DyingWriter,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                                           SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                           SIGTRAP, SIGSYS, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX),
                         [](const auto& info) { return signal_name(info.param); });

}  // namespace
