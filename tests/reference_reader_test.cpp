// The reference reading and the collections the differential tests draw, at the smallest sizes
// as at the usual ones.
#include "reference_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using testing_support::awkward_collection;
using testing_support::random_collection;
using testing_support::reference_pieces;

// The data as the pieces give it back: CRs dropped, nothing from the first Ctrl-Z on.
std::string text_of(const std::string& data) {
  std::string text = data.substr(0, data.find('\x1a'));
  std::erase(text, '\r');
  return text;
}

std::string joined_pieces(const std::string& data) {
  std::string joined;
  for (const auto& piece : reference_pieces(data)) joined += piece.bytes;
  return joined;
}

// Longest line a generator appends past the size asked for, with its end: 170 characters and
// CR CR LF, or 240 and a stretch of 170 NULs and CR LF.
constexpr std::size_t kRandomOvershoot = 170 + 3;
constexpr std::size_t kAwkwardOvershoot = 240 + 170 + 2;
// The bytes an awkward collection may lose from its end, so that it ends without a line end.
constexpr std::size_t kAwkwardCut = 3;

TEST(TestCollections, AreMadeAtEverySizeDownToNone) {
  for (const std::size_t size : {0, 1, 2, 3, 4, 81, 4096}) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      SCOPED_TRACE(testing::Message() << size << " bytes, seed " << seed);
      std::mt19937 random(seed);
      const std::string plain = random_collection(random, size);
      const std::string awkward = awkward_collection(random, size, 50);
      if (size == 0) {
        ASSERT_EQ(plain, "");
        ASSERT_EQ(awkward, "");
        continue;
      }
      ASSERT_GE(plain.size(), size);
      ASSERT_LT(plain.size(), size + kRandomOvershoot);
      ASSERT_GE(awkward.size() + kAwkwardCut, size);
      ASSERT_LT(awkward.size(), size + kAwkwardOvershoot);
      ASSERT_EQ(joined_pieces(plain), text_of(plain));
      ASSERT_EQ(joined_pieces(awkward), text_of(awkward));
    }
  }
}

}  // namespace
