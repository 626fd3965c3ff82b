// Writes a deterministic synthetic collection of about SIZE bytes to standard output: quotes
// of one to six CR LF lines, most lines 20 to 79 characters, a few 80 to 300, an empty line
// after each quote. KIND `long` makes most lines 80 to 300 characters (many pieces), `lf`
// ends the lines with a bare LF; the awkward kinds: `nul` is one quote followed by NUL bytes
// alone, `lone_cr` puts a CR not followed by LF into every quote, `one_char` puts lines of one
// character between the quotes.
// Usage: make_collection SIZE_IN_BYTES [SEED] [crlf|long|lf|nul|lone_cr|one_char]
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
                 "usage: make_collection SIZE_IN_BYTES [SEED] "
                 "[crlf|long|lf|nul|lone_cr|one_char]\n");
    return 2;
  }
  const std::string kind = argc > 3 ? argv[3] : "crlf";
  const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  if (kind == "nul") {
    write_nul_stretch(size);
    return 0;
  }
  const bool long_lines = kind == "long";
  const char* line_end = kind == "lf" ? "\n" : "\r\n";
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const std::string words =
      "the of and to in is it that was for on are as with his they at be this from have or "
      "by one had not but what all were when we there can an your which their said if do will ";
  std::string out;
  out.reserve(1 << 20);
  unsigned long long written = 0;
  const auto line = [&](std::size_t length, bool lone_cr) {
    const std::size_t middle = out.size() + length / 2;
    while (length > 0) {
      const std::size_t start = random() % (words.size() - 16);
      const std::size_t take = std::min<std::size_t>(length, 1 + random() % 15);
      out.append(words, start, take);
      length -= take;
    }
    // A CR amid the line, as files from old Macs or broken converters have.
    if (lone_cr) out[middle] = '\r';
    out += line_end;
  };
  while (written < size) {
    const int lines = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < lines; ++i) {
      const bool long_line = long_lines ? random() % 10 < 8 : random() % 50 == 0;
      line(long_line ? 80 + random() % 221 : 20 + random() % 60, kind == "lone_cr" && i == 0);
    }
    out += line_end;
    if (kind == "one_char") out += "*\r\n";
    if (out.size() >= (1 << 20) - 4096) {
      written += std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
