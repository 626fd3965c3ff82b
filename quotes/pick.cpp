#include "quotes/pick.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>

#include "quotes/quote_starts.hpp"
#include "quotes/status_lines.hpp"

namespace quotes {
namespace {

constexpr std::uint32_t kSeedMask = 0xFFFF;

// The entry of quote `number`, counting from 1, found by reading the collection again from
// its start: for a run whose index could not be written.
std::optional<std::int32_t> nth_quote_start(QuoteReader& reader, std::int64_t number) {
  std::optional<std::int32_t> start;
  std::int64_t seen = std::min<std::int64_t>(number, 1) - 1;  // the first for any number before it
  const bool whole =
      scan_quote_starts(reader.collection(), {[&](std::span<const std::int32_t> entries) {
                          if (number - seen > static_cast<std::int64_t>(entries.size())) {
                            seen += static_cast<std::int64_t>(entries.size());
                            return true;
                          }
                          start = entries[static_cast<std::size_t>(number - seen - 1)];
                          return false;
                        }});
  if (!whole) reader.note_failure();
  return start;
}

// From the index file; after a build that could write none, counted again in the collection.
std::optional<std::int32_t> entry_of_quote(SharedState& st, int number) {
  if (const auto* file = std::get_if<IndexFile>(&st.ifile)) return file->entry(number);
  if (std::holds_alternative<UnwrittenIndex>(st.ifile)) {
    return nth_quote_start(st.qfile, number);
  }
  return {};
}

// Copies pieces from one byte before the entry until an empty line or the end of the data.
void show_quote(SharedState& st, QuoteOut& out) {
  st.qfile.seek(st.idxptr - 1);
  while (st.qfile.read(st.msg)) {
    if (std::strlen(st.msg) <= 1 && !st.qfile.closes_long_line()) break;
    if (!out.write(st.msg)) break;
  }
  out.flush();
}

}  // namespace

int draw_quote(Generator& generator, int q) {
  if (q <= kSingleDrawQuotes) return generator.rand() % q + 1;
  const auto high = static_cast<std::uint32_t>(generator.rand());
  const auto low = static_cast<std::uint32_t>(generator.rand());
  return static_cast<int>(((high << 15) | low) % static_cast<std::uint32_t>(q)) + 1;
}

void readquote(SharedState& st, console::Console& con, QuoteOut& out) {
  const std::optional<std::int64_t> size = index_size(st.ifile);
  if (!size) {
    con.cprintf("Cannot read %s!\r\n", st.idxfile);
    return;
  }
  st.fsize = *size;
  st.q = static_cast<int>(std::min<long>(st.fsize / kEntrySize, INT_MAX));
  if (st.q == 0) {
    // Only a build that read the whole collection knows that it holds no quote; after a read
    // error the build has said what went wrong.
    if (!st.qfile.failed()) {
      con.cprintf("No quotes in %s!\r\n", st.index_built ? st.quotefile : st.idxfile);
    }
    return;
  }
  Generator generator;
  generator.srand(static_cast<std::uint16_t>(static_cast<std::uint64_t>(st.now()) & kSeedMask));
  st.quote = draw_quote(generator, st.q);
  const auto entry = entry_of_quote(st, st.quote);
  if (!entry) {
    // The status lines would name a quote beside another's pointer: the failure alone.
    const bool from_index = std::holds_alternative<IndexFile>(st.ifile);
    con.cprintf("Cannot read %s!\r\n", from_index ? st.idxfile : st.quotefile);
    return;
  }
  st.idxptr = *entry;
  con.catch_up();  // a resize since the last frame may have moved the cursor
  st.row = con.wherey();
  ptr_stat(st, con);
  con.cprintf("\n");
  con.flush();  // the console's text stands before the quote's
  show_quote(st, out);
}

}  // namespace quotes
