// Builds the index in one pass over the collection, showing its progress in place.
#pragma once

#include <cstdint>
#include <span>

#include "console/console.hpp"
#include "quotes/shared_state.hpp"

namespace quotes {

// Reads the whole collection from its start and appends one entry per quote to `ifile`, then
// publishes it, unless the collection could not be read to its end. The status lines follow
// the quotes found, a frame at a time, between the reads of the collection.
void create_idx(SharedState& st, console::Console& con);

// Records the quotes of one read at once: numbers them and appends their entries; the last is
// the current one. The status lines are left to the build.
inline void savptr(SharedState& st, std::span<const std::int32_t> entries) {
  if (entries.empty()) return;
  st.q = st.q + static_cast<int>(entries.size());
  st.quote = st.q;
  st.idxptr = entries.back();
  std::get<IndexBuild>(st.ifile).append(entries);
}

}  // namespace quotes
