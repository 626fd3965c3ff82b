/*
 * Checks how a quote is chosen and shown, from the raw random sequence through the mapping of
 * draws to a quote number up to runs on small collections. Those runs write a collection and often
 * an index, set the clock that seeds the draw where the choice matters, and compare the status
 * rows on the screen with the text sent to the output. An index entry is a byte position counted
 * from 1, and the shown text runs from there to an empty line or the end of the data.
 */
#include "quotes/pick.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "in_process.hpp"
#include "quotes/generator.hpp"
#include "support.hpp"

namespace {

using quotes::Generator;
using testing_support::crlf;
using testing_support::InProcessRun;
using testing_support::kTwoQuotes;

struct SequenceCase {
  std::uint16_t seed;
  // The expected draws in order; their number also sets how many draws the test makes.
  std::vector<int> values;
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << "seed " << c.seed; }
};

class GeneratorSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(GeneratorSequence, MatchesTheClassicLinearCongruence) {
  Generator generator;
  generator.srand(GetParam().seed);
  std::vector<int> values;
  for (std::size_t i = 0; i < GetParam().values.size(); ++i) values.push_back(generator.rand());
  EXPECT_EQ(values, GetParam().values);
}

// Seed 0 gives 0 and then goes on as seed 1 starts, with 346 and 130. Seed 65535 is the largest
// the 16-bit seed can hold.
INSTANTIATE_TEST_SUITE_P(Seeds, GeneratorSequence,
                         ::testing::Values(SequenceCase{1, {346, 130, 10982, 1090, 11656}},
                                           SequenceCase{0, {0, 346, 130}},
                                           SequenceCase{65535, {19674, 22826, 13739}},
                                           SequenceCase{12345, {15301, 24996, 10921}}));

struct DrawCase {
  int q;
  int expected;  // after srand(1): the draws are 346, then 130
  friend void PrintTo(const DrawCase& c, std::ostream* os) { *os << "q " << c.q; }
};

class DrawQuote : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawQuote, OneDrawUpTo8191QuotesTwoBeyond) {
  Generator generator;
  generator.srand(1);
  EXPECT_EQ(quotes::draw_quote(generator, GetParam().q), GetParam().expected);
}

// Up to 8191 the result is draw % q + 1: for 47, 346 % 47 = 17 gives 18. From 8192 on, the first
// draw supplies the high part: 346 * 32768 + 130 = 11337858, which modulo 100000 is 37858 and
// gives 37859. For 8192 the high part divides evenly, so only 130 counts and the result is 131.
INSTANTIATE_TEST_SUITE_P(Counts, DrawQuote,
                         ::testing::Values(DrawCase{1, 1}, DrawCase{2, 1}, DrawCase{47, 18},
                                           DrawCase{8191, 347}, DrawCase{8192, 131},
                                           DrawCase{100000, 37859}));

TEST(DrawQuote, EveryPartOfALargeCollectionCanComeUp) {
  constexpr int q = 100000;
  // Both bounds start outside the valid range 1 to q, so the first draw replaces them.
  int lowest = q + 1;
  int highest = 0;
  // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would never
  // end.
  for (int seed = 0; seed <= 0xFFFF; ++seed) {
    Generator generator;
    generator.srand(static_cast<std::uint16_t>(seed));
    const int quote = quotes::draw_quote(generator, q);
    ASSERT_GE(quote, 1);
    ASSERT_LE(quote, q);
    lowest = std::min(lowest, quote);
    highest = std::max(highest, quote);
  }
  EXPECT_LT(lowest, 100);
  EXPECT_GT(highest, q - 100);  // far past the 32768 one draw could reach
}

TEST(Pick, ExampleIndexShowsTheSecondQuote) {
  InProcessRun r;
  r.write_collection(kTwoQuotes);
  r.write_index({1, 23});
  r.run(testing_support::kPicksSecondOfTwo);
  EXPECT_EQ(r.rows(5, 4), (std::vector<std::string>{"", "Quote# = 2 / 2", "IdxPtr = 23", ""}));
  EXPECT_EQ(r.con().screen().cursor(), (console::Cursor{1, 9}));
  EXPECT_EQ(r.output(), "Next\r\n");
}

TEST(Pick, OneEntryAlwaysShowsThatQuote) {
  // With one entry every draw modulo 1 is 0, so the clock cannot matter. The entry points at the
  // second quote, yet it is numbered 1 / 1: the numbering follows the index, not the collection.
  for (std::time_t now : {0, 1, 4, 77, 65535}) {
    InProcessRun r;
    r.write_collection(kTwoQuotes);
    r.write_index({23});
    r.run(now);
    EXPECT_EQ(r.row(6), "Quote# = 1 / 1");
    EXPECT_EQ(r.output(), "Next\r\n");
  }
}

TEST(Pick, OnlyTheLow16BitsOfTheClockSeedTheDraw) {
  const std::string collection = crlf({"aa", "", "bb", "", "cc", "", "dd", "", "ee"});
  std::vector<std::string> shown;
  // The three times are 4, 65540 and 327684, which all leave 4 in their low 16 bits.
  for (std::time_t now : {std::time_t{4}, std::time_t{4 + 65536}, std::time_t{4 + 5 * 65536}}) {
    InProcessRun r;
    r.write_collection(collection);
    r.write_index({1, 5, 9, 13, 17});
    r.run(now);
    shown.push_back(r.output());
  }
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0], shown[2]);
}

TEST(Pick, IncompleteLastEntryIsLeftOutOfTheCount) {
  InProcessRun r;
  r.write_collection(kTwoQuotes);
  // Entries take four bytes, low byte first: 1, then 0x17 = 23, then two bytes of a third, so 10 /
  // 4 = 2 count. The length is passed explicitly because the text holds NUL bytes.
  testing_support::write_file(r.dir.file("QUOTES.IDX"),
                              std::string("\x01\0\0\0\x17\0\0\0\x01\0", 10));
  r.run(testing_support::kPicksSecondOfTwo);
  EXPECT_EQ(r.row(6), "Quote# = 2 / 2");
  EXPECT_EQ(r.output(), "Next\r\n");
}

// An index that was there holds no entry; only a build knows the collection holds no quote.
TEST(Pick, EmptyIndexSaysWhichFileHoldsNoQuotes) {
  // Three bytes are fewer than one entry takes, so they count as none, just like an empty file.
  for (const char* index : {"", "\x01\x02\x03"}) {
    InProcessRun r;
    r.write_collection(kTwoQuotes);
    testing_support::write_file(r.dir.file("QUOTES.IDX"), index);
    r.run();
    EXPECT_EQ(r.rows(5, 3), (std::vector<std::string>{"", "No quotes in QUOTES.IDX!", ""}));
    EXPECT_EQ(r.output(), "");
  }
  // No index is written here, so the run has to build one, and the message names the collection
  // instead.
  InProcessRun built;
  built.write_collection("\r\nx\r\n");
  built.run();
  EXPECT_EQ(built.rows(7, 4), (std::vector<std::string>{"Creating index...", "Done!", "",
                                                        "No quotes in QUOTES.BBS!"}));
}

// Where no index could be written the entry is found again in the collection; when that
// read fails, the status lines would name the quote beside another's pointer: the failure
// alone is shown.
TEST(Pick, AnEntryThatCannotBeFoundAgainShowsTheFailure) {
  InProcessRun r;
  r.write_collection(kTwoQuotes);
  // The replacement read function fails on each call with EIO, so the quote's position cannot be
  // found again.
  r.st.qfile = quotes::QuoteReader::open(r.st.quotefile, [](int, void*, std::size_t, off_t) {
    errno = EIO;
    return ssize_t{-1};
  });
  r.st.ifile = quotes::UnwrittenIndex{2};
  r.st.index_built = true;
  r.stop_clock_at(testing_support::kPicksSecondOfTwo);
  // Called directly so that it works on the state prepared above; the message then stands in row
  // 1.
  quotes::readquote(r.st, r.con(), r.out());
  EXPECT_EQ(r.rows(1, 2), (std::vector<std::string>{"Cannot read QUOTES.BBS!", ""}));
  EXPECT_EQ(r.take_output(), "");
}

const std::string k80(80, 'b');
const std::string k81(81, 'c');

struct ShowCase {
  const char* name;
  std::string collection;
  std::int32_t entry;
  std::string output;
  friend void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }
};

class PickShows : public ::testing::TestWithParam<ShowCase> {};

TEST_P(PickShows, CopiesFromOneByteBeforeTheEntryToAnEmptyLine) {
  InProcessRun r;
  r.write_collection(GetParam().collection);
  r.write_index({GetParam().entry});
  r.run();
  EXPECT_EQ(r.output(), GetParam().output);
  // The status line shows the entry as stored, even for entries that yield no text.
  EXPECT_EQ(r.row(7), "IdxPtr = " + std::to_string(GetParam().entry));
}

// Entry 7 in "Hello world" starts at offset 6, so "world" comes first. Entries 0, -5 and 400 fall
// outside the data and show nothing. A NUL hides the rest of its line including the line end,
// which is why "ab" and "ef" run together. The Ctrl-Z literal is split because the hex escape
// would otherwise swallow the letters "cd" after it.
INSTANTIATE_TEST_SUITE_P(
    Table, PickShows,
    ::testing::Values(
        ShowCase{"OneCharacterLineIsShown", "ab\r\nx\r\ncd\r\n\r\nzz\r\n", 1, "ab\r\nx\r\ncd\r\n"},
        ShowCase{"EightyCharacterLineIsShownWhole", "ab\r\n" + k80 + "\r\ncd\r\n\r\nzz\r\n", 1,
                 "ab\r\n" + k80 + "\r\ncd\r\n"},
        ShowCase{"LongFirstLineIsShown", "ab\r\n\r\n" + k81 + "\r\n", 7, k81 + "\r\n"},
        ShowCase{"LastQuoteEndsAtTheEndOfTheData", "ab\r\ncd", 1, "ab\r\ncd"},
        ShowCase{"LastQuoteEndsAtCtrlZ",
                 "ab\r\n\x1a"
                 "cd\r\n",
                 1, "ab\r\n"},
        ShowCase{"EntryZeroShowsNothing", "ab\r\n", 0, ""},
        ShowCase{"EntryPastTheEndShowsNothing", "ab\r\n", 400, ""},
        ShowCase{"NegativeEntryShowsNothing", "ab\r\n", -5, ""},
        ShowCase{"StaleEntryReadsTheOldPosition", "Hello world\r\nbye\r\n\r\nzz\r\n", 7,
                 "world\r\nbye\r\n"},
        ShowCase{"NulEndsWhatAPieceShows", std::string("ab\0cd\r\nef\r\n", 11), 1, "abef\r\n"},
        ShowCase{"LfOnlyLinesGoOutAsCrLf", "ab\ncd\n\nef\n", 1, "ab\r\ncd\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
