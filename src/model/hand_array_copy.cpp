#include "model/hand_array_copy.h"

#include <algorithm>

void CopyHandArray(HandArray& dst, const HandArray& src, bool usePool) {
  if (src.data == nullptr) {
    dst.Release();
    dst.count = src.count;
    return;
  }
  dst.Resize(src.count, usePool);
  // Resizing to the same count keeps a lazy zero array without a buffer.
  if (dst.data == nullptr) dst.EnsureAllocated(/*zero=*/false);
  std::copy_n(src.data, src.count, dst.data);
}
