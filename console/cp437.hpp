// Code page 437 glyphs as the terminal can show them.
#pragma once

#include <string_view>

namespace console {

enum class Charset { utf8, ascii };

// The charset the user's locale asks for: UTF-8 when its codeset says so, plain ASCII otherwise.
Charset charset_from_locale();

// How one code page 437 byte is shown: its Unicode character in UTF-8, or the nearest ASCII
// character. Control bytes become their code page 437 pictures (UTF-8) or '?' (ASCII), so no
// byte written into a cell can ever act as a terminal control.
std::string_view glyph(unsigned char byte, Charset charset);

}  // namespace console
