// Memory that starts on a page boundary. The kernel copies file data into such a buffer at
// full speed; a destination a few bytes past a page boundary, as malloc gives, can make each
// read several times slower on some processors (the copy's loads and stores alias).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace sys {

inline constexpr std::size_t kPageAlignment = 4096;

template <class T>
struct PageAlignedAllocator {
  using value_type = T;
  PageAlignedAllocator() = default;
  template <class U>
  explicit PageAlignedAllocator(const PageAlignedAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{kPageAlignment}));
  }
  void deallocate(T* p, std::size_t /*count*/) noexcept {
    ::operator delete (p, std::align_val_t{kPageAlignment});
  }
  friend bool operator==(const PageAlignedAllocator&, const PageAlignedAllocator&) = default;
};

struct PageAlignedDelete {
  void operator()(unsigned char* bytes) const noexcept {
    ::operator delete[](bytes, std::align_val_t{kPageAlignment});
  }
};
using PageAlignedBytes = std::unique_ptr<unsigned char[], PageAlignedDelete>;

// Left uninitialised, so that only the pages written are ever touched.
inline PageAlignedBytes make_page_aligned_bytes(std::size_t size) {
  return PageAlignedBytes(
      static_cast<unsigned char*>(::operator new[](size, std::align_val_t{kPageAlignment})));
}

}  // namespace sys
