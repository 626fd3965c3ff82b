// The index a run holds: none yet, one that exists, one being built, or what a finished build
// leaves for the pick: its file, or where no file could be written, the count of its entries.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "quotes/index_build.hpp"
#include "quotes/index_file.hpp"

namespace quotes {

using Index = std::variant<std::monostate, IndexFile, IndexBuild, CountedIndex>;

// A finished build (published or not) becomes what the pick reads.
void finish_build(Index& index);

// Size in bytes of what the pick reads: 0 for none, none when a file's size cannot be had.
std::optional<std::int64_t> index_size(const Index& index);

}  // namespace quotes
