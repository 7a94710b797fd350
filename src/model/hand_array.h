// Per-hand float arrays and the per-thread scratch pools their buffers come from.
#pragma once

#include <cstdint>

// A per-hand float array. Null data means every value is 0 (a lazy zero array), and every
// kernel and storage operation accepts such an array. Pooled buffers are only 8-byte
// aligned. Never copied implicitly; the owner frees the buffer with Free or Release.
struct HandArray {
  float* data = nullptr;
  int32_t count = 0;
  bool pooled = false;
};
