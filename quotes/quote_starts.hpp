// Where quotes start: a pass over the collection, split into stripes that workers scan side by
// side (stripe_scan.hpp), stitched in order on the calling thread, which alone reports the
// starts and looks after the console between them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "quotes/reader.hpp"
#include "quotes/stripe_scan.hpp"

namespace quotes {

// What a pass reports to.
class StartSink {
 public:
  // Quotes' entries, in order, as many as a read or a stripe gives at once: one call for many
  // entries, as a collection can hold a quote every four bytes. False stops the pass.
  virtual bool found(std::span<const std::int32_t> entries) = 0;
  // After each read of the collection, or each stripe taken from a worker.
  virtual void read_more() = 0;

 protected:
  ~StartSink() = default;
};

// How a pass is split. The program takes the defaults; tests choose every part.
struct ScanPlan {
  std::int64_t stripe_bytes = 0;  // 0: by the size of the collection
  int workers = -1;               // -1: by the size and the processors; 0: the calling thread
  BlockScan scan = nullptr;       // the widest vectors unless given
};

// Reports every quote start of the collection, in order, as long as an entry can name it.
// False when a read failed or the file came short of its size before a Ctrl-Z ended the data.
bool scan_quote_starts(const CollectionFile& file, StartSink& sink, const ScanPlan& plan = {});

// The same over the reader's collection; a failure is noted on the reader.
template <class Found, class ReadMore>
void for_each_quote_start(QuoteReader& reader, Found&& found, ReadMore&& read_more,
                          const ScanPlan& plan = {}) {
  struct Sink final : StartSink {
    Sink(Found& f, ReadMore& r) : found_(f), read_more_(r) {}
    bool found(std::span<const std::int32_t> entries) override {
      if constexpr (std::is_invocable_v<Found&, std::span<const std::int32_t>>) {
        return found_(entries);
      } else {
        for (const std::int32_t entry : entries) {
          if (!found_(entry)) return false;
        }
        return true;
      }
    }
    void read_more() override { read_more_(); }
    Found& found_;
    ReadMore& read_more_;
  } sink(found, read_more);
  const CollectionFile file{reader.fd(), reader.read_function(), reader.size_at_open()};
  if (!scan_quote_starts(file, sink, plan)) reader.note_failure();
}

template <class Found>
void for_each_quote_start(QuoteReader& reader, Found&& found) {
  for_each_quote_start(reader, std::forward<Found>(found), [] {});
}

// The entry of quote `number`, counting from 1, found by reading the collection again from
// its start: for a run whose index could not be written.
inline std::optional<std::int32_t> nth_quote_start(QuoteReader& reader, std::int64_t number) {
  std::optional<std::int32_t> start;
  std::int64_t seen = 0;
  for_each_quote_start(reader, [&](std::int32_t entry) {
    if (++seen < number) return true;
    start = entry;
    return false;
  });
  return start;
}

}  // namespace quotes
