// Moving per-hand arrays between a board node and its parent through the node's suit
// permutation maps: restricting through map 0, adding back through every map, so one
// canonical card stands for all `weight` cards it represents.
#pragma once

#include <cstdint>

#include "model/board_tree.h"
#include "model/hand_array.h"
#include "storage/kernel_isa.h"

// dst[i] = src[map[i]] over dst's count; a lazy-zero src leaves dst lazy zero (count kept).
void GatherByMap(HandArray& dst, const HandArray& src, const int16_t* map);
// src (parent order) restricted to node's hands in a pooled buffer; lazy zero stays lazy.
void RestrictReach(const BoardNode& node, HandArray& dst, const HandArray& src);
// dst[map[i]] += src[i]; nothing for a lazy-zero src. dst must hold data.
void ScatterAddOnePermutation(HandArray& dst, const HandArray& src, const int16_t* map);
// src (node order) added into dst (parent order) through each of the node's maps.
void ScatterAddToParent(const BoardNode& node, HandArray& dst, const HandArray& src);
// n pairs (dsts[i], srcs[i]) through every map of node, three, then two, then one at a time.
void ScatterAddPermuted(const BoardNode& node, HandArray* const* dsts, const HandArray* const* srcs, int n);

// The flat kernels of one instruction set, for the operations above and for tests and
// benchmarks. Maps hold indices into src (gather) or dst (scatter), never -1; a scatter map
// is injective and dst and src do not overlap. Pointers may be only 4-byte aligned.
struct BoardTransferKernelSet {
  // dst[i] = src[map[i]], i < count.
  void (*gather)(float* dst, const float* src, const int16_t* map, int32_t count);
  // dst[map[i]] += src[i], i < count, in i order.
  void (*scatterAdd)(float* dst, const float* src, const int16_t* map, int32_t count);
};
// kScalar: the reference bodies; kAvx2 and kAvx512: the AVX2 bodies. Call a vector set only
// where CpuSupportsIsa holds for it.
const BoardTransferKernelSet& BoardTransferKernelsFor(KernelIsa isa);
