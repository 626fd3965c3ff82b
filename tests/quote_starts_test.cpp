// The bulk scan against the piece rules: blocks of plain text, and pieces judged from masks.
#include "quotes/quote_starts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference_reader.hpp"

namespace {

struct Scanned {
  std::size_t stop;
  std::vector<std::int64_t> starts;
  bool in_quote;
  bool after_full_piece;
  friend bool operator==(const Scanned&, const Scanned&) = default;
};

// The scan at every vector width this processor runs, which must all agree.
Scanned scan(const std::string& data, bool in_quote, std::size_t capacity = 4096,
             bool after_full_piece = false) {
  std::vector<Scanned> results;
  for (const quotes::BulkScan width : quotes::bulk_scan_widths()) {
    std::vector<std::size_t> starts(capacity);
    bool state = in_quote;
    bool full = after_full_piece;
    const quotes::ScanReach result =
        width(data.data(), data.size(), state, full, starts.data(), capacity);
    results.push_back({result.stop, {starts.begin(), starts.begin() + result.starts}, state, full});
    EXPECT_EQ(results.back(), results.front()) << "width " << results.size();
  }
  return results.back();
}

// What the scan reports must be what the pieces before its stop give, and the stop the start
// of a piece.
void expect_like_the_pieces(const std::string& data, bool in_quote, const Scanned& got) {
  ASSERT_LE(got.stop, data.size());
  const auto pieces = testing_support::reference_pieces(data);
  const auto before_stop = std::find_if(pieces.begin(), pieces.end(), [&](const auto& piece) {
    return piece.next == static_cast<std::int64_t>(got.stop);
  });
  ASSERT_TRUE(got.stop == 0 || before_stop != pieces.end()) << got.stop;
  EXPECT_EQ(got.after_full_piece,
            got.stop > 0 && before_stop->bytes.size() == 80 && before_stop->bytes.back() != '\n');
  const auto want = testing_support::reference_quote_starts(data.substr(0, got.stop), in_quote);
  EXPECT_EQ(got.starts, want.starts);
  EXPECT_EQ(got.in_quote, want.in_quote);
}

// Quotes of lines of 2 to 200 characters and blank runs: nothing the scan must leave alone.
std::string plain_collection(std::mt19937& random, std::size_t size) {
  std::string data;
  while (data.size() < size) {
    for (int line = 1 + static_cast<int>(random() % 4); line > 0; --line) {
      data += std::string(2 + random() % 199, static_cast<char>('a' + random() % 26));
      data += random() % 3 == 0 ? "\n" : "\r\n";
    }
    for (int blank = 1 + static_cast<int>(random() % 3); blank > 0; --blank) {
      data += random() % 3 == 0 ? "\n" : "\r\n";
    }
  }
  return data;
}

class BulkScanDifferential : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BulkScanDifferential, AgreesWithThePiecesBeforeItsStop) {
  std::mt19937 random(GetParam());
  const int awkward_percent[] = {0, 1, 3, 10, 40};
  for (int round = 0; round < 20; ++round) {
    const std::string data = testing_support::awkward_collection(
        random, random() % 20000, awkward_percent[random() % std::size(awkward_percent)]);
    const bool in_quote = random() % 2 == 0;
    const std::size_t capacity = 64 + random() % 200;
    expect_like_the_pieces(data, in_quote, scan(data, in_quote, capacity));
  }
}

TEST_P(BulkScanDifferential, ReachesTheLastLinesOfPlainText) {
  std::mt19937 random(GetParam());
  const std::string data = plain_collection(random, 1000 + random() % 100000);
  const bool in_quote = random() % 2 == 0;
  const Scanned got = scan(data, in_quote);
  expect_like_the_pieces(data, in_quote, got);
  // Only the last two blocks of 64 bytes are left.
  EXPECT_GE(got.stop + 128, data.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, BulkScanDifferential, ::testing::Range(1u, 31u));

TEST(BulkScan, StopsWhenTheStartsFillTheirRoom) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += "ab\r\n\r\n";
  const Scanned got = scan(data, false, 70);
  expect_like_the_pieces(data, false, got);
  EXPECT_GE(got.starts.size(), 6u);
  EXPECT_LE(got.starts.size(), 70u);
  EXPECT_LT(got.stop, data.size() / 2);
}

struct StopCase {
  const char* name;
  std::string line;   // between plain quotes
  std::size_t stops;  // offset of the stop in `line`, or npos when the scan goes past it
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class BulkScanStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(BulkScanStops, OnlyWhereNoMaskCanJudge) {
  std::string quotes;
  while (quotes.size() < 300) quotes += "a quote of some words\r\nand its second line\r\n\r\n";
  const std::string data = quotes + GetParam().line + quotes;
  for (bool in_quote : {false, true}) {
    const Scanned got = scan(data, in_quote);
    expect_like_the_pieces(data, in_quote, got);
    if (GetParam().stops == std::string::npos) {
      EXPECT_GT(got.stop, quotes.size() + GetParam().line.size());
    } else {
      EXPECT_EQ(got.stop, quotes.size() + GetParam().stops);
    }
  }
}

const std::size_t kPast = std::string::npos;
std::string text(std::size_t count, char c = 'a') {
  return std::string(count, c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BulkScanStops,
    ::testing::Values(
        StopCase{"Nul", std::string("qq\r\nab\0cd\r\n", 11), kPast},
        StopCase{"NulAtTheLineEnd", std::string("ab\0\r\n", 5), kPast},
        StopCase{"NulStretch", text(1000, '\0') + "\r\nab\r\n", kPast},
        StopCase{"NulInTheSecondPiece", text(80) + '\0' + text(90) + "\r\n" + text(81) + "\r\n",
                 kPast},
        StopCase{"CtrlZ", "ab\r\nc\x1a\r\n", 4}, StopCase{"LoneCr", "ab\rcd\r\n", kPast},
        StopCase{"CrCrLf", "ab\r\r\n", kPast}, StopCase{"CrAtALineStart", "\r\r\nxy\r\n", kPast},
        StopCase{"LoneCrsInALongLine", text(50) + "\r" + text(100) + "\r\r" + text(40) + "\r\n",
                 kPast},
        StopCase{"CrAfterAFullPiece", text(80) + "\r\r\n" + text(80) + "\r\rx\r\n", kPast},
        StopCase{"CrowdOfCrs", text(60, '\r') + text(100) + "\r\n", 0},
        StopCase{"OneCharacterAfterAnEmptyLine", "x\r\nab\r\n", kPast},
        StopCase{"OneCharacterInsideAQuote", "ab\r\nx\r\ncd\r\n\r\n", kPast},
        StopCase{
            "LongLinesAndBlankRuns",
            text(160, 'l') + "\r\n" + text(81, 'm') + "\n\r\n\n\r\n" + text(80, 'n') + "\r\n\r\n",
            kPast},
        StopCase{"TwoCharacterLineStartsAQuote", "ab\r\n\r\n", kPast}),
    [](const auto& info) { return std::string(info.param.name); });

// Each awkward kind and each kind of line end at every offset in two blocks: the bits that
// one block takes from the block before and from the one after.
TEST(BulkScan, AwkwardLinesAtEveryOffsetOfTheBlocks) {
  std::string quotes;
  while (quotes.size() < 400) quotes += "a quote of some words\r\nand its line\n\r\n";
  const std::string lines[] = {"x\r\nab\r\n",
                               "ab\rcd\r\n",
                               std::string("ab\0\r\n", 5),
                               "\r\r\nab\r\n",
                               "\n\nab\n",
                               "ab\r\n\r\nc\r\nde\r\n",
                               text(80) + "\r\n\r\nab\n",
                               "a\n\r\n\nab\n"};
  for (const std::string& line : lines) {
    for (std::size_t offset = 0; offset < 2 * 64 + 4; ++offset) {
      const std::string data = quotes + text(offset) + "\r\n\r\n" + line + quotes;
      for (const bool in_quote : {false, true}) {
        const Scanned got = scan(data, in_quote);
        expect_like_the_pieces(data, in_quote, got);
        EXPECT_GT(got.stop, data.size() - quotes.size()) << offset;
      }
    }
  }
}

// Every awkward kind but Ctrl-Z and crowds of CRs, often: the scan still reaches the last lines.
TEST_P(BulkScanDifferential, ReachesTheEndThroughAwkwardLines) {
  std::mt19937 random(GetParam());
  std::string data;
  while (data.size() < 20000) {
    for (const char c : testing_support::awkward_collection(random, 300, 30)) {
      const bool third_cr = c == '\r' && data.ends_with("\r\r");
      if (c != '\x1a' && !third_cr) data += c;
    }
    data += "\r\n";
  }
  data += text(1 + random() % 3000, random() % 2 == 0 ? '\0' : 'n') + "\r\n";
  const bool in_quote = random() % 2 == 0;
  const Scanned got = scan(data, in_quote);
  expect_like_the_pieces(data, in_quote, got);
  EXPECT_GE(got.stop + 128, data.size());
}

// Begun after a full piece, the scan goes on as the pieces of that line would.
TEST(BulkScan, BeginsAfterAFullPiece) {
  const std::string rest = "\r\n" + text(85) + "\r\n\r\n" + text(160) + "\n\nxy\r\n" + text(200);
  for (const char first : {'a', '\0'}) {
    const std::string data = text(80, first) + rest;
    const bool in_quote = first == 'a';  // after the first piece
    const Scanned got = scan(rest, in_quote, 4096, true);
    ASSERT_GT(got.stop, 150u);
    const auto want = testing_support::reference_quote_starts(data.substr(0, 80 + got.stop));
    std::vector<std::int64_t> expected;
    for (const std::int64_t start : want.starts) {
      if (start >= 80) expected.push_back(start - 80);
    }
    EXPECT_EQ(got.starts, expected) << int{first};
    EXPECT_EQ(got.in_quote, want.in_quote) << int{first};
  }
}

}  // namespace
