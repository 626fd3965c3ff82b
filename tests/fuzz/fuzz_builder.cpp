// The striped scan over arbitrary collection bytes, in stripes and on workers drawn from the
// input, at every vector width, against the piece rules of tests/reference_reader.cpp; and
// the piece at each entry, read again from one byte before it, starts a quote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_file.hpp"
#include "quotes/quote_starts.hpp"
#include "quotes/reader.hpp"
#include "reference_reader.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The split comes from the input, so that a finding replays.
  std::uint32_t draw = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) draw = (draw ^ data[i]) * 16777619u;
  const auto want = testing_support::reference_quote_starts(bytes);
  std::vector<std::int32_t> expected;
  for (const std::int64_t start : want.starts)
    expected.push_back(static_cast<std::int32_t>(start + 1));

  const quotes::CollectionFile collection{file.fd(), sys::read_some_at,
                                          static_cast<std::int64_t>(size)};
  for (const quotes::ScanWidth& width : quotes::scan_widths()) {
    if (!width.runs_here) continue;
    const std::int64_t stripe = 1 + (draw >> 1) % (size + 1);
    const int workers = static_cast<int>((draw >> 20) % 4);
    draw = draw * 1103515245u + 12345u;
    std::vector<std::int32_t> entries;
    check(quotes::scan_quote_starts(collection, {[&](std::span<const std::int32_t> found) {
                                      entries.insert(entries.end(), found.begin(), found.end());
                                      return true;
                                    }},
                                    {stripe, workers, width.scan}));
    check(entries == expected);
  }

  quotes::QuoteReader reader = quotes::QuoteReader::open(file.path());
  quotes::PieceBuffer msg;
  for (const std::int32_t entry : expected) {
    reader.seek(entry - 1);
    check(reader.read(msg));
    check(std::strlen(msg) > 2);
  }
  return 0;
}
