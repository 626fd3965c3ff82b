// The reader against a byte-at-a-time reading of the same rules, on random collections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quotes/reader.hpp"
#include "reference_reader.hpp"
#include "support.hpp"

namespace {

using Piece = testing_support::ReferencePiece;
using testing_support::random_collection;
using testing_support::reference_pieces;

class ReaderDifferential : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReaderDifferential, FastReadingMatchesTheReference) {
  std::mt19937 random(GetParam());
  // The seed fixes both the length, from 1000 to 300999, and the generator's state for the
  // content.
  const std::string data = random_collection(random, 1000 + random() % 300000);
  testing_support::TempDir dir;
  const std::string path = dir.file("QUOTES.BBS");
  testing_support::write_file(path, data);
  const std::vector<Piece> expected = reference_pieces(data);

  quotes::QuoteReader read = quotes::QuoteReader::open(path.c_str());
  quotes::PieceBuffer msg;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Piece& want = expected[i];
    // Taken before the read, since reading moves the position that tell() gives.
    const std::int64_t start = read.tell();
    ASSERT_TRUE(read.read(msg)) << i;
    // The length comes from the expected piece, so a NUL inside the text is compared too instead
    // of ending the string.
    const Piece got{std::string(msg, want.bytes.size()), start, read.tell(),
                    read.closes_long_line()};
    ASSERT_EQ(got, want) << "piece " << i;
    // A longer piece with the same beginning would pass the comparison above; the terminator shows
    // that the text ends here.
    EXPECT_EQ(msg[want.bytes.size()], '\0');
  }
  // Without this, pieces beyond the last expected one would go unnoticed.
  EXPECT_FALSE(read.read(msg));
}

// The range leaves out its end: seeds 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, ReaderDifferential, ::testing::Range(1u, 41u));

}  // namespace
