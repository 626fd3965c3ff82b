// The machine's floors for a build, each the least work a build of that kind must do:
//   floor read FILE [THREADS]  THREADS (8) threads read the file's 1 MiB stripes, 256 KiB at a
//                              time, each claiming the next stripe as it is done
//   floor write DIR BYTES      an unnamed file in DIR gets BYTES in writes of 256 KiB, synced
//   floor scan FILE            on the calling thread alone: the file read 256 KiB at a time,
//                              64-byte blocks made masks of LF and CR, the quote starts of
//                              plain text taken from those and written as an index to an
//                              unnamed file beside FILE, synced; prints the number of starts
//   floor drop FILE...         the files' pages dropped from the page cache, for a cold read
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__AVX2__) || defined(__AVX512BW__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kRead = std::size_t{256} * 1024;
constexpr off_t kStripe = off_t{1} << 20;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kPage = 4096;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

struct FreeBuffer {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeBuffer>;

// On a page boundary, as the build's own buffers: the kernel copies into those fastest.
Buffer page_aligned(std::size_t size) {
  Buffer buffer(static_cast<unsigned char*>(std::aligned_alloc(kPage, size)));
  if (!buffer) fail("aligned_alloc");
  return buffer;
}

int open_or_fail(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) fail(path);
  return fd;
}

off_t size_of(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) fail("lseek");
  return size;
}

void read_stripes(const char* path, int threads) {
  const int fd = open_or_fail(path, O_RDONLY);
  const off_t size = size_of(fd);
  std::atomic<off_t> next{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < threads; ++i) {
    readers.emplace_back([&] {
      const Buffer buffer = page_aligned(kRead);
      for (off_t stripe = next.fetch_add(kStripe); stripe < size;
           stripe = next.fetch_add(kStripe)) {
        const off_t end = std::min(stripe + kStripe, size);
        for (off_t at = stripe; at < end; at += static_cast<off_t>(kRead)) {
          const auto want = static_cast<std::size_t>(std::min<off_t>(kRead, end - at));
          if (::pread(fd, buffer.get(), want, at) < 0) fail("pread");
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  ::close(fd);
}

int unnamed_file_in(const std::string& directory) {
  return open_or_fail(directory.c_str(), O_TMPFILE | O_RDWR);
}

void write_all(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) fail("write");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Written out and its writeback started as the build does, after each write of the first MiB
// and then after each MiB, so that the sync at the end has little left to do.
void write_out(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t before) {
  constexpr std::uint64_t kWritebackStride = std::uint64_t{1} << 20;
  write_all(fd, bytes, size);
  const std::uint64_t written = before + size;
  if (written <= kWritebackStride || written % kWritebackStride == 0) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

void sync_or_fail(int fd) {
  if (::fsync(fd) != 0) fail("fsync");
}

void write_synced(const char* directory, unsigned long long bytes) {
  const int fd = unnamed_file_in(directory);
  const Buffer buffer = page_aligned(kRead);
  for (std::size_t i = 0; i < kRead; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 1);
  for (unsigned long long written = 0; written < bytes; written += kRead) {
    write_out(fd, buffer.get(),
              static_cast<std::size_t>(std::min<unsigned long long>(kRead, bytes - written)),
              written);
  }
  sync_or_fail(fd);
  ::close(fd);
}

struct Masks {
  std::uint64_t lf = 0;  // bit i set where byte i is a line feed
  std::uint64_t cr = 0;
};

#if defined(__AVX512BW__)
Masks masks_of(const unsigned char* block) {
  const __m512i bytes = _mm512_load_si512(block);
  return {_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')),
          _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'))};
}
#elif defined(__AVX2__)
std::uint64_t equal_to(__m256i low, __m256i high, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  const auto low_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
  const auto high_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
  return low_bits | (std::uint64_t{high_bits} << 32);
}

Masks masks_of(const unsigned char* block) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32));
  return {equal_to(low, high, '\n'), equal_to(low, high, '\r')};
}
#else
Masks masks_of(const unsigned char* block) {
  Masks masks;
  for (std::size_t i = 0; i < kBlock; ++i) {
    masks.lf |= std::uint64_t{block[i] == '\n'} << i;
    masks.cr |= std::uint64_t{block[i] == '\r'} << i;
  }
  return masks;
}
#endif

// The bits of `now` moved up by `by`, with the top ones of the block before coming in.
std::uint64_t after(std::uint64_t now, std::uint64_t before, int by) {
  return (now << by) | (before >> (64 - by));
}

// The quote starts of plain text (no NUL, no Ctrl-Z, CRs only before LFs, no line of one
// character between quotes): a line of two characters or more after an empty line, or at the
// start of the file. From the masks alone, a block at a time, with the bits of the block before
// carried; the entries go out in writes of 256 KiB, as the build's do.
class PlainStarts {
 public:
  explicit PlainStarts(int index_fd) : index_fd_(index_fd), entries_(page_aligned(kRead)) {}

  // One read of `size` bytes at `offset`, with room for a block past its end. The state lives
  // in locals meanwhile: the entries' stores could otherwise alias it.
  void read(unsigned char* bytes, std::int64_t offset, std::size_t size) {
    std::memset(bytes + size, 0, kBlock);  // a last block short of 64 bytes
    Carried carried = carried_;
    unsigned char* out = entries_.get() + used_;
    unsigned char* const full = entries_.get() + kRead - kBlock * kEntry;
    for (std::size_t at = 0; at < size; at += kBlock) {
      std::uint64_t starts = starts_in(bytes + at, carried);
      if (size - at < kBlock) starts &= (std::uint64_t{1} << (size - at)) - 1;
      const std::int64_t base = offset + static_cast<std::int64_t>(at);
      // The first start is stored whether the block has one or not: a branch on it would
      // often go the wrong way.
      store(out, base + __builtin_ctzll(starts | (std::uint64_t{1} << 63)));
      out += starts != 0 ? kEntry : 0;
      for (starts &= starts - 1; starts != 0; starts &= starts - 1) {
        store(out, base + __builtin_ctzll(starts));
        out += kEntry;
      }
      if (out > full) {
        used_ = static_cast<std::size_t>(out - entries_.get());
        write_entries();
        out = entries_.get();
      }
    }
    used_ = static_cast<std::size_t>(out - entries_.get());
    carried_ = carried;
  }
  void finish() { write_entries(); }
  std::int64_t starts() const { return written_ / static_cast<std::int64_t>(kEntry); }

 private:
  static constexpr std::size_t kEntry = 4;

  // The block before's masks; before the file, an empty line has just ended.
  struct Carried {
    std::uint64_t lf = std::uint64_t{1} << 63;
    std::uint64_t cr = 0;
    std::uint64_t text = 0;
    std::uint64_t empty_ends = std::uint64_t{1} << 63;
  };

  // Bit i: a line began at byte i - 1 after an empty line, and bytes i - 1 and i are text.
  static std::uint64_t starts_in(const unsigned char* block, Carried& before) {
    const Masks masks = masks_of(block);
    const std::uint64_t text = ~(masks.lf | masks.cr);
    // Line feeds that end an empty line: after a line feed, or after a CR after one.
    const std::uint64_t empty_ends =
        masks.lf & (after(masks.lf, before.lf, 1) |
                    (after(masks.cr, before.cr, 1) & after(masks.lf, before.lf, 2)));
    const std::uint64_t starts =
        after(empty_ends, before.empty_ends, 2) & after(text, before.text, 1) & text;
    before = {masks.lf, masks.cr, text, empty_ends};
    return starts;
  }

  // The entry is one more than the offset of the line, whose byte is the one before `entry`'s.
  static void store(unsigned char* out, std::int64_t entry) {
    auto value = static_cast<std::uint32_t>(entry);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    std::memcpy(out, &value, kEntry);
  }
  void write_entries() {
    write_out(index_fd_, entries_.get(), used_, static_cast<std::uint64_t>(written_));
    written_ += static_cast<std::int64_t>(used_);
    used_ = 0;
  }

  int index_fd_;
  Buffer entries_;
  std::size_t used_ = 0;
  std::int64_t written_ = 0;
  Carried carried_;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void scan(const char* path) {
  const int fd = open_or_fail(path, O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int index_fd = unnamed_file_in(directory_of(path));
  const Buffer buffer = page_aligned(kRead + kBlock);
  PlainStarts starts(index_fd);
  std::int64_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kRead);
    if (n < 0) fail("read");
    if (n == 0) break;
    starts.read(buffer.get(), offset, static_cast<std::size_t>(n));
    offset += n;
  }
  starts.finish();
  sync_or_fail(index_fd);
  ::close(index_fd);
  ::close(fd);
  std::printf("%lld\n", static_cast<long long>(starts.starts()));
}

// Clean pages go at once; a file written lately is synced first, so that its pages are clean.
void drop(const char* path) {
  const int fd = open_or_fail(path, O_RDONLY);
  sync_or_fail(fd);
  const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (error != 0) {
    errno = error;
    fail("posix_fadvise");
  }
  ::close(fd);
}

int usage() {
  std::fprintf(stderr,
               "usage: floor read FILE [THREADS] | floor write DIR BYTES | floor scan FILE | "
               "floor drop FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "read") {
    read_stripes(argv[2], argc > 3 ? std::atoi(argv[3]) : 8);
  } else if (what == "write" && argc == 4) {
    write_synced(argv[2], std::strtoull(argv[3], nullptr, 10));
  } else if (what == "scan") {
    scan(argv[2]);
  } else if (what == "drop") {
    for (int i = 2; i < argc; ++i) drop(argv[i]);
  } else {
    return usage();
  }
  return 0;
}
