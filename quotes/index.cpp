#include "quotes/index.hpp"

#include <utility>

namespace quotes {

void finish_build(Index& index) {
  auto* build = std::get_if<IndexBuild>(&index);
  if (build == nullptr) return;
  const CountedIndex counted{build->appended()};
  if (std::optional<IndexFile> file = std::move(*build).readable()) {
    index = std::move(*file);
  } else {
    index = counted;
  }
}

std::optional<std::int64_t> index_size(const Index& index) {
  if (const auto* file = std::get_if<IndexFile>(&index)) return file->size();
  if (const auto* counted = std::get_if<CountedIndex>(&index)) return counted->size();
  return 0;
}

}  // namespace quotes
