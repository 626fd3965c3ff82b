// The fast reader against a byte-at-a-time reading of the same rules, on random collections.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quotes/reader.hpp"
#include "quotes/scan.hpp"
#include "support.hpp"

namespace {

struct Piece {
  std::string bytes;  // every character taken, NULs included
  std::int64_t start;
  std::int64_t next;
  bool closes_long_line;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// The rules, a byte at a time: CR dropped, Ctrl-Z ends the data, at most 80 characters or up
// to and with a line feed.
std::vector<Piece> reference_pieces(const std::string& data) {
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  bool last_filled = false;
  for (;;) {
    Piece piece{"", static_cast<std::int64_t>(pos), 0, false};
    bool line_ended = false;
    while (piece.bytes.size() < 80 && pos < data.size() && data[pos] != '\x1a') {
      const char c = data[pos++];
      if (c == '\r') continue;
      piece.bytes += c;
      if (c == '\n') {
        line_ended = true;
        break;
      }
    }
    if (piece.bytes.empty()) return pieces;
    piece.next = static_cast<std::int64_t>(pos);
    piece.closes_long_line = last_filled && piece.bytes == "\n";
    last_filled = piece.bytes.size() == 80 && !line_ended;
    pieces.push_back(piece);
  }
}

// Mostly text lines near the 80-character boundary, with CRs, bare LFs, NULs and now and then
// a Ctrl-Z thrown in.
std::string random_collection(std::mt19937& random, std::size_t size) {
  std::uniform_int_distribution<int> line_length(0, 170);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string data;
  while (data.size() < size) {
    const int length = percent(random) < 50 ? 76 + percent(random) % 8 : line_length(random);
    for (int i = 0; i < length; ++i) {
      const int p = percent(random);
      data += p < 2 ? '\r' : p < 3 ? '\0' : static_cast<char>('a' + p % 26);
    }
    const int end = percent(random);
    data += end < 80 ? "\r\n" : end < 95 ? "\n" : end < 99 ? "\r" : "\r\r\n";
  }
  if (percent(random) < 30) data[random() % data.size()] = '\x1a';
  return data;
}

// The first NUL, LF, CR or Ctrl-Z in data[0, size), a byte at a time.
std::size_t find_special_bytewise(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && data[i] != '\0' && data[i] != '\n' && data[i] != '\r' && data[i] != '\x1a') {
    ++i;
  }
  return i;
}

class ReaderDifferential : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReaderDifferential, FastReadingMatchesTheReference) {
  std::mt19937 random(GetParam());
  const std::string data = random_collection(random, 1000 + random() % 300000);
  testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  testing_support::write_file(path, data);
  const std::vector<Piece> expected = reference_pieces(data);

  quotes::QuoteReader read = quotes::QuoteReader::open(path.c_str());
  quotes::QuoteReader skip = quotes::QuoteReader::open(path.c_str());
  quotes::PieceBuffer msg;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Piece& want = expected[i];
    ASSERT_TRUE(read.read(msg)) << i;
    const Piece got{std::string(msg, want.bytes.size()), read.piece_start(), read.tell(),
                    read.closes_long_line()};
    ASSERT_EQ(got, want) << "piece " << i;
    EXPECT_EQ(msg[want.bytes.size()], '\0');
    ASSERT_EQ(read.length(), static_cast<int>(std::strlen(msg)));

    ASSERT_TRUE(skip.skip()) << i;
    ASSERT_EQ(skip.piece_start(), want.start) << i;
    ASSERT_EQ(skip.tell(), want.next) << i;
    ASSERT_EQ(skip.length(), read.length()) << i;
    ASSERT_EQ(skip.closes_long_line(), want.closes_long_line) << i;
  }
  EXPECT_FALSE(read.read(msg));
  EXPECT_FALSE(skip.skip());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReaderDifferential, ::testing::Range(1u, 41u));

TEST(SpecialBytes, FindMatchesTheBytewiseScan) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string data(1 + random() % 700, 'x');
    for (auto& c : data) {
      const unsigned r = random() % 40;
      c = r == 0 ? '\0' : r == 1 ? '\n' : r == 2 ? '\r' : r == 3 ? '\x1a' : r == 4 ? '\x1b' : 'x';
    }
    quotes::SpecialBytes specials;
    specials.index(data.data(), data.size());
    for (int probe = 0; probe < 50; ++probe) {
      const std::size_t from = random() % (data.size() + 1);
      const std::size_t limit = from + random() % (data.size() - from + 1);
      const std::size_t expected = from + find_special_bytewise(data.data() + from, limit - from);
      ASSERT_EQ(specials.find(from, limit), expected) << round << " " << from << " " << limit;
    }
  }
}

}  // namespace
