// The index a run holds, from the driver's open to the pick: none yet, one that exists
// (index_file.hpp), one being built (index_build.hpp), and what a finished build leaves for
// the pick: its file, or where no file could be written, the number of its entries.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "quotes/index_build.hpp"
#include "quotes/index_file.hpp"

namespace quotes {

// A build whose entries could not all be written: only their number is known, and the pick
// finds the one it draws in the collection.
struct UnwrittenIndex {
  std::int64_t entries = 0;
  std::int64_t size() const { return entries * kEntrySize; }
};

using RunIndex = std::variant<std::monostate, IndexFile, IndexBuild, UnwrittenIndex>;

// A finished build (published or not) becomes what the pick reads.
void finish_build(RunIndex& index);

// Size in bytes of what the pick reads: 0 for none, none when a file's size cannot be had.
std::optional<std::int64_t> index_size(const RunIndex& index);

}  // namespace quotes
