// A large storage buffer that may come straight from the kernel. Fresh anonymous pages read
// zero, so a lazily zeroed storage need not clear them again on first use, and asking for
// huge pages cuts the first-touch page faults of a solve's first iteration by 512.
#pragma once

#include <cstddef>

class ZeroedBuffer {
 public:
  ZeroedBuffer() = default;
  ~ZeroedBuffer() { Release(); }
  ZeroedBuffer(const ZeroedBuffer&) = delete;
  ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

  // Frees any previous buffer, then gets `bytes` (at least 1) aligned to `alignment` (a power
  // of two up to 4096). False when the memory cannot be had.
  bool Allocate(size_t bytes, size_t alignment);
  void Release();

  void* data() const { return data_; }
  // True when the buffer came as fresh pages: every byte read zero until the owner wrote it.
  bool fresh() const { return fresh_; }

 private:
  void* data_ = nullptr;
  size_t mapped_ = 0;  // bytes mapped, 0 for a buffer from the allocator
  bool fresh_ = false;
};
