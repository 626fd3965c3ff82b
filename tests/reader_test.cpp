/*
 * Checks how a QuoteReader cuts a file's bytes into pieces and which raw offsets it reports for
 * them. Bytes are written to a file in a temporary directory, which is then opened and drained
 * through read_all, giving text, offsets and closing flags to compare. The failure tests open the
 * same path with read_or_fail as the reading function. Two globals count its calls and choose the
 * first one to fail, and the fixture sets both to zero before a test begins.
 */
#include "quotes/reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quotes/index_file.hpp"
#include "support.hpp"

namespace {

using quotes::QuoteReader;
using testing_support::TempDir;

struct Piece {
  std::string text;    // up to its NUL, as the reader's callers see it
  std::int64_t start;  // raw offset of its first consumed byte
  std::int64_t next;   // raw offset after it
  // Defaults to false so that the table below names it only for the pieces that do close a long
  // line.
  bool closes_long_line = false;
  friend bool operator==(const Piece&, const Piece&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "{" << ::testing::PrintToString(p.text) << ", " << p.start << ", " << p.next
              << (p.closes_long_line ? ", closes" : "") << "}";
  }
};

// The offset is taken before each read, as afterwards tell() already stands behind the piece. The
// read that fails ends the loop and adds no piece.
std::vector<Piece> read_all(QuoteReader& reader) {
  std::vector<Piece> pieces;
  quotes::PieceBuffer msg;
  for (std::int64_t start = reader.tell(); reader.read(msg); start = reader.tell()) {
    pieces.push_back({msg, start, reader.tell(), reader.closes_long_line()});
  }
  return pieces;
}

class ReaderTest : public ::testing::Test {
 protected:
  QuoteReader open_with(const std::string& bytes) {
    testing_support::write_file(path_, bytes);
    return QuoteReader::open(path_.c_str());
  }
  std::vector<Piece> pieces_of(const std::string& bytes) {
    QuoteReader reader = open_with(bytes);
    // An EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(reader.is_open());
    return read_all(reader);
  }

  TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::string path_ = dir_.file("QUOTES.BBS");
};

const std::string k79(79, 'a');
const std::string k80(80, 'b');
const std::string k81(81, 'c');
const std::string k160(160, 'd');

struct PiecesCase {
  const char* name;
  std::string bytes;
  std::vector<Piece> expected;
  friend void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderPieces : public ReaderTest, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(ReaderPieces, SplitsAsTextModeFgetsWould) {
  EXPECT_EQ(pieces_of(GetParam().bytes), GetParam().expected);
}

// Offsets count raw bytes, CRs included, while the text has none. In Line80 the 80 characters fill
// a piece at 0 to 80 before the line end is seen, so CR LF becomes a piece of its own, "\n" at 80
// to 82, which closes the line. In Line81 a character is left over, so "c\n" at 80 to 83 closes
// nothing. CtrlZMidLine splits its literal because the e would otherwise be read as another digit
// of the hex escape, and NulShortensThePiece gives its length because the string would otherwise
// stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderPieces,
    ::testing::Values(
        PiecesCase{
            "TwoQuoteExample",
            testing_support::kTwoQuotes,
            {{"First line\n", 0, 12}, {"second\n", 12, 20}, {"\n", 20, 22}, {"Next\n", 22, 28}}},
        PiecesCase{"CrDroppedAnywhere", "a\rb\r\r\nc\r", {{"ab\n", 0, 6}, {"c", 6, 8}}},
        PiecesCase{"CtrlZEndsTheData", "one\r\n\x1atwo\r\n", {{"one\n", 0, 5}}},
        PiecesCase{"CtrlZMidLine",
                   "on\x1a"
                   "e\r\n",
                   {{"on", 0, 2}}},
        PiecesCase{"Line79", k79 + "\r\nx\r\n", {{k79 + "\n", 0, 81}, {"x\n", 81, 84}}},
        PiecesCase{
            "Line80", k80 + "\r\nx\r\n", {{k80, 0, 80}, {"\n", 80, 82, true}, {"x\n", 82, 85}}},
        PiecesCase{"Line81", k81 + "\r\n", {{std::string(80, 'c'), 0, 80}, {"c\n", 80, 83}}},
        PiecesCase{"Line160",
                   k160 + "\r\n",
                   {{std::string(80, 'd'), 0, 80},
                    {std::string(80, 'd'), 80, 160},
                    {"\n", 160, 162, true}}},
        PiecesCase{"LastLineWithoutLineEnd", "ab\r\ncd", {{"ab\n", 0, 4}, {"cd", 4, 6}}},
        // Only a line feed closes a long line: one character at the end of the data does not.
        PiecesCase{"Line81WithoutLineEnd", k81, {{std::string(80, 'c'), 0, 80}, {"c", 80, 81}}},
        PiecesCase{"LfOnly",
                   "ab\ncd\n\nef\n",
                   {{"ab\n", 0, 3}, {"cd\n", 3, 6}, {"\n", 6, 7}, {"ef\n", 7, 10}}},
        PiecesCase{"NulShortensThePiece", std::string("ab\0cd\r\n", 7), {{"ab", 0, 7}}},
        PiecesCase{"OnlyCrs", "\r\r\r", {}}, PiecesCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, EmptyLineAfterAFullPieceIsStillAnEmptyLine) {
  // Only the line feed that ends an 80-character line closes it; the next one is a real gap.
  const auto pieces = pieces_of(k80 + "\r\n\r\nx\r\n");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_TRUE(pieces[1].closes_long_line);
  EXPECT_FALSE(pieces[2].closes_long_line);
}

TEST_F(ReaderTest, LargeFilesCrossBufferBoundariesWithoutLosingBytes) {
  std::string bytes;
  // The lines come to 468,890 bytes, well over the 300 KiB that big_ below uses to force a second
  // read.
  for (int i = 0; i < 40000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  const auto pieces = pieces_of(bytes);
  ASSERT_EQ(pieces.size(), 40000u);
  EXPECT_EQ(pieces[39999].text, "line 39999\n");
  EXPECT_EQ(pieces[39999].next, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(ReaderTest, SeekResumesAfterTheEndAndBeforeTheFileReadsNothing) {
  QuoteReader reader = open_with(testing_support::kTwoQuotes);
  read_all(reader);
  // Offset 22 is where "Next" starts, as in TwoQuoteExample. The reader has already met the end,
  // so the seek must also clear that state. The data is 28 bytes long, which puts 1000 past its
  // end.
  reader.seek(22);
  quotes::PieceBuffer msg;
  ASSERT_TRUE(reader.read(msg));
  EXPECT_STREQ(msg, "Next\n");
  reader.seek(-1);
  EXPECT_FALSE(reader.read(msg));
  reader.seek(1000);
  EXPECT_FALSE(reader.read(msg));
}

TEST_F(ReaderTest, OnlyRegularFilesOpen) {
  EXPECT_FALSE(QuoteReader::open(dir_.path().c_str()).is_open());
  EXPECT_FALSE(QuoteReader::open(dir_.file("missing").c_str()).is_open());
  EXPECT_TRUE(open_with("x").is_open());
}

}  // namespace

namespace {

// A read that fails with EIO from the `failing_from`-th call on; the calls are counted.
int read_calls = 0;
// Zero means that no call fails.
int failing_from = 0;
ssize_t read_or_fail(int fd, void* buffer, std::size_t size, off_t offset) {
  // The count goes up first, so calls are counted even when none is to fail. With failing_from 2,
  // call 1 reaches pread and call 2 returns the error.
  if (++read_calls >= failing_from && failing_from > 0) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, size, offset);
}

class ReaderFailure : public ReaderTest {
 protected:
  ReaderFailure() { read_calls = failing_from = 0; }
  QuoteReader open_path() { return QuoteReader::open(path_.c_str(), read_or_fail); }
  // The pieces' text, read to the end.
  std::string text_of(QuoteReader& reader) {
    std::string text;
    for (const Piece& piece : read_all(reader)) text += piece.text;
    return text;
  }
  const std::string big_ = std::string(300 * 1024, 'x') + "\r\n";  // more than one read
};

TEST_F(ReaderFailure, ACompleteReadIsNoFailure) {
  for (const std::string& bytes : {std::string(), std::string("ab\r\n"), big_}) {
    testing_support::write_file(path_, bytes);
    QuoteReader reader = open_path();
    // Each non-empty input holds exactly one CR, which the reader drops: "ab\r\n" is 4 bytes and
    // gives 3 characters.
    EXPECT_EQ(text_of(reader).size(), bytes.size() - (bytes.empty() ? 0 : 1));
    EXPECT_FALSE(reader.failed()) << bytes.size();
  }
}

TEST_F(ReaderFailure, AReadErrorEndsTheDataAndIsAFailure) {
  testing_support::write_file(path_, "ab\r\n" + big_);
  failing_from = 2;
  QuoteReader reader = open_path();
  const std::string text = text_of(reader);
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(text.substr(0, 3), "ab\n");
  // Read whole, the file would give 3 characters more than big_ has without its CR, thus 2 more
  // than big_.size(). A shorter text shows that the data stopped at the error.
  EXPECT_LT(text.size(), big_.size());

  read_calls = 0;
  failing_from = 1;
  QuoteReader at_once = open_path();
  EXPECT_EQ(text_of(at_once), "");
  // The text is the same as an empty file's, so only failed() tells the two apart.
  EXPECT_TRUE(at_once.failed());
}

TEST_F(ReaderFailure, DataEndingBeforeTheSizeAtOpenIsAFailure) {
  testing_support::write_file(path_, "ab\r\n" + big_);
  QuoteReader reader = QuoteReader::open(path_.c_str(), read_or_fail);
  // The file has to shrink after the open, so that the size noted then is larger than what the
  // reads can deliver.
  ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
  EXPECT_EQ(text_of(reader).size(), 99u);  // the first 100 bytes, one CR dropped
  EXPECT_TRUE(reader.failed());
}

TEST_F(ReaderFailure, NothingAfterACtrlZCountsAsAFailure) {
  testing_support::write_file(path_, "ab\r\n\x1a" + big_);
  // A second read would fail, and big_ is long enough to need one if the reader went on past the
  // Ctrl-Z.
  failing_from = 2;
  QuoteReader reader = open_path();
  EXPECT_EQ(text_of(reader), "ab\n");
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(read_calls, 1);  // no further
}

}  // namespace
