/*
 * Runs the index builder and the quote pick on small collections in temporary directories, and
 * checks the index bytes, the screen rows, the output and the files left behind. Most cases go
 * through an InProcessRun, either whole with run() or step by step, where prepare_build() comes
 * first, then create_idx(), then readquote() on the same state. The step-by-step form lets a test
 * shrink the collection or withhold the index in between. The scanner is also driven directly,
 * with a lowered entry limit and a replaced read function. Entries are file offsets plus one
 * throughout.
 */
#include "quotes/builder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "in_process.hpp"
#include "quotes/pick.hpp"
#include "quotes/quote_starts.hpp"
#include "quotes/status_lines.hpp"
#include "support.hpp"

namespace {

using testing_support::crlf;
using testing_support::InProcessRun;
using testing_support::kTwoQuotes;
using testing_support::read_file;

// The two lengths lie on either side of the 80-character edge that the table below tries: a full
// line of 80 and one character more.
const std::string k80(80, 'b');
const std::string k81(81, 'c');

TEST(Builder, TwoQuoteExampleGivesEntriesOneAndTwentyThree) {
  InProcessRun r;
  r.write_collection(kTwoQuotes);
  r.run(testing_support::kPicksSecondOfTwo);
  // The length 8 is given because the bytes contain NULs, which would end a plain literal after
  // its first byte. The two entries are 32-bit, lowest byte first: 1, then 0x17 = 23.
  EXPECT_EQ(read_file(r.dir.file("QUOTES.IDX")), std::string("\x01\0\0\0\x17\0\0\0", 8));
  // The status lines appear twice: first as the builder's progress, which ends on the last quote,
  // then after the empty row for the quote picked. They agree here only because the clock value
  // picks the second of two.
  EXPECT_EQ(r.rows(6, 9), (std::vector<std::string>{"QUOTES.IDX not found!", "Creating index...",
                                                    "Quote# = 2 / 2", "IdxPtr = 23", "Done!", "",
                                                    "Quote# = 2 / 2", "IdxPtr = 23", ""}));
  EXPECT_EQ(r.output(), "Next\r\n");
  EXPECT_EQ(read_file(r.dir.file("QUOTES.BBS")), kTwoQuotes);
}

struct EntriesCase {
  const char* name;
  std::string collection;
  // The expected index as numbers: each is the offset of a quote's first byte plus one, so a quote
  // at the very start has entry 1.
  std::vector<std::int32_t> entries;
  // Makes googletest print the case's name on a failure instead of its raw contents.
  friend void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }
};

class BuilderEntries : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(BuilderEntries, OneEntryPerQuoteStart) {
  InProcessRun r;
  r.write_collection(GetParam().collection);
  r.run();
  EXPECT_EQ(r.index_entries(), GetParam().entries);
  // The exact listing also shows that no temporary file of the build stays beside the index.
  EXPECT_EQ(testing_support::list_dir(r.dir.path()),
            (std::vector<std::string>{"QUOTES.BBS", "QUOTES.IDX"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuilderEntries,
    ::testing::Values(
        EntriesCase{"LeadingEmptyLines", "\r\n\r\nab\r\n", {5}},
        EntriesCase{"SeveralEmptyLinesBetween", "ab\r\n\r\n\r\n\r\ncd\r\n", {1, 11}},
        EntriesCase{"NotSeparatedIsOneQuote", "ab\r\ncd\r\n", {1}},
        EntriesCase{"OneCharacterLineIsPassedOver", "ab\r\n\r\nx\r\ncd\r\n", {1, 10}},
        EntriesCase{"TwoCharacterPieceNeitherStartsNorEnds", "x\r\nab\r\ny\r\ncd\r\n", {4}},
        EntriesCase{"TwoBlanksCountAsText", "  \r\n\r\nab\r\n", {1, 7}},
        EntriesCase{"EightyCharacterLineKeepsTheQuoteWhole",
                    "ab\r\n" + k80 + "\r\ncd\r\n\r\nef\r\n",
                    {1, 93}},
        EntriesCase{"LongFirstLineEntryIsItsOffsetPlusOne", "ab\r\n\r\n" + k81 + "\r\n", {1, 7}},
        EntriesCase{"LfOnlyLineEnds", "ab\ncd\n\nef\n", {1, 8}},
        EntriesCase{"CrInsideTheFirstLine", "\r\n\r\nq\rrs\r\n", {5}},
        EntriesCase{"CtrlZEndsTheCollection",
                    "ab\r\n\r\n\x1a"
                    "cd\r\n",
                    {1}},
        EntriesCase{"EmptyLineAfterEightyCharactersEndsTheQuote", k80 + "\r\n\r\nzz\r\n", {1, 85}}),
    [](const auto& info) { return std::string(info.param.name); });

// More quotes than one write of the index holds, so that entries go out in several writes.
TEST(Builder, EveryEntryReachesTheIndexAcrossItsWrites) {
  // One quote more than three full writes hold, so at least a fourth is needed and an entry left
  // over at the end would be missed.
  const std::int64_t quotes = 3 * quotes::IndexBuild::kEntriesPerWrite + 1;
  std::string collection;
  std::vector<std::int32_t> entries;
  for (std::int64_t i = 0; i < quotes; ++i) {
    // Taken before the quote is appended, while the size is still the offset where it will start:
    // 1, 7, 13 and so on, at 6 bytes a quote.
    entries.push_back(static_cast<std::int32_t>(collection.size() + 1));
    collection += "ab\r\n\r\n";
  }
  InProcessRun r;
  r.write_collection(collection);
  r.run();
  EXPECT_EQ(r.index_entries(), entries);
  EXPECT_EQ(r.st.q, quotes);
}

// A collection without quotes is no failure: the index is still published, with no bytes in it,
// and no status lines are drawn because there is no quote to number.
TEST(Builder, NoQuoteStartsLeavesAnEmptyIndexAndSaysSo) {
  InProcessRun r;
  r.write_collection("\r\nx\r\n\r\n");
  r.run();
  EXPECT_EQ(read_file(r.dir.file("QUOTES.IDX")), "");
  EXPECT_EQ(r.rows(6, 5), (std::vector<std::string>{"QUOTES.IDX not found!", "Creating index...",
                                                    "Done!", "", "No quotes in QUOTES.BBS!"}));
  EXPECT_EQ(r.output(), "");
}

TEST(Builder, ExistingIndexThatCannotBeUpdatedIsNeverReplaced) {
  InProcessRun r;
  r.write_collection(kTwoQuotes);
  // A directory under the index's name cannot be read as an index, nor may the finished file take
  // its place, so the build runs in full and fails only when it publishes.
  ASSERT_EQ(::mkdir(r.dir.file("QUOTES.IDX").c_str(), 0755), 0);
  r.run(testing_support::kPicksSecondOfTwo);
  EXPECT_EQ(r.rows(6, 9),
            (std::vector<std::string>{"QUOTES.IDX not found!", "Creating index...",
                                      "Quote# = 2 / 2", "IdxPtr = 23", "Cannot write QUOTES.IDX!",
                                      "", "Quote# = 2 / 2", "IdxPtr = 23", ""}));
  EXPECT_EQ(r.output(), "Next\r\n");
  // Nothing was put inside the directory either, and the listing after it shows no temporary file
  // beside it.
  EXPECT_TRUE(testing_support::list_dir(r.dir.file("QUOTES.IDX")).empty());
  EXPECT_EQ(testing_support::list_dir(r.dir.path()),
            (std::vector<std::string>{"QUOTES.BBS", "QUOTES.IDX"}));
}

// Runs the same collection and clock value with and without an index file. The pick must come out
// the same, whether its entry is read from the index or found by reading the collection again.
TEST(Builder, WithoutAnIndexFileTheBuildIsCountedAndThePickRescans) {
  const std::string collection = crlf({"one one", "", "two two", "", "three", "", "four"});
  for (std::time_t now : {1, 2, 3, 4, 5, 6}) {
    InProcessRun written;
    written.write_collection(collection);
    written.run(now);

    InProcessRun counted;
    counted.write_collection(collection);
    // The directory does not exist, so no file can be made beside the final name and the build has
    // nowhere to write its entries.
    counted.prepare_build("no-such-dir/QUOTES.IDX");
    counted.stop_clock_at(now);
    quotes::create_idx(counted.st, counted.con());
    quotes::readquote(counted.st, counted.con(), counted.out());

    EXPECT_EQ(counted.take_output(), written.output()) << now;
    EXPECT_EQ(counted.row(4), "Cannot write QUOTES.IDX!");
    // The same status line stands on different rows: the whole run has six more rows above it, the
    // title box and the "not found" message among them, which the step-by-step run does not draw.
    EXPECT_EQ(counted.row(6), written.row(12)) << now;
  }
}

// The collection shrinks after it was opened, while the index is built: the reading ends
// before the size it had, as after a read error, unless a Ctrl-Z ended the data first.
struct ShrinkCase {
  const char* name;
  std::string collection;
  std::size_t kept;  // bytes left when the build reads
  // Compared from row 1 on; the empty rows at the end check that nothing more was drawn there.
  std::vector<std::string> rows;
  std::string output;
  std::vector<std::string> files;
  friend void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }
};

class BuilderShrunk : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(BuilderShrunk, PublishesOnlyAWholeIndex) {
  const ShrinkCase& c = GetParam();
  InProcessRun r;
  r.write_collection(c.collection);
  // Has to come before the truncation: the build must start from the old size, or the shorter file
  // would simply look like a whole, smaller collection.
  r.prepare_build(r.st.idxfile);
  ASSERT_EQ(::truncate(r.st.quotefile, static_cast<off_t>(c.kept)), 0);
  quotes::create_idx(r.st, r.con());
  quotes::readquote(r.st, r.con(), r.out());
  EXPECT_EQ(r.rows(1, static_cast<int>(c.rows.size())), c.rows);
  EXPECT_EQ(r.take_output(), c.output);
  EXPECT_EQ(testing_support::list_dir(r.dir.path()), c.files);
}

const std::string kThreeQuotes = crlf({"one one", "", "two two", "", "three three"});

// "one one" and its empty line take 11 bytes, so 13 kept bytes end two characters into "two two",
// and no index may appear. In AfterTheCtrlZ the mark is the byte at offset 11 and survives the cut
// to 13: the data had ended before the missing part, so the index is whole and is published.
INSTANTIATE_TEST_SUITE_P(
    Table, BuilderShrunk,
    ::testing::Values(ShrinkCase{"InsideTheSecondQuote",
                                 kThreeQuotes,
                                 13,
                                 {"Creating index...", "Quote# = 1 / 1", "IdxPtr = 1",
                                  "Cannot read QUOTES.BBS!", "", "Quote# = 1 / 1", "IdxPtr = 1",
                                  ""},
                                 "one one\r\n",
                                 {"QUOTES.BBS"}},
                      ShrinkCase{"ToNothing",
                                 kThreeQuotes,
                                 0,
                                 {"Creating index...", "Cannot read QUOTES.BBS!", "", ""},
                                 "",
                                 {"QUOTES.BBS"}},
                      ShrinkCase{"AfterTheCtrlZ",
                                 "one one\r\n\r\n\x1a" + kThreeQuotes,
                                 13,
                                 {"Creating index...", "Quote# = 1 / 1", "IdxPtr = 1", "Done!", "",
                                  "Quote# = 1 / 1", "IdxPtr = 1", ""},
                                 "one one\r\n",
                                 {"QUOTES.BBS", "QUOTES.IDX"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Entries name offsets up to the largest a 32-bit entry holds: a pass told a smaller largest
// entry shows the same edge without gigabytes.
TEST(QuoteStarts, QuotesBeyondTheLargestEntryAreNotIndexed) {
  constexpr std::int64_t kLargest = 300;
  // An entry is the offset plus one, so entry 300 names offset 299.
  constexpr std::int64_t kLast = kLargest - 1;         // the last offset an entry can name
  std::string data(kLast + 64, '\0');                  // NUL bytes start no quote
  // The leading line end closes the run of NUL bytes, so that "ab" begins a line of its own, at
  // offset 291 with entry 292. "cd" at 299 gets entry 300, the largest allowed, and "ef" at 305
  // would need 306.
  data.replace(kLast - 10, 10, "\r\nab\r\n\r\n\r\n");  // starts at kLast - 8
  data.replace(kLast, 6, "cd\r\n\r\n");                // starts exactly at the last offset
  data.replace(kLast + 6, 4, "ef\r\n");                // one entry too far
  testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  testing_support::write_file(path, data);

  quotes::QuoteReader reader = quotes::QuoteReader::open(path.c_str());
  // The 363 bytes span six stripes of 64, scanned without workers and with three; the result must
  // not depend on how the work is divided.
  for (const int workers : {0, 3}) {
    std::vector<std::int64_t> entries;
    const quotes::StartSink sink{[&](std::span<const std::int32_t> found) {
      // Entries arrive in batches and are kept in the order of arrival, so the comparison below
      // checks their order as well as their values.
      entries.insert(entries.end(), found.begin(), found.end());
      return true;
    }};
    EXPECT_TRUE(quotes::scan_quote_starts(
        reader.collection(), sink,
        {.stripe_bytes = 64, .workers = workers, .largest_entry = kLargest}));
    EXPECT_EQ(entries, (std::vector<std::int64_t>{kLast - 7, kLast + 1})) << workers << " workers";
  }
}

// The furthest byte read so far, whichever thread read it.
std::atomic<std::int64_t> read_up_to{0};
ssize_t noting_read(int fd, void* buffer, std::size_t size, off_t offset) {
  const ssize_t n = ::pread(fd, buffer, size, offset);
  // A failed read returns -1 and must not move the end backwards, so it counts as no bytes.
  const std::int64_t end = offset + (n > 0 ? n : 0);
  // An atomic maximum. A failed exchange reloads `seen` with the current value, so the loop tries
  // again only while this read still ends further on; a larger end noted by another thread is
  // never overwritten.
  for (std::int64_t seen = read_up_to;
       seen < end && !read_up_to.compare_exchange_weak(seen, end);) {
  }
  return n;
}

TEST(QuoteStarts, ReadingStopsWhereNoFurtherEntryCouldFit) {
  testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  constexpr std::int64_t kLargest = std::int64_t{1} << 20;
  testing_support::write_file(path, "ab\r\n\r\ncd\r\n");
  ASSERT_EQ(::truncate(path.c_str(), 64 * kLargest), 0);  // sparse, NUL bytes

  quotes::QuoteReader reader = quotes::QuoteReader::open(path.c_str(), noting_read);
  // Reset once the reader is open, so that only reads made by the scan count.
  read_up_to = 0;
  int found = 0;
  const quotes::StartSink sink{[&](std::span<const std::int32_t> entries) {
    found += static_cast<int>(entries.size());
    return true;
  }};
  EXPECT_TRUE(quotes::scan_quote_starts(reader.collection(), sink, {.largest_entry = kLargest}));
  EXPECT_EQ(found, 2);
  EXPECT_GE(read_up_to, kLargest - 1);          // the bytes up to the last offset an entry can name
  // The slack allows for reading in blocks: the last read may overshoot the limit by less than 64
  // KiB, in a file of 64 MiB.
  EXPECT_LT(read_up_to, kLargest + (1 << 16));  // not the megabytes after it
}

}  // namespace

namespace {

struct ScreenCase {
  int width;
  int height;
  // The row where the cursor stands before anything is drawn; starting on the bottom row makes the
  // output scroll from its first line end.
  int start_row;
  friend void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " from row " << c.start_row;
  }
};

class BuilderProgress : public ::testing::TestWithParam<ScreenCase> {};

// The builder leaves out redraws that the next one covers, and redraws in place however the
// lines wrap; the screen must end exactly as if only the last quote had been drawn, on screens
// narrow enough to wrap the status lines too.
TEST_P(BuilderProgress, EndsLikeDrawingTheLastQuoteOnce) {
  const ScreenCase& c = GetParam();
  std::string collection;
  for (int i = 1; i <= 1200; ++i) collection += "quote number " + std::to_string(i) + "\r\n\r\n";

  InProcessRun built(c.width, c.height, {1, c.start_row});
  built.write_collection(collection);
  built.prepare_build(built.st.idxfile);
  quotes::create_idx(built.st, built.con());
  const std::vector<std::int32_t> entries = built.index_entries();
  // Stops the test here on a wrong count, since the last entry is used below and an empty list has
  // none.
  ASSERT_EQ(entries.size(), 1200u);

  // The reference screen: the same lines, with the status lines drawn a single time using the
  // final numbers.
  InProcessRun drawn(c.width, c.height, {1, c.start_row});
  drawn.con().cprintf("Creating index...\r\n");
  drawn.st.q = drawn.st.quote = static_cast<int>(entries.size());
  drawn.st.idxptr = entries.back();
  quotes::ptr_stat(drawn.st, drawn.con());
  drawn.con().cprintf("Done!\r\n\n");

  EXPECT_EQ(built.rows(1, c.height), drawn.rows(1, c.height));
  // Equal rows are not enough: a cursor left elsewhere would put whatever is printed next in the
  // wrong place.
  EXPECT_EQ(built.con().screen().cursor(), drawn.con().screen().cursor());
}

// "Quote# = 1200 / 1200" is 20 characters long, so it exactly fills the screen of width 20 and
// wraps on those of 17, 12, 10 and 1. The screens of one or two rows cannot hold all the lines at
// once, so redrawing in place meets text that has already scrolled away.
INSTANTIATE_TEST_SUITE_P(Screens, BuilderProgress,
                         ::testing::Values(ScreenCase{80, 25, 1}, ScreenCase{80, 25, 25},
                                           ScreenCase{24, 8, 8}, ScreenCase{20, 6, 1},
                                           ScreenCase{17, 10, 10}, ScreenCase{12, 25, 3},
                                           ScreenCase{10, 4, 4}, ScreenCase{80, 2, 2},
                                           ScreenCase{80, 1, 1}, ScreenCase{1, 1, 1}));

}  // namespace
