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

// Records one quote: numbers it and appends `idxptr`. Inline: it runs for every quote of the
// collection, so it leaves the status lines to the build.
inline void savptr(SharedState& st) {
  st.q = st.q + 1;
  st.quote = st.q;
  std::get<IndexBuild>(st.ifile).append(static_cast<std::int32_t>(st.idxptr));
}

// Records the quotes of one read at once, as savptr records each: the last is the current one.
inline void savptr(SharedState& st, std::span<const std::int32_t> entries) {
  if (entries.empty()) return;
  st.q = st.q + static_cast<int>(entries.size());
  st.quote = st.q;
  st.idxptr = entries.back();
  std::get<IndexBuild>(st.ifile).append(entries);
}

}  // namespace quotes
