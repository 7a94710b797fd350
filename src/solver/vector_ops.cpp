/*
 * Float kernels over hand arrays in scalar, AVX2 and AVX-512 forms, and the HandArray operations
 * that dispatch to them. Each kernel set is a table of function pointers: Active picks one on
 * every call from the CPU checks, and VectorKernelsFor returns one by ISA. The wide bodies work
 * eight or sixteen lanes at a time and give the remainder to the scalar body. The HandArray
 * wrappers treat a null data pointer as an array of zeros, release results they can tell are zero,
 * and size or allocate their output first; two tree helpers close the file.
 */
#include "solver/vector_ops.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "model/game_tree.h"
#include "shell/output.h"

// Products are rounded before they are added in every body but the AVX-512 multiply-add.
#pragma GCC optimize("fp-contract=off")

namespace {

// Returns y whenever x > y is false, NaN or a tie included, the same rule _mm256_max_ps follows
// for its second operand; callers pass the existing value second, so the scalar tails and the AVX2
// bodies agree on NaN and on +0 against -0.
inline float MaxOf(float x, float y) { return x > y ? x : y; }

namespace scalar {

void Scale(float* x, int32_t n, float s) {
  for (int32_t i = 0; i < n; ++i) x[i] = s * x[i];
}

// Zero and positive entries take p, negative ones take neg; a NaN fails the test and takes neg, as
// the ordered compare in the AVX2 body also does.
void ScaleBySign(float* x, int32_t n, float p, float neg) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] >= 0.0f ? p * x[i] : neg * x[i];
}

// Only entries strictly above zero change; zero, negative and NaN entries stay as they are.
void ScalePositive(float* x, int32_t n, float s) {
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] > 0.0f) x[i] = s * x[i];
  }
}

void Multiply(float* x, const float* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] * a[i];
}

// Reports whether any product came out above zero, so that MultiplyDropNonpositive can release an
// array with no positive entries.
bool MultiplyAnyPositive(float* x, const float* a, int32_t n) {
  bool positive = false;
  for (int32_t i = 0; i < n; ++i) {
    x[i] = a[i] * x[i];
    positive |= x[i] > 0.0f;
  }
  return positive;
}

// Sums in element order in float; the AVX2 body adds eight running sums and folds them, so its
// total can differ in the last bits.
float ProductSum(float* out, const float* a, const float* b, int32_t n) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    out[i] = a[i] * b[i];
    sum += out[i];
  }
  return sum;
}

void Product(float* out, const float* a, const float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void MultiplyAdd(float* x, const float* a, const float* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] + a[i] * b[i];
}

// Hands whose lock byte is nonzero take the product; hands with a zero byte keep a unchanged.
void MaskedProduct(float* out, const float* a, const float* b, const uint8_t* lock, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = lock[i] != 0 ? a[i] * b[i] : a[i];
}

// Hands whose lock byte is nonzero add a x b to x; the others take the larger of a and x.
void MaskedAccumulateOrMax(float* x, const float* a, const float* b, const uint8_t* lock, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = lock[i] != 0 ? x[i] + a[i] * b[i] : MaxOf(a[i], x[i]);
}

// A null lock clamps every entry at zero; with a lock, only the entries whose byte is zero are
// clamped.
void ClampUnlocked(float* x, const uint8_t* lock, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (lock == nullptr || lock[i] == 0) x[i] = MaxOf(0.0f, x[i]);
  }
}

void MaxWith(float* x, const float* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = MaxOf(a[i], x[i]);
}

void Add(float* x, const float* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = x[i] + a[i];
}

// Copies src where test is exactly zero, negative zero included, and keeps x elsewhere.
void FillWhereZero(float* x, const float* src, const float* test, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (test[i] == 0.0f) x[i] = src[i];
  }
}

}  // namespace scalar

namespace avx2 {

// Eight lanes, all ones where the lock byte is not 0.
CORVANE_TARGET_AVX2 inline __m256 LockedLanes(const uint8_t* lock) {
  // Loads eight lock bytes, compares each to zero and widens the byte masks to 32-bit lanes; the
  // XOR inverts them, so a lane is all ones where the byte is nonzero, which blendv reads by its
  // top bit. The loop's i + 8 <= n keeps the eight-byte load inside the array.
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lock));
  const __m256i zero = _mm256_cvtepi8_epi32(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  return _mm256_castsi256_ps(_mm256_xor_si256(zero, _mm256_set1_epi32(-1)));
}

CORVANE_TARGET_AVX2 void Scale(float* x, int32_t n, float s) {
  const __m256 vs = _mm256_set1_ps(s);
  int32_t i = 0;
  // Whole groups of eight with unaligned loads; the remaining n mod 8 entries go to the scalar
  // body, so n = 21 runs two groups and five scalar steps.
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(vs, _mm256_loadu_ps(x + i)));
  scalar::Scale(x + i, n - i, s);
}

CORVANE_TARGET_AVX2 void ScaleBySign(float* x, int32_t n, float p, float neg) {
  const __m256 vp = _mm256_set1_ps(p);
  const __m256 vn = _mm256_set1_ps(neg);
  const __m256 zero = _mm256_setzero_ps();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 factor = _mm256_blendv_ps(vn, vp, _mm256_cmp_ps(v, zero, _CMP_GE_OQ));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(factor, v));
  }
  scalar::ScaleBySign(x + i, n - i, p, neg);
}

CORVANE_TARGET_AVX2 void ScalePositive(float* x, int32_t n, float s) {
  const __m256 vs = _mm256_set1_ps(s);
  const __m256 zero = _mm256_setzero_ps();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    // The product is blended only into lanes strictly above zero, matching the scalar test.
    _mm256_storeu_ps(x + i, _mm256_blendv_ps(v, _mm256_mul_ps(vs, v), _mm256_cmp_ps(v, zero, _CMP_GT_OQ)));
  }
  scalar::ScalePositive(x + i, n - i, s);
}

CORVANE_TARGET_AVX2 void Multiply(float* x, const float* a, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(a + i)));
  scalar::Multiply(x + i, a + i, n - i);
}

CORVANE_TARGET_AVX2 bool MultiplyAnyPositive(float* x, const float* a, int32_t n) {
  const __m256 zero = _mm256_setzero_ps();
  // Collects the positive-lane masks of all groups in one register and tests it once with movemask
  // at the end, instead of a branch per group.
  __m256 positive = zero;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(x + i));
    _mm256_storeu_ps(x + i, v);
    positive = _mm256_or_ps(positive, _mm256_cmp_ps(v, zero, _CMP_GT_OQ));
  }
  const bool tail = scalar::MultiplyAnyPositive(x + i, a + i, n - i);
  return tail || _mm256_movemask_ps(positive) != 0;
}

CORVANE_TARGET_AVX2 float ProductSum(float* out, const float* a, const float* b, int32_t n) {
  __m256 sum = _mm256_setzero_ps();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(out + i, v);
    sum = _mm256_add_ps(sum, v);
  }
  // Folds the eight lane sums to one: the high half onto the low, then the upper pair onto the
  // lower, then lane 1 onto lane 0; the scalar tail's sum is added last.
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_movehdup_ps(half));
  return _mm_cvtss_f32(half) + scalar::ProductSum(out + i, a + i, b + i, n - i);
}

CORVANE_TARGET_AVX2 void Product(float* out, const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  }
  scalar::Product(out + i, a + i, b + i, n - i);
}

CORVANE_TARGET_AVX2 void MultiplyAdd(float* x, const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), product));
  }
  scalar::MultiplyAdd(x + i, a + i, b + i, n - i);
}

CORVANE_TARGET_AVX2 void MaskedProduct(float* out, const float* a, const float* b, const uint8_t* lock,
                                       int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 va = _mm256_loadu_ps(a + i);
    const __m256 product = _mm256_mul_ps(va, _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(out + i, _mm256_blendv_ps(va, product, LockedLanes(lock + i)));
  }
  scalar::MaskedProduct(out + i, a + i, b + i, lock + i, n - i);
}

CORVANE_TARGET_AVX2 void MaskedAccumulateOrMax(float* x, const float* a, const float* b, const uint8_t* lock,
                                               int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 va = _mm256_loadu_ps(a + i);
    const __m256 vx = _mm256_loadu_ps(x + i);
    const __m256 sum = _mm256_add_ps(vx, _mm256_mul_ps(va, _mm256_loadu_ps(b + i)));
    // Both the sum and the maximum are computed for every lane; the lock mask keeps the sum in
    // locked lanes and the maximum elsewhere.
    _mm256_storeu_ps(x + i, _mm256_blendv_ps(_mm256_max_ps(va, vx), sum, LockedLanes(lock + i)));
  }
  scalar::MaskedAccumulateOrMax(x + i, a + i, b + i, lock + i, n - i);
}

CORVANE_TARGET_AVX2 void ClampUnlocked(float* x, const uint8_t* lock, int32_t n) {
  const __m256 zero = _mm256_setzero_ps();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vx = _mm256_loadu_ps(x + i);
    const __m256 clamped = _mm256_max_ps(zero, vx);
    // Without a lock every lane is clamped; with one, locked lanes keep their original value.
    _mm256_storeu_ps(x + i, lock == nullptr ? clamped : _mm256_blendv_ps(clamped, vx, LockedLanes(lock + i)));
  }
  scalar::ClampUnlocked(x + i, lock == nullptr ? nullptr : lock + i, n - i);
}

CORVANE_TARGET_AVX2 void MaxWith(float* x, const float* a, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(x + i)));
  scalar::MaxWith(x + i, a + i, n - i);
}

CORVANE_TARGET_AVX2 void Add(float* x, const float* a, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(a + i)));
  scalar::Add(x + i, a + i, n - i);
}

CORVANE_TARGET_AVX2 void FillWhereZero(float* x, const float* src, const float* test, int32_t n) {
  const __m256 zero = _mm256_setzero_ps();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // The ordered compare treats a NaN in test as nonzero and -0.0 as zero, as the scalar == does.
    const __m256 isZero = _mm256_cmp_ps(_mm256_loadu_ps(test + i), zero, _CMP_EQ_OQ);
    _mm256_storeu_ps(x + i, _mm256_blendv_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(src + i), isZero));
  }
  scalar::FillWhereZero(x + i, src + i, test + i, n - i);
}

}  // namespace avx2

namespace avx512 {

// One rounding per element: the fused multiply-add, also in the masked tail.
CORVANE_TARGET_AVX512 void MultiplyAdd(float* x, const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm512_storeu_ps(x + i,
                     _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), _mm512_loadu_ps(x + i)));
  }
  if (i < n) {
    // Masks the last n - i lanes, fewer than sixteen, so the tail is loaded and stored without
    // touching memory past n and still gets the single fused rounding; five left gives mask 0x1F.
    const __mmask16 tail = static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 va = _mm512_maskz_loadu_ps(tail, a + i);
    const __m512 vb = _mm512_maskz_loadu_ps(tail, b + i);
    const __m512 vx = _mm512_maskz_loadu_ps(tail, x + i);
    _mm512_mask_storeu_ps(x + i, tail, _mm512_fmadd_ps(va, vb, vx));
  }
}

}  // namespace avx512

// All three sets list their kernels in the same positions, from scale to fillWhereZero, the order
// the wrappers call them by.
constexpr VectorKernelSet kScalarKernels = {scalar::Scale,
                                            scalar::ScaleBySign,
                                            scalar::ScalePositive,
                                            scalar::Multiply,
                                            scalar::MultiplyAnyPositive,
                                            scalar::ProductSum,
                                            scalar::Product,
                                            scalar::MultiplyAdd,
                                            scalar::MaskedProduct,
                                            scalar::MaskedAccumulateOrMax,
                                            scalar::ClampUnlocked,
                                            scalar::MaxWith,
                                            scalar::Add,
                                            scalar::FillWhereZero};

constexpr VectorKernelSet kAvx2Kernels = {avx2::Scale,
                                          avx2::ScaleBySign,
                                          avx2::ScalePositive,
                                          avx2::Multiply,
                                          avx2::MultiplyAnyPositive,
                                          avx2::ProductSum,
                                          avx2::Product,
                                          avx2::MultiplyAdd,
                                          avx2::MaskedProduct,
                                          avx2::MaskedAccumulateOrMax,
                                          avx2::ClampUnlocked,
                                          avx2::MaxWith,
                                          avx2::Add,
                                          avx2::FillWhereZero};

// Every AVX2 body is reused except the multiply-add, the one kernel with a 512-bit form.
constexpr VectorKernelSet kAvx512Kernels = {avx2::Scale,
                                            avx2::ScaleBySign,
                                            avx2::ScalePositive,
                                            avx2::Multiply,
                                            avx2::MultiplyAnyPositive,
                                            avx2::ProductSum,
                                            avx2::Product,
                                            avx512::MultiplyAdd,
                                            avx2::MaskedProduct,
                                            avx2::MaskedAccumulateOrMax,
                                            avx2::ClampUnlocked,
                                            avx2::MaxWith,
                                            avx2::Add,
                                            avx2::FillWhereZero};

// Checked on every call, so each wrapper follows the current ISA choice; AVX-512 is preferred to
// AVX2, and the scalar set is the fallback.
const VectorKernelSet& Active() {
  if (UseAvx512Kernels()) return kAvx512Kernels;
  return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels;
}

}  // namespace

// Drops the data but keeps a count, which the wrappers read as an all-zero array of that length.
void ReleaseWithCount(HandArray& self, int32_t count) {
  self.Release();
  self.count = count;
}

// Sized and allocated without zeroing: the callers write every entry up to the shorter operand and
// zero the rest themselves.
void SizeForWrite(HandArray& self, int32_t count, bool usePool) {
  self.Resize(count, usePool);
  self.EnsureAllocated(/*zero=*/false);
}

// The switch names each enumerator; the last return serves only a value outside them.
const VectorKernelSet& VectorKernelsFor(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kScalar:
      return kScalarKernels;
    case KernelIsa::kAvx2:
      return kAvx2Kernels;
    case KernelIsa::kAvx512:
      return kAvx512Kernels;
  }
  return kScalarKernels;
}

void Scale(HandArray& self, float s) {
  if (self.data != nullptr) Active().scale(self.data, self.count, s);
}

void ScaleBySign(HandArray& self, float p, float n) {
  if (self.data != nullptr) Active().scaleBySign(self.data, self.count, p, n);
}

void ScalePositive(HandArray& self, float s) {
  if (self.data != nullptr) Active().scalePositive(self.data, self.count, s);
}

// A null operand makes the product zero, so self is released with a's count. Only the shorter
// length is multiplied; entries of self past a.count keep their values.
void MultiplyBy(HandArray& self, const HandArray& a) {
  if (a.data == nullptr || self.data == nullptr) {
    ReleaseWithCount(self, a.count);
    return;
  }
  Active().multiply(self.data, a.data, std::min(self.count, a.count));
}

// Releases self when the length is zero or no product is above zero, so later steps can skip the
// array as zeros.
void MultiplyDropNonpositive(HandArray& self, const HandArray& a) {
  if (a.data == nullptr || self.data == nullptr) {
    ReleaseWithCount(self, a.count);
    return;
  }
  const int32_t n = std::min(self.count, a.count);
  if (n <= 0 || !Active().multiplyAnyPositive(self.data, a.data, n)) self.Release();
}

// A null a means a zero product; self must already be null then, or the call stops with Fatal. A
// null b releases self with a's count.
void ProductDropSmall(HandArray& self, const HandArray& a, const HandArray& b) {
  if (a.data == nullptr) {
    if (self.data != nullptr) Fatal();
    self.count = a.count;
    return;
  }
  if (b.data == nullptr) {
    ReleaseWithCount(self, a.count);
    return;
  }
  SizeForWrite(self, a.count, /*usePool=*/false);
  const int32_t n = std::min(a.count, b.count);
  const float sum = Active().productSum(self.data, a.data, b.data, n);
  if (n < a.count) std::fill(self.data + n, self.data + a.count, 0.0f);
  // The negated test also catches NaN; products summing to 1e-40, below FLT_MIN, leave self
  // released as zeros.
  if (!(sum >= FLT_MIN)) self.Release();
}

void Product(HandArray& self, const HandArray& a, const HandArray& b) {
  if (a.data == nullptr || b.data == nullptr) {
    ReleaseWithCount(self, a.count);
    return;
  }
  SizeForWrite(self, a.count, /*usePool=*/true);
  const int32_t n = std::min(a.count, b.count);
  Active().product(self.data, a.data, b.data, n);
  if (n < a.count) std::fill(self.data + n, self.data + a.count, 0.0f);
}

// A null a or b adds nothing. A null self is zero-filled first; if it still has no data there is
// nothing to write and the call returns.
void MultiplyAdd(HandArray& self, const HandArray& a, const HandArray& b) {
  if (a.data == nullptr || b.data == nullptr) return;
  self.EnsureAllocated(/*zero=*/true);
  if (self.data == nullptr) return;
  Active().multiplyAdd(self.data, a.data, b.data, std::min({self.count, a.count, b.count}));
}

void MaskedProduct(HandArray& self, const HandArray& a, const HandArray& b, const uint8_t* lock) {
  if (a.data == nullptr) {
    ReleaseWithCount(self, a.count);
    return;
  }
  SizeForWrite(self, a.count, /*usePool=*/false);
  if (b.data == nullptr || lock == nullptr) {
    // No strategy row: locked hands take a x 0; no lock mask: every hand keeps a.
    std::copy(a.data, a.data + a.count, self.data);
    if (lock != nullptr) {
      for (int32_t i = 0; i < a.count; ++i) {
        // a x 0 rather than 0 keeps the sign of a and turns infinities into NaN, as the kernel
        // would with a zero strategy entry.
        if (lock[i] != 0) self.data[i] = a.data[i] * 0.0f;
      }
    }
    return;
  }
  const int32_t n = std::min(a.count, b.count);
  Active().maskedProduct(self.data, a.data, b.data, lock, n);
  std::copy(a.data + n, a.data + a.count, self.data + n);
}

// A null a is a row of zeros: unlocked hands take max(0, x) and locked hands add zero, so
// clampUnlocked covers both. Without a lock every hand takes the maximum.
void MaskedAccumulateOrMax(HandArray& self, const HandArray& a, const HandArray& b, const uint8_t* lock) {
  self.EnsureAllocated(/*zero=*/true);
  if (self.data == nullptr) return;
  if (a.data == nullptr) {
    Active().clampUnlocked(self.data, lock, self.count);
    return;
  }
  const int32_t n = std::min(self.count, a.count);
  if (lock == nullptr) {
    Active().maxWith(self.data, a.data, n);
    return;
  }
  if (b.data == nullptr) {
    // Locked hands add a x 0 and keep their value; the others take the maximum.
    for (int32_t i = 0; i < n; ++i) {
      if (lock[i] == 0) self.data[i] = MaxOf(a.data[i], self.data[i]);
    }
    return;
  }
  Active().maskedAccumulateOrMax(self.data, a.data, b.data, lock, std::min(n, b.count));
}

// A null a is a row of zeros, so every entry is clamped at zero.
void MaxWith(HandArray& self, const HandArray& a) {
  self.EnsureAllocated(/*zero=*/true);
  if (self.data == nullptr) return;
  if (a.data == nullptr) {
    Active().clampUnlocked(self.data, nullptr, self.count);
    return;
  }
  Active().maxWith(self.data, a.data, std::min(self.count, a.count));
}

// A null a adds nothing. A null self is zeros, so it becomes a copy of a over the shorter length
// with zeros after it, without running the kernel.
void Add(HandArray& self, const HandArray& a) {
  if (a.data == nullptr) return;
  const int32_t n = std::min(self.count, a.count);
  if (self.data == nullptr) {
    self.EnsureAllocated(/*zero=*/false);
    if (self.data == nullptr) return;
    std::memcpy(self.data, a.data, static_cast<size_t>(n) * sizeof(float));
    if (n < self.count) std::fill(self.data + n, self.data + self.count, 0.0f);
    return;
  }
  Active().add(self.data, a.data, n);
}

void FillWhereZero(HandArray& self, const HandArray& src, const HandArray& test) {
  // Null operands read as zeros: a null test replaces every entry, a null source puts zeros.
  self.EnsureAllocated(/*zero=*/true);
  if (self.data == nullptr) return;
  // With both operands present the kernel runs over the shortest of the three lengths.
  if (src.data != nullptr && test.data != nullptr) {
    Active().fillWhereZero(self.data, src.data, test.data, std::min({self.count, src.count, test.count}));
    return;
  }
  const int32_t n = std::min(self.count, src.count);
  for (int32_t i = 0; i < n; ++i) {
    // Entries past test.count count as nonzero and keep their value.
    if (test.data == nullptr || (i < test.count && test.data[i] == 0.0f)) {
      self.data[i] = src.data != nullptr ? src.data[i] : 0.0f;
    }
  }
}

// Scatters a per-combo table into hand order: map[c] is the hand index of combo c, and negative or
// out-of-range indices are skipped. Values narrow from double to float; hands no combo maps to
// stay zero.
void FromComboTable(HandArray& self, const double* table, const int16_t* map) {
  self.EnsureAllocated(/*zero=*/true);
  for (int c = 0; c < kComboCount; ++c) {
    const int32_t h = map[c];
    if (h >= 0 && h < self.count) self.data[h] = static_cast<float>(table[c]);
  }
}

// Counts every non-decision node in the subtree, the starting node included, so a decision with
// two terminal children counts 2; the order of visits does not change the total.
int32_t CountTerminalNodes(const GameTree& tree, int32_t node) {
  // Iterative: betting lines can be deep enough to make recursion a stack risk.
  int32_t terminals = 0;
  std::vector<int32_t> pending{node};
  while (!pending.empty()) {
    const ActionNode& current = tree.nodes[pending.back()];
    pending.pop_back();
    if (current.kind != kDecisionNode) ++terminals;
    pending.insert(pending.end(), current.children.begin(), current.children.end());
  }
  return terminals;
}

// Frees each array's storage, then swaps with an empty vector so that the vector's own buffer is
// released too, which clear() would keep.
void DestroyHandArrays(std::vector<HandArray>& arrays) {
  for (HandArray& array : arrays) array.Free();
  std::vector<HandArray>().swap(arrays);
}
