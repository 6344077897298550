// Buffers that read and pread fill, each starting on a page.
//
// The kernel copies a read into a buffer that starts on a page faster than
// into one that starts a few bytes into it, which is where malloc puts a
// large block, behind its own header. Every buffer a file or a pipe is read
// into comes from here, or is a static or local array declared
// alignas(PAGE_ALIGNMENT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

constexpr size_t PAGE_ALIGNMENT = 4096;

// `size` bytes, not cleared, starting on a page; nullptr when memory is short.
uint8_t* NewPageBuffer(int64_t size);
// Gives back a buffer of NewPageBuffer; nullptr is let pass.
void DeletePageBuffer(uint8_t* buffer);

inline bool StartsOnPage(const void* bytes) { return reinterpret_cast<uintptr_t>(bytes) % PAGE_ALIGNMENT == 0; }

// For a vector of bytes that is read into: its storage starts on a page.
template <typename T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t count) {
    auto* bytes = NewPageBuffer(static_cast<int64_t>(count * sizeof(T)));
    if (bytes == nullptr) throw std::bad_alloc();
    return reinterpret_cast<T*>(bytes);
  }
  void deallocate(T* bytes, size_t) { DeletePageBuffer(reinterpret_cast<uint8_t*>(bytes)); }
};
template <typename T, typename U>
bool operator==(const PageAllocator<T>&, const PageAllocator<U>&) {
  return true;
}
template <typename T, typename U>
bool operator!=(const PageAllocator<T>&, const PageAllocator<U>&) {
  return false;
}

using PageBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;
