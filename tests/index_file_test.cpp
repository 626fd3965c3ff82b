#include "quotes/index_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "index_bytes.hpp"
#include "quotes/index.hpp"
#include "support.hpp"

namespace {

using quotes::IndexBuild;
using quotes::IndexFile;
using testing_support::ChangeDir;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;

struct EncodingCase {
  std::int32_t value;
  std::string bytes;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.value; }
};

class EntryEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EntryEncoding, IsLittleEndianTwosComplement) {
  unsigned char bytes[quotes::kEntrySize];
  quotes::encode_entry(GetParam().value, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), GetParam().bytes);
  EXPECT_EQ(quotes::decode_entry(bytes), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, EntryEncoding,
                         ::testing::Values(EncodingCase{1, std::string("\x01\0\0\0", 4)},
                                           EncodingCase{23, std::string("\x17\0\0\0", 4)},
                                           EncodingCase{0x12345678, "\x78\x56\x34\x12"},
                                           EncodingCase{-1, "\xff\xff\xff\xff"},
                                           EncodingCase{INT32_MIN, std::string("\0\0\0\x80", 4)},
                                           EncodingCase{INT32_MAX, "\xff\xff\xff\x7f"}));

class IndexFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ChangeDir here_{dir_.path()};
};

// The file a finished build leaves for reading.
IndexFile readable(IndexBuild& build) {
  std::optional<IndexFile> file = std::move(build).readable();
  EXPECT_TRUE(file);
  return file ? std::move(*file) : IndexFile();
}

TEST_F(IndexFileTest, PublishedFileHoldsEveryEntryUnderItsName) {
  const mode_t old_mask = ::umask(022);
  {
    IndexBuild build = IndexBuild::create_beside("QUOTES.IDX");
    for (std::int32_t i = 1; i <= 20000; ++i) build.append(i);
    EXPECT_TRUE(list_dir(dir_.path()).empty()) << "an unfinished index is seen";
    EXPECT_EQ(build.appended(), 20000);
    ASSERT_TRUE(build.publish("QUOTES.IDX"));
    EXPECT_EQ(readable(build).size(), 80000);
  }
  ::umask(old_mask);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
  const std::string bytes = read_file("QUOTES.IDX");
  ASSERT_EQ(bytes.size(), 80000u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\x02\0\0\0", 8));
  std::vector<std::int32_t> entries(20000);
  std::iota(entries.begin(), entries.end(), 1);
  EXPECT_EQ(bytes, testing_support::index_bytes(entries));
  struct stat info {};
  ASSERT_EQ(::stat("QUOTES.IDX", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(IndexFileTest, UnpublishedFileIsRemoved) {
  {
    IndexBuild build = IndexBuild::create_beside("QUOTES.IDX");
    build.append(5);
    IndexBuild moved = std::move(build);
    moved.append(6);
    EXPECT_EQ(readable(moved).entry(2), 6);
  }
  EXPECT_TRUE(list_dir(dir_.path()).empty());
}

TEST_F(IndexFileTest, AMovedFromBuildIsEmpty) {
  for (const char* name : {"QUOTES.IDX", "missing/QUOTES.IDX"}) {
    SCOPED_TRACE(name);
    IndexBuild build = IndexBuild::create_beside(name);
    build.append(5);
    build.append(6);
    IndexBuild moved = std::move(build);
    IndexBuild assigned;
    assigned = std::move(moved);
    for (IndexBuild* empty : {&build, &moved}) {
      EXPECT_EQ(empty->appended(), 0);
      EXPECT_FALSE(std::move(*empty).readable());
    }
    EXPECT_EQ(assigned.appended(), 2);
  }
}

TEST_F(IndexFileTest, AnIndexPublishedMeanwhileByAnotherRunCountsAsPublished) {
  IndexBuild build = IndexBuild::create_beside("QUOTES.IDX");
  build.append(7);
  testing_support::write_file("QUOTES.IDX", std::string("\x07\0\0\0", 4));
  EXPECT_TRUE(build.publish("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
  EXPECT_EQ(readable(build).entry(1), 7);
}

// Whatever stands under the name: the next run takes a regular file there for its index.
TEST_F(IndexFileTest, PublishNeverReplacesWhatStandsThereAndKeepsTheEntriesReadable) {
  for (const bool an_index : {true, false}) {
    SCOPED_TRACE(an_index ? "a file" : "a directory");
    if (an_index) {
      testing_support::write_file("QUOTES.IDX", "old!");
    } else {
      ASSERT_EQ(::mkdir("QUOTES.IDX", 0755), 0);
    }
    IndexBuild build = IndexBuild::create_beside("QUOTES.IDX");
    build.append(7);
    build.append(9);
    EXPECT_EQ(build.publish("QUOTES.IDX"), an_index);
    if (an_index) {
      EXPECT_EQ(read_file("QUOTES.IDX"), "old!");
    }
    EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
    const IndexFile index = readable(build);
    EXPECT_EQ(index.size(), 8);
    EXPECT_EQ(index.entry(2), 9);
    ::unlink("QUOTES.IDX");
    ::rmdir("QUOTES.IDX");
  }
}

constexpr std::int64_t kPerWrite = IndexBuild::kEntriesPerWrite;

// Entries whose bytes all differ from their neighbours', so that a lost, doubled or shifted
// entry shows.
std::vector<std::int32_t> numbered_entries(std::int64_t count) {
  std::vector<std::int32_t> entries;
  for (std::int64_t i = 1; i <= count; ++i) {
    entries.push_back(static_cast<std::int32_t>((i * 0x01020305) & 0x7fffffff));
  }
  return entries;
}

// Appends `entries` one at a time (`at_once` 0) or `at_once` entries a call.
void append_all(IndexBuild& build, const std::vector<std::int32_t>& entries, std::size_t at_once) {
  if (at_once == 0) {
    for (const std::int32_t entry : entries) build.append(entry);
    return;
  }
  const std::span<const std::int32_t> all(entries);
  for (std::size_t from = 0; from < all.size(); from += at_once) {
    build.append(all.subspan(from, std::min(at_once, all.size() - from)));
  }
}

// The ways entries are appended: one at a time, and many a call, in runs that end on either
// side of each write and in one run of them all.
const std::size_t kAppendRuns[] = {0, 1, 1000, kPerWrite - 1, kPerWrite + 1, 1 << 30};

// Each way, on disk and where no file could be made.
std::vector<std::pair<const char*, std::size_t>> appends_by_name() {
  std::vector<std::pair<const char*, std::size_t>> ways;
  for (const char* name : {"QUOTES.IDX", "missing/QUOTES.IDX"}) {
    for (const std::size_t at_once : kAppendRuns) ways.emplace_back(name, at_once);
  }
  return ways;
}

// On either side of each write, on disk and where no file could be made.
TEST_F(IndexFileTest, EveryEntryIsKeptAtEveryWriteBoundary) {
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{1}, kPerWrite - 1, kPerWrite,
                                   kPerWrite + 1, 3 * kPerWrite + 1}) {
    for (const auto& [name, at_once] : appends_by_name()) {
      SCOPED_TRACE(testing::Message()
                   << count << " entries, " << name << ", " << at_once << " at once");
      const bool on_disk = std::string(name) == "QUOTES.IDX";
      const std::vector<std::int32_t> entries = numbered_entries(count);
      quotes::RunIndex index = IndexBuild::create_beside(name);
      auto& build = std::get<IndexBuild>(index);
      append_all(build, entries, at_once);
      EXPECT_EQ(build.appended(), count);
      EXPECT_EQ(build.publish(name), on_disk);
      quotes::finish_build(index);
      EXPECT_EQ(quotes::index_size(index), count * quotes::kEntrySize);
      if (on_disk) {
        EXPECT_EQ(read_file(name), testing_support::index_bytes(entries));
        ASSERT_EQ(::unlink(name), 0);
      }
    }
  }
}

// Memory that gives at most `kMost` bytes at a time.
template <std::size_t kMost>
sys::PageAlignedBytes at_most(std::size_t size) {
  return size <= kMost ? IndexBuild::memory_if_any(size) : sys::PageAlignedBytes();
}

// Short of memory the entries go out in smaller writes, or where no buffer at all can be had
// one by one: the index is the same.
TEST_F(IndexFileTest, ShortOfMemoryEveryEntryIsWrittenAllTheSame) {
  const std::vector<std::int32_t> entries = numbered_entries(2 * kPerWrite + 3);
  for (const IndexBuild::Memory memory :
       {at_most<std::size_t{kPerWrite} * 2>, at_most<4096>, at_most<4095>, at_most<0>}) {
    for (const std::size_t at_once : kAppendRuns) {
      SCOPED_TRACE(testing::Message() << at_once << " at once");
      IndexBuild build = IndexBuild::create_beside("QUOTES.IDX", memory);
      append_all(build, entries, at_once);
      EXPECT_EQ(build.appended(), 2 * kPerWrite + 3);
      ASSERT_TRUE(build.publish("QUOTES.IDX"));
      EXPECT_EQ(readable(build).size(), (2 * kPerWrite + 3) * quotes::kEntrySize);
      EXPECT_EQ(read_file("QUOTES.IDX"), testing_support::index_bytes(entries));
      ASSERT_EQ(::unlink("QUOTES.IDX"), 0);
    }
  }
}

// A limit on the size of files this process writes, with the signal that reports it ignored,
// until the guard goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    set(bytes);
    ::sigaction(SIGXFSZ, nullptr, &saved_action_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  void set(rlim_t bytes) const {
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  void lift() const { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  struct sigaction saved_action_ {};
};

// A write that fails part way through the second buffer, or at an entry written alone, leaves
// a hole: even when later writes could succeed, such an index must never be published, and
// the pick gets the count alone.
TEST_F(IndexFileTest, AFailedWriteIsRememberedAndLaterEntriesAreOnlyCounted) {
  for (const IndexBuild::Memory memory : {IndexBuild::memory_if_any, at_most<0>}) {
    const FileSizeLimit limit(kPerWrite * quotes::kEntrySize + 100);
    quotes::RunIndex index = IndexBuild::create_beside("QUOTES.IDX", memory);
    auto& build = std::get<IndexBuild>(index);
    const std::vector<std::int32_t> entries = numbered_entries(3 * kPerWrite + 5);
    const auto after_failure = entries.begin() + 2 * kPerWrite + 1;
    for (auto entry = entries.begin(); entry != after_failure; ++entry) build.append(*entry);
    limit.lift();
    for (auto entry = after_failure; entry != entries.end(); ++entry) build.append(*entry);
    EXPECT_EQ(build.appended(), 3 * kPerWrite + 5);
    EXPECT_FALSE(build.publish("QUOTES.IDX"));
    quotes::finish_build(index);
    ASSERT_TRUE(std::holds_alternative<quotes::UnwrittenIndex>(index));
    EXPECT_EQ(quotes::index_size(index), (3 * kPerWrite + 5) * quotes::kEntrySize);
    EXPECT_TRUE(list_dir(dir_.path()).empty());
  }
}

// What the pick then reads: the file while all entries were written, else only their count.
TEST_F(IndexFileTest, AFinishedBuildIsReadOrOnlyCounted) {
  for (const char* name : {"QUOTES.IDX", "missing/QUOTES.IDX"}) {
    SCOPED_TRACE(name);
    const bool on_disk = std::string(name) == "QUOTES.IDX";
    quotes::RunIndex index = IndexBuild::create_beside(name);
    std::get<IndexBuild>(index).append(1);
    std::get<IndexBuild>(index).append(50);
    EXPECT_EQ(std::get<IndexBuild>(index).publish(name), on_disk);
    quotes::finish_build(index);
    EXPECT_EQ(quotes::index_size(index), 8);
    if (on_disk) {
      ASSERT_TRUE(std::holds_alternative<IndexFile>(index));
      EXPECT_EQ(std::get<IndexFile>(index).entry(2), 50);
    } else {
      ASSERT_TRUE(std::holds_alternative<quotes::UnwrittenIndex>(index));
    }
  }
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
}

TEST_F(IndexFileTest, OnlyRegularFilesOpen) {
  EXPECT_FALSE(IndexFile::open_existing("QUOTES.IDX"));
  ASSERT_EQ(::mkdir("QUOTES.IDX", 0755), 0);
  EXPECT_FALSE(IndexFile::open_existing("QUOTES.IDX"));
  EXPECT_FALSE(IndexFile::stands_under("QUOTES.IDX"));
  testing_support::write_file("OTHER.IDX", std::string("\x17\0\0\0\x01", 5));
  EXPECT_TRUE(IndexFile::stands_under("OTHER.IDX"));
  const IndexFile index = IndexFile::open_existing("OTHER.IDX");
  ASSERT_TRUE(index);
  EXPECT_EQ(index.size(), 5);
  EXPECT_EQ(index.entry(1), 23);
  EXPECT_EQ(index.entry(2), std::nullopt);
}

}  // namespace
