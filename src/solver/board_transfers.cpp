#include "solver/board_transfers.h"

void GatherByMap(HandArray& dst, const HandArray& src, const int16_t* map) {
  if (src.data == nullptr) {
    int32_t count = dst.count;
    dst.Release();
    dst.count = count;
    return;
  }
  for (int32_t i = 0; i < dst.count; ++i) dst.data[i] = src.data[map[i]];
}

void RestrictReach(const BoardNode& node, HandArray& dst, const HandArray& src) {
  int32_t count = node.HandCount();
  if (src.data == nullptr) {
    dst.Release();
    dst.count = count;
    return;
  }
  dst.Resize(count, /*usePool=*/true);
  if (dst.data == nullptr) dst.EnsureAllocated(/*zero=*/false);
  GatherByMap(dst, src, node.parentMaps[0].data());
}

void ScatterAddOnePermutation(HandArray& dst, const HandArray& src, const int16_t* map) {
  if (src.data == nullptr) return;
  for (int32_t i = 0; i < src.count; ++i) dst.data[map[i]] += src.data[i];
}

void ScatterAddToParent(const BoardNode& node, HandArray& dst, const HandArray& src) {
  for (int k = 0; k < node.weight; ++k) ScatterAddOnePermutation(dst, src, node.parentMaps[k].data());
}

void ScatterAddPermuted(const BoardNode& node, HandArray* const* dsts, const HandArray* const* srcs, int n) {
  int i = 0;
  auto group = [&](int size) {
    for (int k = 0; k < node.weight; ++k) {
      const int16_t* map = node.parentMaps[k].data();
      int32_t count = srcs[i]->count;
      for (int g = 0; g < size; ++g) {
        float* d = dsts[i + g]->data;
        const float* s = srcs[i + g]->data;
        for (int32_t h = 0; h < count; ++h) d[map[h]] += s[h];
      }
    }
    i += size;
  };
  while (n - i >= 3) group(3);
  while (n - i >= 2) group(2);
  while (i < n) {
    ScatterAddToParent(node, *dsts[i], *srcs[i]);
    ++i;
  }
}
