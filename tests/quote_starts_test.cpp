// The striped scan against the piece rules of tests/reference_reader.cpp: every vector width,
// every stripe count, stripe boundaries at every offset, on threads or on the calling one.
#include "quotes/quote_starts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reference_reader.hpp"
#include "support.hpp"
#include "sys/threads.hpp"

namespace {

using testing_support::reference_quote_starts;

// The collection in memory, as a file the scan reads.
class Collection {
 public:
  explicit Collection(const std::string& bytes)
      : fd_(::memfd_create("collection", MFD_CLOEXEC)), size_(bytes.size()) {
    EXPECT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  ~Collection() { ::close(fd_); }
  quotes::CollectionFile file(sys::ReadAt read = sys::read_some_at) const {
    return {fd_, read, static_cast<std::int64_t>(size_)};
  }

 private:
  int fd_;
  std::size_t size_;
};

struct Scanned {
  std::vector<std::int64_t> starts;  // raw offsets of the quotes' first pieces
  bool read_whole;
  int reads_reported = 0;
};

// The starts a pass reports, as raw offsets, up to `stop_after` of them.
struct Recorder {
  quotes::StartSink sink() {
    return {[this](std::span<const std::int32_t> entries) {
              for (const std::int32_t entry : entries) {
                starts.push_back(entry - 1);
                if (static_cast<std::int64_t>(starts.size()) == stop_after) return false;
              }
              return true;
            },
            [this] { ++reads; }};
  }
  std::vector<std::int64_t> starts;
  std::int64_t stop_after = -1;
  int reads = 0;
};

// A pass whose stripes are lost or whose workers never hand back hangs: it ends the test here,
// long before the test runner's own limit would.
class Watchdog {
 public:
  static constexpr std::chrono::seconds kLimit{20};
  Watchdog() { std::thread(watch).detach(); }
  static void started() { since_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  static void finished() { since_ = 0; }

 private:
  static void watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto since = since_.load();
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      if (since != 0 && std::chrono::steady_clock::duration(now - since) > kLimit) {
        std::fprintf(stderr, "a pass did not end within %lld s\n",
                     static_cast<long long>(kLimit.count()));
        std::_Exit(EXIT_FAILURE);
      }
    }
  }
  static inline std::atomic<std::chrono::steady_clock::rep> since_{0};
};

Scanned scan(const Collection& collection, const quotes::ScanPlan& plan,
             sys::ReadAt read = sys::read_some_at) {
  static const Watchdog watchdog;
  Recorder recorder;
  Watchdog::started();
  const bool whole = quotes::scan_quote_starts(collection.file(read), recorder.sink(), plan);
  Watchdog::finished();
  return {recorder.starts, whole, recorder.reads};
}

// Every width this processor runs, with `workers` and stripes of `stripe_bytes`, must find what
// the pieces find.
void expect_like_the_pieces(const testing_support::ReferenceStarts& want,
                            const Collection& collection, std::int64_t stripe_bytes, int workers,
                            const std::string& what) {
  for (const quotes::ScanWidth& width : quotes::scan_widths()) {
    if (!width.runs_here) continue;
    const Scanned got = scan(collection, {stripe_bytes, workers, width.scan});
    ASSERT_EQ(got.starts, want.starts)
        << what << ", stripes of " << stripe_bytes << ", " << workers << " workers, " << width.name;
    ASSERT_TRUE(got.read_whole);
  }
}

const std::string k79(79, 'a');
const std::string k80(80, 'b');

std::string repeated(const std::string& unit, std::size_t size) {
  std::string data;
  while (data.size() < size) data += unit;
  return data;
}

// The kinds of collection that misled scans before: each a few hundred bytes of its pattern.
struct Kind {
  const char* name;
  std::string unit;
  friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
};

const Kind kKinds[] = {
    {"UsualMix", "a quote of some words\r\nand its second line\r\n\r\n"},
    {"BareLf", "a quote of some words\nand its second line\n\n"},
    {"OldMacLoneCr", "a quote of some words\rand its second line\r\r"},
    {"OneLetterPoem", "a\r\nb\r\nc\r\n\r\n"},
    {"OneCharLinesWhereQuotesStart", "\r\n*\r\nab\r\ncd\r\n"},
    {"NulInEveryQuote", std::string("a quote\0 with a NUL\r\n\0\r\nxy\0z\r\n\r\n", 32)},
    {"CrCrLf", "a quote of some words\r\r\nits line\r\r\n\r\r\n"},
    {"TwoCharLines", "ab\r\ncd\r\n\r\nef\r\n\r\n"},
    {"LongLines", k80 + "\r\n" + k79 + k80 + "x\r\n\r\n" + k80 + k80 + "\r\n\r\n"},
    {"CrowdsOfCrs", "ab\r\n" + std::string(70, '\r') + "\ncd" + std::string(150, '\r') + "e\n\n"},
    // A piece whose three characters stand further apart than the scan reads ahead.
    {"CrsPastTheLookahead",
     "\r\n\r\nq" + std::string(300, '\r') + "r" + std::string(300, '\r') + "s\r\n"},
    {"NulStretch", std::string(300, '\0') + "\r\nab\r\n"},
    // Among NULs, as text in UTF-16 has them, a piece of three characters after a full one.
    {"ThreeCharactersAmongNuls",
     std::string(80, '\0') + "xyz" + std::string(77, '\0') + "\r\n\r\n"},
    // Pieces after a full one that count: the line holds a NUL before them.
    {"NulsThenTextInLongLines", std::string(170, '\0') + std::string(170, 'w') + "\r\n"},
    // Without an end, its last piece of one character ends the quote.
    {"OneLineEndingInOneCharacter", std::string(401, 'w')},
    {"OneLineWithNulsAndLoneCrs",
     std::string(90, 'x') + std::string("\0\0ab\0\rc", 8) + std::string(83, 'y')},
    // A NUL as the first or the second character of a piece after a full one.
    {"NulsJustAfterFullPieces", k80 + std::string(2, '\0') + k79 + "\r\n" + k80 +
                                    std::string("w\0", 2) + k80 + "\r\nab\r\n\r\n"},
    // CRs between a piece's second character and its third, a NUL.
    {"CrsBeforeANulAsThirdCharacter",
     "qq" + std::string(70, '\r') + std::string("\0xy\r\n\r\nab\r\n\r\n", 13)},
    // The data ends with a piece of one character after full ones.
    {"OneCharacterAfterFullPiecesThenCtrlZ", std::string(161, 'w') + "\x1a\r\nab\r\n"},
    // CRs that run into the next block between a full piece and its one character after.
    {"OneCharacterAfterAFullPieceAndCrsThenCtrlZ", k80 + std::string(70, '\r') + "q\x1a"},
};

class AwkwardKinds : public ::testing::TestWithParam<Kind> {};

// Two stripes, the second beginning at every offset, on the calling thread and on workers.
TEST_P(AwkwardKinds, StripeBoundariesAtEveryOffset) {
  for (const std::string& tail : {std::string(), std::string("zz")}) {
    const std::string data = repeated(GetParam().unit, 260) + tail;  // with and without an end
    const Collection collection(data);
    const auto want = reference_quote_starts(data);
    for (std::size_t at = 1; at < data.size(); ++at) {
      for (const int workers : {0, 2}) {
        expect_like_the_pieces(want, collection, static_cast<std::int64_t>(at), workers,
                               "boundary at " + std::to_string(at));
      }
    }
  }
}

// Every stripe count from 1 up, on threads.
TEST_P(AwkwardKinds, EveryStripeCount) {
  const std::string data = repeated(GetParam().unit, 3000);
  const Collection collection(data);
  const auto size = static_cast<std::int64_t>(data.size());
  const auto want = reference_quote_starts(data);
  for (std::int64_t count = 1; count <= 64; ++count) {
    expect_like_the_pieces(want, collection, (size + count - 1) / count, 3,
                           std::to_string(count) + " stripes");
  }
}

// Stripes shorter than a piece and up to two of them, so that heads without a line end run
// into one another, on threads.
TEST_P(AwkwardKinds, SmallStripesOfEverySize) {
  const std::string data = repeated(GetParam().unit, 700);
  const Collection collection(data);
  const auto want = reference_quote_starts(data);
  for (std::int64_t stripe = 1; stripe <= 2 * quotes::kPieceChars + 3; ++stripe) {
    expect_like_the_pieces(want, collection, stripe, 3, "stripes of one or two pieces");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AwkwardKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

class ScanDifferential : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ScanDifferential, RandomCollectionsInRandomStripes) {
  std::mt19937 random(GetParam());
  const int awkward_percent[] = {0, 1, 5, 20, 60};
  for (int round = 0; round < 6; ++round) {
    const std::size_t size = random() % 40000;
    const std::string data = round % 3 == 2 ? testing_support::random_collection(random, size)
                                            : testing_support::awkward_collection(
                                                  random, size, awkward_percent[random() % 5]);
    const Collection collection(data);
    const auto stripe = static_cast<std::int64_t>(1 + random() % (1 + random() % 9000));
    const int workers = static_cast<int>(random() % 5);
    expect_like_the_pieces(reference_quote_starts(data), collection, stripe, workers,
                           "round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScanDifferential, ::testing::Range(1u, 41u));

}  // namespace

namespace quotes {
void PrintTo(const ScanWidth& width, std::ostream* os) {
  *os << width.name;
}
}  // namespace quotes

namespace {

// Each width the build has, alone: a width this processor lacks is named as skipped.
class EachWidth : public ::testing::TestWithParam<quotes::ScanWidth> {};

TEST_P(EachWidth, FindsWhatThePiecesFind) {
  const quotes::ScanWidth& width = GetParam();
  if (!width.runs_here) GTEST_SKIP() << width.name << " does not run on this processor";
  std::mt19937 random(7);
  for (const Kind& kind : kKinds) {
    for (int round = 0; round < 3; ++round) {
      const std::string data = repeated(kind.unit, random() % 5000) +
                               testing_support::awkward_collection(random, random() % 9000, 20);
      const Collection collection(data);
      for (const int workers : {0, 3}) {
        const auto stripe = static_cast<std::int64_t>(1 + random() % 4000);
        const Scanned got = scan(collection, {stripe, workers, width.scan});
        ASSERT_EQ(got.starts, reference_quote_starts(data).starts)
            << kind.name << ", round " << round << ", stripes of " << stripe << ", " << workers
            << " workers";
        ASSERT_TRUE(got.read_whole);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, EachWidth, ::testing::ValuesIn(quotes::scan_widths()),
                         [](const auto& info) { return std::string(info.param.name); });

// An awkward collection without a Ctrl-Z, so that the pass reads it to its end.
std::string awkward_to_its_end(unsigned seed, std::size_t size, int awkward_percent) {
  std::mt19937 random(seed);
  std::string data = testing_support::awkward_collection(random, size, awkward_percent);
  std::replace(data.begin(), data.end(), '\x1a', 'z');
  return data;
}

// Large enough for the program's own split over the processors it may use.
TEST(QuoteStarts, ALargeCollectionInTheProgramsOwnStripes) {
  const std::string data = awkward_to_its_end(5, std::size_t{12} << 20, 3);
  const Collection collection(data);
  const Scanned got = scan(collection, {});
  EXPECT_EQ(got.starts, reference_quote_starts(data).starts);
  EXPECT_TRUE(got.read_whole);
  EXPECT_GE(got.reads_reported, 3);  // progress as the stripes come in
}

// The pass stops at the entry its caller wanted, wherever that stripe stands.
TEST(QuoteStarts, StopsWhereTheCallerSays) {
  const std::string data = awkward_to_its_end(9, 300000, 5);
  const Collection collection(data);
  const auto want = reference_quote_starts(data).starts;
  ASSERT_GT(want.size(), 500u);
  const auto all = static_cast<std::int64_t>(want.size());
  for (const std::int64_t n : {std::int64_t{1}, all / 2, all}) {
    Recorder recorder;
    recorder.stop_after = n;
    quotes::scan_quote_starts(collection.file(), recorder.sink(), {4096, 4, nullptr});
    EXPECT_EQ(recorder.starts, std::vector<std::int64_t>(want.begin(), want.begin() + n));
  }
}

// The threads that read the collection, other than the test's own.
std::mutex readers_mutex;
std::set<std::thread::id> readers;
ssize_t read_noting_thread(int fd, void* buffer, std::size_t size, off_t offset) {
  {
    const std::lock_guard lock(readers_mutex);
    readers.insert(std::this_thread::get_id());
  }
  return ::pread(fd, buffer, size, offset);
}

// Workers are had wherever threads are, the sanitizers' builds too: a pass that fell back to
// the calling thread alone would find the same starts and test no thread at all.
TEST(QuoteStarts, TheStripesAreScannedOnWorkers) {
  const std::string data = awkward_to_its_end(4, 300000, 2);
  const Collection collection(data);
  readers.clear();
  const Scanned got = scan(collection, {4096, 3, nullptr}, read_noting_thread);
  EXPECT_EQ(got.starts, reference_quote_starts(data).starts);
  readers.erase(std::this_thread::get_id());
  EXPECT_GE(readers.size(), 1u);
}

// From the disk, workers reading their stripes side by side would each wait for it alone: a
// collection out of the page cache is read in order on the calling thread, and once in the
// cache on workers.
TEST(QuoteStarts, ACollectionOutOfThePageCacheIsReadOnTheCallingThread) {
  if (sys::usable_processors() < 2) GTEST_SKIP() << "one processor: a pass has no workers here";
  const std::string data = awkward_to_its_end(6, std::size_t{12} << 20, 3);
  const auto want = reference_quote_starts(data).starts;
  const testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  testing_support::write_file(path, data);
  const sys::UniqueFd fd = sys::open_fd(path.c_str(), O_RDONLY);
  ASSERT_TRUE(fd);
  const quotes::CollectionFile file{fd.get(), read_noting_thread,
                                    static_cast<std::int64_t>(data.size())};
  ::fdatasync(fd.get());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  // The system may keep some pages; the pass asks of the first and the middle one, and asking
  // may read them in.
  if (testing_support::page_in_cache(fd.get(), 0) ||
      testing_support::page_in_cache(fd.get(), file.size / 2)) {
    GTEST_SKIP() << "this system kept pages of the file in the page cache";
  }
  if (!testing_support::refuses_to_wait_at(fd.get(), 0)) {
    GTEST_SKIP() << "this system cannot tell a page that is not in the cache";
  }
  for (const bool cold : {true, false}) {
    readers.clear();
    Recorder recorder;
    EXPECT_TRUE(quotes::scan_quote_starts(file, recorder.sink()));
    EXPECT_EQ(recorder.starts, want);
    readers.erase(std::this_thread::get_id());
    EXPECT_EQ(readers.empty(), cold) << (cold ? "from the disk" : "from the page cache");
  }
}

// A read that fails from `failing_offset` on, wherever a stripe's worker makes it.
std::atomic<off_t> failing_offset{-1};
ssize_t read_or_fail(int fd, void* buffer, std::size_t size, off_t offset) {
  if (failing_offset >= 0 && offset + static_cast<off_t>(size) > failing_offset) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, size, offset);
}

TEST(QuoteStarts, AFailedReadEndsThePassAfterTheStartsBeforeIt) {
  const std::string data = awkward_to_its_end(3, 400000, 2);
  const Collection collection(data);
  const auto want = reference_quote_starts(data).starts;
  for (const int workers : {0, 3}) {
    failing_offset = 250000;
    const Scanned got = scan(collection, {10000, workers, nullptr}, read_or_fail);
    failing_offset = -1;
    EXPECT_FALSE(got.read_whole);
    ASSERT_FALSE(got.starts.empty());
    EXPECT_LT(got.starts.back(), 250000);
    EXPECT_EQ(got.starts,
              std::vector<std::int64_t>(want.begin(), want.begin() + got.starts.size()));
  }
}

// Nothing after a Ctrl-Z is read: a failure there is none.
TEST(QuoteStarts, ACtrlZEndsTheDataBeforeAFailedRead) {
  const std::string data = repeated("ab\r\n\r\n", 600000) + "\x1a" + repeated("cd\r\n\r\n", 600000);
  const Collection collection(data);
  for (const int workers : {0, 3}) {
    failing_offset = 700000;
    const Scanned got = scan(collection, {10000, workers, nullptr}, read_or_fail);
    failing_offset = -1;
    EXPECT_TRUE(got.read_whole);
    EXPECT_EQ(got.starts.size(), 100000u);
  }
}

}  // namespace
