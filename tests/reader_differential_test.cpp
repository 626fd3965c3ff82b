// The fast reader against a byte-at-a-time reading of the same rules, on random collections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quotes/quote_starts.hpp"
#include "quotes/reader.hpp"
#include "quotes/stop_bytes.hpp"
#include "reference_reader.hpp"
#include "support.hpp"

namespace {

using Piece = testing_support::ReferencePiece;
using testing_support::random_collection;
using testing_support::reference_pieces;

// The first NUL, LF, CR or Ctrl-Z in data[0, size), a byte at a time.
std::size_t find_stop_bytewise(const char* data, std::size_t size) {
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

// Reads of a few bytes to a few hundred, so that every kind of byte meets the end of a buffer.
std::mt19937 read_sizes;
ssize_t read_in_small_bits(int fd, void* buffer, std::size_t size, off_t offset) {
  return ::pread(fd, buffer, std::min<std::size_t>(size, 1 + read_sizes() % 300), offset);
}

class QuoteStartsDifferential : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(QuoteStartsDifferential, WholeLinesInBulkFindWhatThePiecesFind) {
  std::mt19937 random(GetParam());
  read_sizes.seed(GetParam());
  const int awkward_percent[] = {0, 1, 5, 20};
  testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  for (int round = 0; round < 8; ++round) {
    const std::size_t size = random() % 60000;
    const std::string data =
        round % 4 == 3 ? random_collection(random, size)
                       : testing_support::awkward_collection(
                             random, size, awkward_percent[random() % std::size(awkward_percent)]);
    // Reads of 1 to 300 bytes put every kind of byte at a buffer's end: in whole reads, at
    // every vector width, read by the reader itself or ahead of it.
    testing_support::write_file(path, data);
    const testing_support::ReferenceStarts want = testing_support::reference_quote_starts(data);

    for (const quotes::BulkScan width : quotes::bulk_scan_widths()) {
      for (const auto& [read_at, ahead] :
           {std::pair{&read_in_small_bits, false}, std::pair{&read_in_small_bits, true},
            std::pair{&sys::read_some_at, false}, std::pair{&sys::read_some_at, true}}) {
        quotes::QuoteReader reader = quotes::QuoteReader::open(path.c_str(), read_at);
        if (ahead) reader.read_ahead(quotes::kLargestEntry, 0);
        std::vector<std::int64_t> starts;
        bool in_quote = false;
        std::int64_t reads_seen = 0;
        quotes::find_quote_starts(
            reader, in_quote,
            [&](std::int32_t entry) {
              starts.push_back(entry - 1);
              return true;
            },
            [&] { reads_seen = reader.reads(); }, width);
        ASSERT_EQ(starts, want.starts) << round;
        EXPECT_EQ(in_quote, want.in_quote) << round;
        EXPECT_EQ(reads_seen, reader.reads()) << round;
        EXPECT_FALSE(reader.failed());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, QuoteStartsDifferential, ::testing::Range(1u, 41u));

TEST(StopBytes, FindMatchesTheBytewiseScan) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string data(1 + random() % 700, 'x');
    for (auto& c : data) {
      const unsigned r = random() % 40;
      c = r == 0 ? '\0' : r == 1 ? '\n' : r == 2 ? '\r' : r == 3 ? '\x1a' : r == 4 ? '\x1b' : 'x';
    }
    quotes::StopBytes stops;
    stops.mark(data.data(), data.size());
    for (int probe = 0; probe < 50; ++probe) {
      const std::size_t from = random() % (data.size() + 1);
      const std::size_t limit = from + random() % (data.size() - from + 1);
      const std::size_t expected = from + find_stop_bytewise(data.data() + from, limit - from);
      ASSERT_EQ(stops.find(from, limit), expected) << round << " " << from << " " << limit;
    }
  }
}

}  // namespace
