// Element-wise operations on the solver's per-hand arrays (reach, strategies, values) and
// the flat kernels under them.
//
// Null convention: an array with null data stands for `count` zeros. A product with a null
// factor is not computed: the destination is released and takes the first operand's count.
// An accumulation into a null destination first allocates it zero-filled; a null addend
// leaves the destination as it is. A null strategy row or lock mask reads as zeros as well.
// Loops run over the destination's count (or the first operand's, where the destination is
// sized); reads never go past an operand's own count.
//
// Maxima follow max(x, y) = x > y ? x : y, so a NaN in either operand yields y.
#pragma once

#include <cstdint>
#include <vector>

#include "model/hand_array.h"
#include "storage/kernel_isa.h"

class GameTree;

// Releases the buffer and leaves `count` lazy zeros.
void ReleaseWithCount(HandArray& self, int32_t count);
// Sizes the array for `count` entries about to be written. Resize keeps an array whose count
// already matches even when it is lazy zero, so such an array gets its buffer here.
void SizeForWrite(HandArray& self, int32_t count, bool usePool);

// this[i] = s x this[i]; nothing for a null array.
void Scale(HandArray& self, float s);
// this[i] = p x this[i] where this[i] >= 0, else n x this[i] (a zero takes p).
void ScaleBySign(HandArray& self, float p, float n);
// this[i] = s x this[i] where this[i] > 0; other entries stay.
void ScalePositive(HandArray& self, float s);
// this[i] *= a[i]. Null a: released with a's count; null this: a's count, stays null.
void MultiplyBy(HandArray& self, const HandArray& a);
// this[i] = a[i] x this[i], then released (count kept) when no entry is > 0. Null a or null
// this: released with a's count.
void MultiplyDropNonpositive(HandArray& self, const HandArray& a);
// this = a x b in an allocator buffer, released when the products sum below the smallest
// normal float. Null a with this allocated ends the process through Fatal (the traversal
// never hands in a live array for a dead reach); null b counts as zeros.
void ProductDropSmall(HandArray& self, const HandArray& a, const HandArray& b);
// this = a x b in a scratch-pool block where possible; null a or b: released, a's count.
void Product(HandArray& self, const HandArray& a, const HandArray& b);
// this[i] += a[i] x b[i] (rounded product, then the sum; the AVX-512 body, used while
// `enable_avx512` is on, fuses them). Null a or b: nothing.
void MultiplyAdd(HandArray& self, const HandArray& a, const HandArray& b);
// this = a x b where lock[i] != 0, a elsewhere (allocator buffer, a's count). Null a:
// released; null b reads as zeros.
void MaskedProduct(HandArray& self, const HandArray& a, const HandArray& b, const uint8_t* lock);
// this[i] += a[i] x b[i] where lock[i] != 0, this[i] = max(a[i], this[i]) elsewhere. Null a:
// unlocked entries become max(0, this[i]), locked ones stay; null b reads as zeros.
void MaskedAccumulateOrMax(HandArray& self, const HandArray& a, const HandArray& b, const uint8_t* lock);
// this[i] = max(a[i], this[i]); null a clamps negative entries to 0.
void MaxWith(HandArray& self, const HandArray& a);
// this[i] += a[i]; a null this becomes a copy of a's first count entries.
void Add(HandArray& self, const HandArray& a);
// this[i] = src[i] where test[i] == 0 (+0 or -0; NaN is not 0), over this's count.
void FillWhereZero(HandArray& self, const HandArray& src, const HandArray& test);
// this[map[c]] = float(table[c]) for every combo c with 0 <= map[c] < this's count. `table`
// holds 1326 doubles in ComboIndex order, `map` is a node's comboToHand. Nothing is resized;
// a null this is zero-filled first.
void FromComboTable(HandArray& self, const double* table, const int16_t* map);

// Terminal nodes (showdown and fold ends) in the subtree of node `node`, the node included.
int32_t CountTerminalNodes(const GameTree& tree, int32_t node);

// Releases every array (each to its pool or the allocator) and frees the vector's storage.
void DestroyHandArrays(std::vector<HandArray>& arrays);

// The flat kernels of one instruction set, for the operations above and for tests and
// benchmarks. Every pointer may be only 4-byte aligned; n may be 0.
struct VectorKernelSet {
  void (*scale)(float* x, int32_t n, float s);
  void (*scaleBySign)(float* x, int32_t n, float p, float neg);
  void (*scalePositive)(float* x, int32_t n, float s);
  void (*multiply)(float* x, const float* a, int32_t n);
  // x[i] = a[i] x x[i]; true when some result is > 0.
  bool (*multiplyAnyPositive)(float* x, const float* a, int32_t n);
  // out[i] = a[i] x b[i]; returns their single-precision sum (summation order is the body's).
  float (*productSum)(float* out, const float* a, const float* b, int32_t n);
  void (*product)(float* out, const float* a, const float* b, int32_t n);
  void (*multiplyAdd)(float* x, const float* a, const float* b, int32_t n);
  void (*maskedProduct)(float* out, const float* a, const float* b, const uint8_t* lock, int32_t n);
  void (*maskedAccumulateOrMax)(float* x, const float* a, const float* b, const uint8_t* lock, int32_t n);
  // x[i] = max(0, x[i]) where lock[i] == 0 (every hand when lock is null).
  void (*clampUnlocked)(float* x, const uint8_t* lock, int32_t n);
  void (*maxWith)(float* x, const float* a, int32_t n);
  void (*add)(float* x, const float* a, int32_t n);
  void (*fillWhereZero)(float* x, const float* src, const float* test, int32_t n);
};

// kScalar: the reference bodies; kAvx2: the AVX2 bodies; kAvx512: the AVX2 bodies with the
// AVX-512 multiply-add. Call a vector set only where CpuSupportsIsa holds for it.
const VectorKernelSet& VectorKernelsFor(KernelIsa isa);
