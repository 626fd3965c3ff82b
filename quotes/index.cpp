/*
 * Swaps a build in place for its file or bare entry count, and sizes either.
 */
#include "quotes/index.hpp"

#include <utility>

namespace quotes {

void finish_build(RunIndex& index) {
  auto* build = std::get_if<IndexBuild>(&index);
  if (build == nullptr) return;
  // Counted first: either assignment below destroys the object `build` points to.
  const UnwrittenIndex unwritten{build->appended()};
  if (std::optional<IndexFile> file = std::move(*build).readable()) {
    index = std::move(*file);
  } else {
    index = unwritten;
  }
}

std::optional<std::int64_t> index_size(const RunIndex& index) {
  if (const auto* file = std::get_if<IndexFile>(&index)) return file->size();
  if (const auto* unwritten = std::get_if<UnwrittenIndex>(&index)) return unwritten->size();
  // A build not yet finished also gives 0.
  return 0;
}

}  // namespace quotes
