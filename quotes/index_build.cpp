#include "quotes/index_build.hpp"

#include <unistd.h>

#include <new>

#include "sys/io.hpp"

namespace quotes {

sys::PageAlignedBytes IndexBuild::memory_if_any(std::size_t size) {
  return sys::PageAlignedBytes(static_cast<unsigned char*>(
      ::operator new[](size, std::align_val_t{sys::kPageAlignment}, std::nothrow)));
}

IndexBuild IndexBuild::create_beside(const char* name, Memory memory) {
  try {
    return {sys::TemporaryFile::create_for(name, kEntrySize), memory};
  } catch (const std::bad_alloc&) {
    return {};  // the memory for the file's names: what was made went with the exception
  }
}

std::size_t IndexBuild::pending_bytes() const {
  return static_cast<std::size_t>(next_.get() - pending_.get());
}

std::int64_t IndexBuild::appended() const {
  return passed_.get() + static_cast<std::int64_t>(pending_bytes()) / kEntrySize;
}

void IndexBuild::write_out(const unsigned char* bytes, std::size_t size) {
  if (size != 0 && file_ && !write_failed_.get()) {
    write_failed_ = !sys::write_all(file_.fd(), {reinterpret_cast<const char*>(bytes), size});
  }
  passed_.get() += static_cast<std::int64_t>(size) / kEntrySize;
}

bool IndexBuild::write_pending() {
  write_out(pending_.get(), pending_bytes());
  next_ = pending_.get();
  return file_ && !write_failed_.get();
}

bool IndexBuild::make_room() {
  if (unbuffered_.get()) return false;
  // The entries so far go to the disk while the build goes on, not all in the final fsync:
  // after each write of the first MiB, then after each MiB, as each start calls into the
  // disk's driver on the thread that writes every entry.
  constexpr std::int64_t kWritebackStride = std::int64_t{1} << 20;
  const bool written = write_pending();
  const std::int64_t bytes = passed_.get() * kEntrySize;
  if (written && (bytes <= kWritebackStride || bytes % kWritebackStride == 0)) {
    sys::start_writeback(file_.fd());
  }
  if (pending_) return true;
  // Entries that are only counted need no buffer.
  for (std::size_t size = kAppendBuffer; file_ && !pending_ && size >= kSmallestBuffer; size /= 2) {
    pending_ = memory_(size);
    if (pending_) end_ = pending_.get() + size;
  }
  next_ = pending_.get();
  unbuffered_ = !pending_;
  return !unbuffered_.get();
}

bool IndexBuild::publish(const char* name) {
  if (!write_pending() || ::fsync(file_.fd()) != 0) {
    keep_unpublished();
    return false;
  }
  sys::Publication publication = sys::Publication::failed;
  try {
    publication = file_.publish(name);
  } catch (const std::bad_alloc&) {
    // Before the file had its name: the names the calls needed could not be made.
    keep_unpublished();
  }
  switch (publication) {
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
