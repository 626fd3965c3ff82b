/*
 * Checks how each byte of code page 437 is shown, as UTF-8 or as a single ASCII character. A table
 * pins chosen glyphs in both character sets, and a sweep over all 256 bytes checks what must hold
 * for every one.
 */
#include "console/cp437.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using console::Charset;
using console::glyph;

struct GlyphCase {
  unsigned char byte;
  std::string utf8;
  std::string ascii;
  // Printed as a number, since an unsigned char would go to the stream as a raw character.
  friend void PrintTo(const GlyphCase& c, std::ostream* os) { *os << static_cast<int>(c.byte); }
};

class Cp437Glyph : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Glyph, ShowsUnicodeOrNearestAscii) {
  EXPECT_EQ(glyph(GetParam().byte, Charset::utf8), GetParam().utf8);
  EXPECT_EQ(glyph(GetParam().byte, Charset::ascii), GetParam().ascii);
}

// In ASCII, double-line corners become "+", accented letters lose their accent, and symbols with
// no near match, such as byte 1, become "?".
INSTANTIATE_TEST_SUITE_P(
    Table, Cp437Glyph,
    ::testing::Values(
        GlyphCase{201, "\u2554", "+"}, GlyphCase{187, "\u2557", "+"}, GlyphCase{200, "\u255A", "+"},
        GlyphCase{188, "\u255D", "+"}, GlyphCase{205, "\u2550", "="}, GlyphCase{186, "\u2551", "|"},
        GlyphCase{'A', "A", "A"}, GlyphCase{' ', " ", " "}, GlyphCase{130, "\u00E9", "e"},
        GlyphCase{128, "\u00C7", "C"}, GlyphCase{225, "\u00DF", "B"}, GlyphCase{227, "\u03C0", "p"},
        GlyphCase{176, "\u2591", "#"}, GlyphCase{255, "\u00A0", " "}, GlyphCase{1, "\u263A", "?"},
        GlyphCase{27, "\u2190", "?"}, GlyphCase{127, "\u2302", "?"}));

TEST(Cp437, UpperHalfIsDistinctUnicodeAndNeverControlBytes) {
  std::set<std::string> seen;
  // An int counter is needed: an unsigned char wraps from 255 to 0 and would never end the loop.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string utf8(glyph(static_cast<unsigned char>(byte), Charset::utf8));
    const std::string ascii(glyph(static_cast<unsigned char>(byte), Charset::ascii));
    ASSERT_FALSE(utf8.empty()) << byte;
    ASSERT_EQ(ascii.size(), 1u) << byte;
    EXPECT_GE(static_cast<unsigned char>(ascii[0]), 0x20) << byte;
    EXPECT_LT(static_cast<unsigned char>(ascii[0]), 0x7F) << byte;
    for (unsigned char c : utf8) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << byte;
    if (byte >= 128) {
      // Two bytes or more in UTF-8 means that the character lies outside ASCII.
      EXPECT_GE(utf8.size(), 2u) << byte;
    }
    seen.insert(utf8);
  }
  EXPECT_EQ(seen.size(), 255u);  // NUL shows as a blank, like the space
}

}  // namespace
