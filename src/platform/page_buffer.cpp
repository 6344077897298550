#include "platform/page_buffer.h"

#include <cstdlib>

uint8_t* NewPageBuffer(int64_t size) {
  if (size < 0) return nullptr;
  // Whole pages, so that the next allocation never shares the buffer's last one.
  const size_t whole = (static_cast<size_t>(size) + PAGE_ALIGNMENT - 1) / PAGE_ALIGNMENT * PAGE_ALIGNMENT;
  void* bytes = nullptr;
  if (posix_memalign(&bytes, PAGE_ALIGNMENT, whole == 0 ? PAGE_ALIGNMENT : whole) != 0) return nullptr;
  return static_cast<uint8_t*>(bytes);
}

void DeletePageBuffer(uint8_t* buffer) { std::free(buffer); }
