// The pick and the display over arbitrary collection and index bytes. The first byte picks
// the index size and the clock; with its top bit set, the index is instead built without a
// file and the pick finds its quote by reading the collection again. Checks: standard
// output holds CR only before LF, and with CR LF taken back to LF it is the collection's
// text, in order, from one byte before the entry on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/run_state.hpp"
#include "console/console.hpp"
#include "memory_file.hpp"
#include "quotes/builder.hpp"
#include "quotes/pick.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::time_t fuzz_clock = 0;

// Whether `part` is `whole` with some bytes left out.
bool is_subsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool rebuild = (data[0] & 0x80) != 0;
  const std::size_t index_size = std::min<std::size_t>(data[0] & 0x7F, size - 2);
  fuzz_clock = data[1];
  const MemoryFile index(data + 2, index_size);
  const MemoryFile collection(data + 2 + index_size, size - 2 - index_size);
  const MemoryFile output(nullptr, 0);

  app::RunState st;
  st.now = [] { return fuzz_clock; };
  st.qfile = quotes::QuoteReader::open(collection.path());
  st.idxptr = 1;
  const sys::UniqueFd null = sys::open_fd("/dev/null", O_WRONLY);
  console::Console con(
      console::ConsoleSetup{console::Screen(80, 25, {1, 1}),
                            console::make_plain_sink(null.get(), console::Charset::utf8)});
  {
    quotes::QuoteOut out(output.fd());
    if (rebuild) {
      st.ifile = quotes::IndexBuild::create_beside("/nonexistent/QUOTES.IDX");
      quotes::create_idx(st, con);
    } else {
      st.ifile = quotes::IndexFile::open_existing(index.path());
    }
    quotes::readquote(st, con, out);
  }

  const std::string shown = output.contents();
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r') {
      check(i + 1 < shown.size() && shown[i + 1] == '\n');
      continue;
    }
    text += shown[i];
  }
  std::string source;
  const std::string bytes = collection.contents();
  if (st.idxptr >= 1 && static_cast<std::size_t>(st.idxptr - 1) <= bytes.size()) {
    for (char c : bytes.substr(static_cast<std::size_t>(st.idxptr - 1))) {
      if (c == '\x1a') break;
      if (c != '\r') source += c;
    }
  }
  check(is_subsequence(text, source));
  return 0;
}
