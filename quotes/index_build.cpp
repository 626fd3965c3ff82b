#include "quotes/index_build.hpp"

#include <unistd.h>

#include <string_view>

#include "sys/io.hpp"

namespace quotes {

IndexBuild IndexBuild::create_beside(const char* name) {
  return IndexBuild(sys::TemporaryFile::create_for(name, kEntrySize));
}

std::size_t IndexBuild::pending_bytes() const {
  return static_cast<std::size_t>(next_.get() - pending_.get());
}

std::int64_t IndexBuild::appended() const {
  return passed_.get() + static_cast<std::int64_t>(pending_bytes()) / kEntrySize;
}

bool IndexBuild::write_pending() {
  const std::size_t size = pending_bytes();
  if (size != 0 && file_ && !write_failed_.get()) {
    const std::string_view bytes(reinterpret_cast<const char*>(pending_.get()), size);
    write_failed_ = !sys::write_all(file_.fd(), bytes);
  }
  passed_.get() += static_cast<std::int64_t>(size) / kEntrySize;
  next_ = pending_.get();
  return file_ && !write_failed_.get();
}

void IndexBuild::make_room() {
  // The entries so far go to the disk while the build goes on, not all in the final fsync.
  if (write_pending()) sys::start_writeback(file_.fd());
  if (!pending_) {
    pending_ = sys::make_page_aligned_bytes(kAppendBuffer);
    next_ = pending_.get();
    end_ = pending_.get() + kAppendBuffer;
  }
}

bool IndexBuild::publish(const char* name) {
  if (!write_pending() || ::fsync(file_.fd()) != 0) {
    keep_unpublished();
    return false;
  }
  switch (file_.publish(name)) {
    case sys::Publication::published:
      return true;
    case sys::Publication::name_taken:
      // Whoever came first, the next run takes what stands there for its index.
      return IndexFile::stands_under(name);
    case sys::Publication::failed:
      break;
  }
  return false;  // the descriptor still reads what was written
}

void IndexBuild::keep_unpublished() {
  file_.drop_name();
}

std::optional<IndexFile> IndexBuild::readable() && {
  if (!write_pending()) return {};
  return IndexFile(std::move(file_).release());
}

}  // namespace quotes
