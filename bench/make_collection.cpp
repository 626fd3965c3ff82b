// Writes a deterministic synthetic collection of about SIZE bytes to standard output: quotes
// of one to six CR LF lines, most lines 20 to 79 characters, a few 80 to 300, an empty line
// after each quote. KIND `long` makes most lines 80 to 300 characters (many pieces), `lf`
// ends the lines with a bare LF; the awkward kinds: `nul` is one quote followed by NUL bytes
// alone, `lone_cr` puts a CR not followed by LF into every quote, `one_char` puts a line of one
// character where each quote starts, `mac` ends every line with a lone CR (old Mac files),
// `poem` has lines of one letter, `one_line` is one line without an end, `nul_each` puts a NUL
// into every quote, `cr_cr_lf` ends the lines with CR CR LF, `two_char` has lines of two
// characters, `mac_nul` is an old Mac file with one stray NUL in its first line, `utf16` the
// usual mix saved as UTF-16 (a NUL after every character, as Windows' Notepad writes it).
// Usage: make_collection SIZE_IN_BYTES [SEED] [KIND]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace {

void write_nul_stretch(unsigned long long size) {
  std::string out = "The one quote before the NUL bytes\r\n\r\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  const std::string nuls(1 << 20, '\0');
  for (unsigned long long written = out.size(); written < size; written += nuls.size()) {
    std::fwrite(nuls.data(), 1, std::min<unsigned long long>(nuls.size(), size - written), stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: make_collection SIZE_IN_BYTES [SEED] [crlf|long|lf|nul|lone_cr|one_char|"
                 "mac|poem|one_line|nul_each|cr_cr_lf|two_char|mac_nul|utf16]\n");
    return 2;
  }
  const std::string kind = argc > 3 ? argv[3] : "crlf";
  const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  if (kind == "nul") {
    write_nul_stretch(size);
    return 0;
  }
  const bool long_lines = kind == "long";
  const char* line_end = kind == "lf"                         ? "\n"
                         : kind == "mac" || kind == "mac_nul" ? "\r"
                         : kind == "one_line"                 ? " "
                         : kind == "cr_cr_lf"                 ? "\r\r\n"
                                                              : "\r\n";
  // Lines of a fixed length, or the usual ones.
  const std::size_t fixed_length = kind == "poem" ? 1 : kind == "two_char" ? 2 : 0;
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const std::string words =
      "the of and to in is it that was for on are as with his they at be this from have or "
      "by one had not but what all were when we there can an your which their said if do will ";
  const bool utf16 = kind == "utf16";
  // Each byte goes out as two; the byte-order mark first.
  const auto write_out = [&](const std::string& text) {
    if (!utf16) return std::fwrite(text.data(), 1, text.size(), stdout);
    std::string wide;
    for (const char c : text) wide += {c, '\0'};
    return std::fwrite(wide.data(), 1, wide.size(), stdout) / 2;
  };
  if (utf16) std::fwrite("\xff\xfe", 1, 2, stdout);
  const unsigned long long characters = utf16 ? size / 2 : size;
  std::string out;
  out.reserve(1 << 20);
  unsigned long long written = 0;
  const auto line = [&](std::size_t length, std::optional<char> odd) {
    const std::size_t middle = out.size() + length / 2;
    while (length > 0) {
      const std::size_t start = random() % (words.size() - 16);
      const std::size_t take = std::min<std::size_t>(length, 1 + random() % 15);
      out.append(words, start, take);
      length -= take;
    }
    // A CR amid the line, as files from old Macs or broken converters have, or a NUL.
    if (odd) out[middle] = *odd;
    out += line_end;
  };
  while (written < characters) {
    const int lines = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < lines; ++i) {
      const bool long_line = long_lines ? random() % 10 < 8 : random() % 50 == 0;
      const std::size_t length = fixed_length != 0 ? fixed_length
                                 : long_line       ? 80 + random() % 221
                                                   : 20 + random() % 60;
      const bool stray_nul = kind == "mac_nul" && written == 0 && out.empty();
      const std::optional<char> odd = i != 0                            ? std::nullopt
                                      : kind == "lone_cr"               ? std::optional('\r')
                                      : kind == "nul_each" || stray_nul ? std::optional('\0')
                                                                        : std::nullopt;
      line(length, odd);
    }
    out += line_end;
    if (kind == "one_char") out += "*\r\n";
    if (out.size() >= (1 << 20) - 4096) {
      written += write_out(out);
      out.clear();
    }
  }
  write_out(out);
  return 0;
}
