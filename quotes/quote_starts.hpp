// Where quotes start: a pass over the collection, split into stripes that workers scan side by
// side (stripe_scan.hpp), stitched in order on the calling thread, which alone reports the
// starts and looks after the console between them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "quotes/index_file.hpp"
#include "quotes/reader.hpp"
#include "quotes/stripe_scan.hpp"

namespace quotes {

// What a pass reports to: quotes' entries in order, a stripe's at once (false stops the pass);
// and each stripe taken, to look after the console in between.
struct StartSink {
  std::function<bool(std::span<const std::int32_t> entries)> found;
  std::function<void()> read_more = [] {};
};

// How a pass is split. The program takes the defaults; tests choose every part.
struct ScanPlan {
  // 0: by the size of the collection
  std::int64_t stripe_bytes = 0;
  // -1: by the size, the processors and whether the page cache holds it; 0: the calling thread
  int workers = -1;
  // the widest vectors unless given
  BlockScan scan = nullptr;
  // Tests reach the end of what entries can name without reading gigabytes.
  std::int64_t largest_entry = kLargestEntry;
};

// Reports every quote start of the collection, in order, as long as an entry can name it.
// False when a read failed or the file came short of its size before a Ctrl-Z ended the data.
bool scan_quote_starts(const CollectionFile& file, const StartSink& sink,
                       const ScanPlan& plan = {});

}  // namespace quotes
