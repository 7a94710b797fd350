#include "storage/zeroed_buffer.h"

#include <sys/mman.h>
#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Smaller buffers come from the allocator, whose blocks may be reused and so read anything.
constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

bool ZeroedBuffer::Allocate(size_t bytes, size_t alignment) {
  Release();
  bytes = std::max<size_t>(bytes, 1);
  // No real request comes near this; rounding it up would wrap to a tiny mapping.
  if (bytes > std::numeric_limits<size_t>::max() / 2) return false;
  if (bytes >= kMapThreshold) {
    const size_t pageBytes = (bytes + 4095) & ~size_t{4095};
    // Room to start on a huge-page boundary, so whole huge pages can back the buffer.
    const size_t length = pageBytes + kHugePage;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    char* base = static_cast<char*>(p);
    char* start =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    const size_t head = static_cast<size_t>(start - base);
    if (head > 0) munmap(base, head);
    if (length - head - pageBytes > 0) munmap(start + pageBytes, length - head - pageBytes);
    madvise(start, pageBytes, MADV_HUGEPAGE);  // advice only: a refusal still leaves a usable buffer
    data_ = start;
    mapped_ = pageBytes;
    fresh_ = true;
    return true;
  }
  data_ = scalable_aligned_malloc(bytes, alignment);
  fresh_ = false;
  return data_ != nullptr;
}

void ZeroedBuffer::Release() {
  if (data_ != nullptr) {
    if (mapped_ > 0) {
      munmap(data_, mapped_);
    } else {
      scalable_aligned_free(data_);
    }
  }
  data_ = nullptr;
  mapped_ = 0;
  fresh_ = false;
}
