#include "console/cp437.hpp"

#include <langinfo.h>

#include <array>
#include <clocale>
#include <cstring>
#include <string>

namespace console {
namespace {

// Unicode code points of code page 437, indexed by byte. Bytes 32..126 are ASCII.
constexpr std::array<char32_t, 256> unicode_table() {
  std::array<char32_t, 256> table{};
  // Byte 0 maps to a space, so a NUL still fills a cell.
  constexpr char32_t low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  constexpr char32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  for (int i = 0; i < 32; ++i) table[i] = low[i];
  for (int i = 32; i < 127; ++i) table[i] = static_cast<char32_t>(i);
  // Byte 127 falls between the two loops around it and needs its own entry.
  table[127] = 0x2302;
  for (int i = 0; i < 128; ++i) table[128 + i] = high[i];
  return table;
}
constexpr std::array<char32_t, 256> kUnicode = unicode_table();

// Nearest ASCII for the upper half: letters lose their accents, lines become + - | =.
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";
// Position is byte - 128: byte 205 is index 77, '='. The assertion catches a missing character,
// which would shift all later ones, but not two swapped ones.
static_assert(kAsciiHigh.size() == 128);

using Utf8 = std::array<char, 4>;  // up to three bytes and a length

// The last element holds the length because the bytes have no terminator. Three bytes reach only
// up to 0xFFFF, which covers every code point in the table.
constexpr Utf8 encode(char32_t cp) {
  if (cp < 0x80) return {static_cast<char>(cp), 0, 0, 1};
  if (cp < 0x800)
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0, 2};
  // Byte 201 is 0x2554, which becomes E2 95 94 with length 3.
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F)), 3};
}

constexpr std::array<Utf8, 256> utf8_table() {
  std::array<Utf8, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = encode(kUnicode[i]);
  return table;
}
constexpr std::array<Utf8, 256> kUtf8 = utf8_table();

constexpr std::array<char, 256> ascii_table() {
  std::array<char, 256> table{};
  for (int i = 0; i < 128; ++i) table[i] = (i >= 32 && i < 127) ? static_cast<char>(i) : '?';
  // Must come after the loop, which has just stored '?' here.
  table[0] = ' ';
  for (int i = 0; i < 128; ++i) table[128 + i] = kAsciiHigh[i];
  return table;
}
constexpr std::array<char, 256> kAscii = ascii_table();

}  // namespace

Charset charset_from_locale() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return Charset::ascii;
  const char* codeset = nl_langinfo(CODESET);
  // Kept as a bool before the locale is restored, since a later setlocale may overwrite the
  // string. The match is exact: any other spelling selects ASCII.
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  // Restore the classic locale so nothing else in the program formats differently.
  std::setlocale(LC_CTYPE, "C");
  return utf8 ? Charset::utf8 : Charset::ascii;
}

std::string_view glyph(unsigned char byte, Charset charset) {
  if (charset == Charset::ascii) return {&kAscii[byte], 1};
  // Bound by reference on purpose: a local copy would leave the returned view dangling.
  const Utf8& bytes = kUtf8[byte];
  return {bytes.data(), static_cast<std::size_t>(bytes[3])};
}

}  // namespace console
