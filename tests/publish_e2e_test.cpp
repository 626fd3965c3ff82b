// Publishing a built index. Another run's index that takes the name first means the index
// stands, at whichever step this run finds it there; an unnamed file that cannot be linked
// for any reason but the name or the disk is published through a named one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "e2e_fixture.hpp"
#include "fuse_view.hpp"
#include "index_bytes.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Long enough for the program to reach the delayed call and for a second run to build and
// publish the index meanwhile, on a busy machine too.
constexpr auto kSecondRunAfter = std::chrono::milliseconds(1000);
constexpr char kDelay[] = "4000000";  // microseconds

const Strings kBuildRows = {"QUOTES.IDX not found!", "Creating index...", "Quote# = 2 / 2",
                            "IdxPtr = 23"};

struct DelayCase {
  const char* name;
  bool on_fuse;
  Strings injections;  // strace's options that hold the program back at one step
  friend void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
};

// A test in its directory, or where its case says so, through a FUSE mount of it (skipped
// where no mount can be made).
template <class Case>
class MaybeOnFuse : public EndToEnd, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (this->GetParam().on_fuse && !view_.mounted()) GTEST_SKIP() << view_.why_not();
  }
  std::string here() const { return this->GetParam().on_fuse ? view_.path() : dir_.path(); }

  FuseView view_{dir_.path()};
};

class AnotherRunFirst : public MaybeOnFuse<DelayCase> {};

TEST_P(AnotherRunFirst, ItsIndexStandsAndBothRunsSayDone) {
  write_collection(kTwoQuotes);
  std::optional<DetachedResult> other;
  const auto start = Clock::now();
  TerminalOptions options;
  options.while_running = [&](pid_t, int) {
    if (!other && Clock::now() - start >= kSecondRunAfter) other = run_detached(here());
  };
  const auto result = run_under_strace(here(), GetParam().injections, options);
  ASSERT_TRUE(other) << "the run ended before the other one started";
  ASSERT_TRUE(shows(result.rows, "QUOTES.IDX not found!")) << "the runs did not overlap";
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_EQ(rows_from(result, 6, 6), joined(kBuildRows, Strings{"Done!", ""}));
  EXPECT_NE(other->stderr_bytes.find("\nDone!\n"), std::string::npos) << other->stderr_bytes;
  EXPECT_EQ(list_dir(here()), (Strings{"QUOTES.BBS", "QUOTES.IDX"}));
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes({1, 23}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AnotherRunFirst,
    ::testing::Values(
        // Held back right after it found no index, before it made its file.
        DelayCase{
            "AfterFindingNoIndex",
            false,
            {"-P", "QUOTES.IDX", "-e", std::string("inject=openat:when=1:delay_exit=") + kDelay}},
        DelayCase{"BeforeTheLink",
                  false,
                  {"-P", "QUOTES.IDX", "-e", std::string("inject=linkat:delay_enter=") + kDelay}},
        // bindfs has neither unnamed files nor no-replace renames, but hard links.
        DelayCase{
            "BeforeTheRenameOnFuse",
            true,
            {"-P", "QUOTES.IDX", "-e", std::string("inject=renameat2:delay_enter=") + kDelay}},
        // Without hard links as well, the name is looked at, then the file renamed.
        DelayCase{"BeforeTheLookWithoutLinksOnFuse",
                  true,
                  {"-P", "QUOTES.IDX", "-e", "inject=link,linkat:error=EPERM", "-e",
                   std::string("inject=renameat2:delay_enter=") + kDelay}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkFailureCase {
  const char* name;
  const char* error;  // what every linkat gives
  Strings rows;       // after the build's status lines
  Strings files;
  friend void PrintTo(const LinkFailureCase& c, std::ostream* os) { *os << c.name; }
};

class UnnamedNotLinked : public EndToEnd, public ::testing::WithParamInterface<LinkFailureCase> {};

TEST_P(UnnamedNotLinked, FallsBackToANamedFileUnlessTheDiskFailed) {
  write_collection(kTwoQuotes);
  const auto result =
      run_under_strace(dir_.path(), {"-e", std::string("inject=linkat:error=") + GetParam().error});
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_EQ(rows_from(result, 6, 6), joined(kBuildRows, GetParam().rows));
  EXPECT_EQ(files(), GetParam().files);
  if (GetParam().files.size() == 2) {
    EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes({1, 23}));
  }
  EXPECT_TRUE(result.stdout_bytes == "Next\r\n" ||
              result.stdout_bytes == "First line\r\nsecond\r\n")
      << result.stdout_bytes;
}

const Strings kPublished = {"QUOTES.BBS", "QUOTES.IDX"};
const Strings kNotPublished = {"QUOTES.BBS"};
const Strings kDone = {"Done!", ""};
const Strings kCannotWrite = {"Cannot write QUOTES.IDX!", ""};

INSTANTIATE_TEST_SUITE_P(
    Errors, UnnamedNotLinked,
    ::testing::Values(
        // No /proc (a chroot, a small container) on a kernel that refuses AT_EMPTY_PATH.
        LinkFailureCase{"NoProc", "ENOENT", kDone, kPublished},
        LinkFailureCase{"NotPermitted", "EPERM", kDone, kPublished},
        LinkFailureCase{"OtherMount", "EXDEV", kDone, kPublished},
        LinkFailureCase{"DiskFull", "ENOSPC", kCannotWrite, kNotPublished},
        LinkFailureCase{"DiskError", "EIO", kCannotWrite, kNotPublished}),
    [](const auto& info) { return std::string(info.param.name); });

// The index is synced before it has its name: a power cut can then leave no index that lacks
// entries. What strace saw of the calls that write, sync and name files is followed, and each
// file that got the name QUOTES.IDX must have been synced after its last write.
struct SyncCase {
  const char* name;
  bool on_fuse;
  Strings injections;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

class SyncedBeforeNamed : public MaybeOnFuse<SyncCase> {
 protected:
  TempDir logs_;
};

// The first string among a call's arguments.
std::string first_string(const std::string& args) {
  std::smatch found;
  return std::regex_search(args, found, std::regex(R"re("([^"]*)")re")) ? found[1].str() : "";
}

// The descriptor a naming call names QUOTES.IDX from: its own, the one /proc names, or the
// one last opened under the path it renames or links.
int named_descriptor(const std::string& args, const std::map<std::string, int>& opened) {
  std::smatch found;
  if (std::regex_search(args, found, std::regex(R"re(^(\d+), "")re"))) return std::stoi(found[1]);
  if (std::regex_search(args, found, std::regex(R"re("/proc/self/fd/(\d+)")re"))) {
    return std::stoi(found[1]);
  }
  const auto at = opened.find(first_string(args));
  return at != opened.end() ? at->second : -1;
}

// For each call in strace's log that gave a file the name QUOTES.IDX: "synced" when nothing
// was written to the file after its last sync, else what was wrong, with the call.
Strings syncs_at_naming(std::istream& log) {
  const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
  std::map<std::string, int> opened;  // paths, to their descriptors
  std::map<int, bool> written;        // since the descriptor's last sync
  Strings syncs;
  for (std::string line; std::getline(log, line);) {
    std::smatch parts;
    if (!std::regex_search(line, parts, call) || std::stol(parts[3]) < 0) continue;
    const std::string name = parts[1];
    const std::string args = parts[2];
    const int fd = std::atoi(args.c_str());
    if (name == "openat") {
      opened[first_string(args)] = std::stoi(parts[3]);
      written[std::stoi(parts[3])] = false;
    } else if (name == "write" || name == "fsync" || name == "fdatasync") {
      written[fd] = name == "write";
    } else if (args.find("\"QUOTES.IDX\"") != std::string::npos) {
      const auto from = written.find(named_descriptor(args, opened));
      syncs.push_back(from == written.end() ? "a file not seen opened: " + line
                      : from->second        ? "written since its sync: " + line
                                            : "synced");
    }
  }
  return syncs;
}

TEST_P(SyncedBeforeNamed, EveryEntryIsOnTheDiskBeforeTheName) {
  write_collection(kTwoQuotes);
  Strings options = {"-o", logs_.file("calls"), "-e",
                     "trace=openat,write,fsync,fdatasync,link,linkat,rename,renameat2"};
  options.insert(options.end(), GetParam().injections.begin(), GetParam().injections.end());
  const auto result = run_under_strace(here(), options);
  ASSERT_TRUE(result.exited_zero()) << result.wait_status;
  ASSERT_TRUE(shows(result.rows, "Done!"));
  std::ifstream log(logs_.file("calls"));
  EXPECT_EQ(syncs_at_naming(log), Strings{"synced"});
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), index_bytes({1, 23}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SyncedBeforeNamed,
    ::testing::Values(SyncCase{"Unnamed", false, {}},
                      // Copied into a named file, which is renamed.
                      SyncCase{"UnnamedCopied", false, {"-e", "inject=linkat:error=EPERM"}},
                      // A named file, given the name by a hard link.
                      SyncCase{"NamedOnFuse", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
