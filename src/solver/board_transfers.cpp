#include "solver/board_transfers.h"

#include <immintrin.h>

#include <cstring>

// Kept for the kernel files' common rule; these bodies only move and add single values.
#pragma GCC optimize("fp-contract=off")

namespace {

namespace scalar {

void Gather(float* dst, const float* src, const int16_t* map, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = src[map[i]];
}

void ScatterAdd(float* dst, const float* src, const int16_t* map, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[map[i]] += src[i];
}

}  // namespace scalar

namespace avx2 {

// The eight signed 16-bit indices map[0..8) through two 64-bit loads: the scalar loads and
// stores of the bodies below are what bounds them, so the indices take none of their own.
inline void LoadIndices(const int16_t* map, int32_t* j) {
  uint64_t a, b;
  std::memcpy(&a, map, sizeof a);
  std::memcpy(&b, map + 4, sizeof b);
  for (int l = 0; l < 4; ++l) {
    j[l] = static_cast<int16_t>(a >> (16 * l));
    j[4 + l] = static_cast<int16_t>(b >> (16 * l));
  }
}

// Eight hands per step: the indices and the destination come as one load and one store, the
// source values one by one into the lanes.
CORVANE_TARGET_AVX2 void Gather(float* dst, const float* src, const int16_t* map, int32_t count) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    int32_t j[8];
    LoadIndices(map + i, j);
    __m128 lo = _mm_load_ss(src + j[0]);
    lo = _mm_insert_ps(lo, _mm_load_ss(src + j[1]), 0x10);
    lo = _mm_insert_ps(lo, _mm_load_ss(src + j[2]), 0x20);
    lo = _mm_insert_ps(lo, _mm_load_ss(src + j[3]), 0x30);
    __m128 hi = _mm_load_ss(src + j[4]);
    hi = _mm_insert_ps(hi, _mm_load_ss(src + j[5]), 0x10);
    hi = _mm_insert_ps(hi, _mm_load_ss(src + j[6]), 0x20);
    hi = _mm_insert_ps(hi, _mm_load_ss(src + j[7]), 0x30);
    _mm256_storeu_ps(dst + i, _mm256_set_m128(hi, lo));
  }
  scalar::Gather(dst + i, src, map + i, count - i);
}

// Eight hands per step: indices and source values come as one load each, and each value is
// added on its own into its destination, in hand order like the reference. The map is
// injective, so the eight destinations are distinct.
CORVANE_TARGET_AVX2 void ScatterAdd(float* dst, const float* src, const int16_t* map, int32_t count) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    int32_t j[8];
    LoadIndices(map + i, j);
    const __m256 v = _mm256_loadu_ps(src + i);
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    dst[j[0]] += _mm_cvtss_f32(lo);
    dst[j[1]] += _mm_cvtss_f32(_mm_movehdup_ps(lo));
    dst[j[2]] += _mm_cvtss_f32(_mm_movehl_ps(lo, lo));
    dst[j[3]] += _mm_cvtss_f32(_mm_permute_ps(lo, 3));
    dst[j[4]] += _mm_cvtss_f32(hi);
    dst[j[5]] += _mm_cvtss_f32(_mm_movehdup_ps(hi));
    dst[j[6]] += _mm_cvtss_f32(_mm_movehl_ps(hi, hi));
    dst[j[7]] += _mm_cvtss_f32(_mm_permute_ps(hi, 3));
  }
  scalar::ScatterAdd(dst, src + i, map + i, count - i);
}

}  // namespace avx2

constexpr BoardTransferKernelSet kScalarKernels = {scalar::Gather, scalar::ScatterAdd};
constexpr BoardTransferKernelSet kAvx2Kernels = {avx2::Gather, avx2::ScatterAdd};

const BoardTransferKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const BoardTransferKernelSet& BoardTransferKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void GatherByMap(HandArray& dst, const HandArray& src, const int16_t* map) {
  if (src.data == nullptr) {
    int32_t count = dst.count;
    dst.Release();
    dst.count = count;
    return;
  }
  Active().gather(dst.data, src.data, map, dst.count);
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
  Active().scatterAdd(dst.data, src.data, map, src.count);
}

void ScatterAddToParent(const BoardNode& node, HandArray& dst, const HandArray& src) {
  for (int k = 0; k < node.weight; ++k) ScatterAddOnePermutation(dst, src, node.parentMaps[k].data());
}

void ScatterAddPermuted(const BoardNode& node, HandArray* const* dsts, const HandArray* const* srcs, int n) {
  const BoardTransferKernelSet& kernels = Active();
  int i = 0;
  auto group = [&](int size) {
    for (int k = 0; k < node.weight; ++k) {
      const int16_t* map = node.parentMaps[k].data();
      int32_t count = srcs[i]->count;
      for (int g = 0; g < size; ++g) kernels.scatterAdd(dsts[i + g]->data, srcs[i + g]->data, map, count);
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
