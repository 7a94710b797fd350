/*
 * Row kernels over per-hand arrays: weighted float accumulation, normalising action rows into
 * shares, quantising to 16-bit or int entries, 16-bit accumulation under a halving exponent, and
 * 24-bit packing. Each kernel has a scalar body and an AVX2 body that takes eight or sixteen hands
 * a step and passes the rest to the scalar body at its offset. The two- and three-row 16-bit
 * normalisers also get AVX-512 bodies from a shared lane template. Public functions forward
 * through ActiveKernels, which picks a table on every call; RowKernelsFor picks one by name.
 */
#include "storage/row_kernels.h"

#include <cassert>
#include <cfloat>
#include <cmath>

#include "storage/simd_lanes.h"

// A fused multiply-add would make results differ between the AVX and the AVX2 build, and
// between a vector body and its reference: every product is rounded before it is added.
#pragma GCC optimize("fp-contract=off")

namespace {

// The processor's truncating conversion: values outside the int32 range and NaN give INT32_MIN.
inline int32_t TruncateToInt32(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// Largest increment of an exponent row: entry + increment stays below 2^31.
constexpr float kMaxExponentIncrement = 2147418112.0f;  // 2^31 - 2^16

// Mirrors the vector body: max(f, 0) turns NaN into 0, then min(f, cap).
inline uint32_t ExponentIncrement(float w, float value) {
  // Adding 0.5 before truncation rounds to nearest. For example, w × value = 6.6 gives 7.1, which
  // is stored as 7.
  float f = 0.5f + w * value;
  f = f > 0.0f ? f : 0.0f;
  f = f < kMaxExponentIncrement ? f : kMaxExponentIncrement;
  // f lies in [0, 2^31 − 2^16], so the conversion never takes its out-of-range path and the result
  // is non-negative.
  return static_cast<uint32_t>(TruncateToInt32(f));
}

// Number of halvings that bring `largest` down to `limit`; the exponent byte grows by as many.
inline int HalvingsFor(uint32_t largest, int32_t limit, uint8_t* exponent) {
  // A non-positive limit gives bound 0, so any non-zero largest is shifted all the way down. For
  // example, 5 needs 3 halvings.
  const uint32_t bound = limit > 0 ? static_cast<uint32_t>(limit) : 0;
  int halvings = 0;
  while (halvings < 31 && (largest >> halvings) > bound) ++halvings;
  // The exponent byte saturates at 255, but the full halvings count is still returned and applied
  // to the row.
  const int raised = *exponent + halvings;
  *exponent = static_cast<uint8_t>(raised < 255 ? raised : 255);
  return halvings;
}

// The second share is 1 less the first, which the vector bodies' reciprocal estimate may put a
// unit of the last place above 1: a negative share would split negative reach off the opponent's.
inline float NonNegative(float x) { return x > 0.0f ? x : 0.0f; }

namespace scalar {

// A null values pointer makes this a no-op. A non-zero mask byte marks a locked hand, which keeps
// its value.
void AccumulateWeightedRow(float* row, const float* values, int32_t count, const uint8_t* mask, float w) {
  if (values == nullptr) return;
  for (int32_t h = 0; h < count; ++h) {
    if (mask == nullptr || mask[h] == 0) row[h] += w * values[h];
  }
}

void AccumulateWeightedRowTwice(float* row, const float* values, int32_t count, const uint8_t* mask,
                                float w) {
  if (values == nullptr) return;
  for (int32_t h = 0; h < count; ++h) {
    // The product is rounded once and then added twice, as (row + x) + x. This can differ from row
    // + 2x, and the AVX2 body adds in the same order.
    const float x = w * values[h];
    if (mask == nullptr || mask[h] == 0) row[h] = (row[h] + x) + x;
  }
}

void NormaliseTwoRows(const float* a, const float* b, float* out0, float* out1, int32_t n,
                      const float* defaults) {
  for (int32_t h = 0; h < n; ++h) {
    const float s = a[h] + b[h];
    // The test is false for zero, subnormal, negative and NaN sums, so those hands take the
    // defaults.
    const bool valid = s >= FLT_MIN;
    out0[h] = valid ? a[h] / s : defaults[0];
    out1[h] = valid ? b[h] / s : defaults[1];
  }
}

void NormaliseThreeRows(const float* a, const float* b, const float* c, float* out0, float* out1, float* out2,
                        int32_t n, const float* defaults) {
  for (int32_t h = 0; h < n; ++h) {
    const float s = a[h] + b[h] + c[h];
    const bool valid = s >= FLT_MIN;
    out0[h] = valid ? a[h] / s : defaults[0];
    out1[h] = valid ? b[h] / s : defaults[1];
    out2[h] = valid ? c[h] / s : defaults[2];
  }
}

// The share is capped at 1 for hands whose row value exceeds the given sum. Sums below FLT_MIN,
// including NaN, give d.
void ComputeRiverStorageShares(float* out, const float* row, int32_t n, const float* sum, float d) {
  for (int32_t h = 0; h < n; ++h) {
    if (sum[h] >= FLT_MIN) {
      const float share = row[h] / sum[h];
      out[h] = share < 1.0f ? share : 1.0f;
    } else {
      out[h] = d;
    }
  }
}

// Hands begin..n-1 of NormaliseRows (the vector bodies' tail).
void NormaliseRowsFrom(const float* const* rows, float* const* out, int32_t actions, int32_t begin, int32_t n,
                       const float* defaults) {
  // The sum is built in action order from 0.0f, the same order the AVX2 NormaliseRows uses, so the
  // vector and tail hands agree.
  for (int32_t h = begin; h < n; ++h) {
    float s = 0.0f;
    for (int32_t a = 0; a < actions; ++a) s += rows[a][h];
    for (int32_t a = 0; a < actions; ++a) {
      if (s >= FLT_MIN) {
        const float share = rows[a][h] / s;
        out[a][h] = share < 1.0f ? share : 1.0f;
      } else {
        out[a][h] = defaults[a];
      }
    }
  }
}

void NormaliseRows(const float* const* rows, float* const* out, int32_t actions, int32_t n,
                   const float* defaults) {
  NormaliseRowsFrom(rows, out, actions, 0, n, defaults);
}

void NormaliseTwoShortRows(const uint16_t* a, const uint16_t* b, float* out0, float* out1, int32_t n,
                           const float* defaults) {
  for (int32_t h = 0; h < n; ++h) {
    // The two uint16 values are added as int before conversion, so the sum is exact; it is at most
    // 131070.
    const float s = static_cast<float>(a[h] + b[h]);
    // A zero sum takes defaults[0] for the first share only; the second share is still 1 − p.
    const float p = s > 0.0f ? static_cast<float>(a[h]) / s : defaults[0];
    out0[h] = p;
    out1[h] = NonNegative(1.0f - p);
  }
}

void NormaliseThreeShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, float* out0,
                             float* out1, float* out2, int32_t n, const float* defaults) {
  for (int32_t h = 0; h < n; ++h) {
    const float s = static_cast<float>(a[h] + b[h] + c[h]);
    if (s > 0.0f) {
      // One division, then three products, as in the vector bodies. For example, entries 1, 1 and
      // 2 give shares 0.25, 0.25 and 0.5.
      const float inverse = 1.0f / s;
      out0[h] = static_cast<float>(a[h]) * inverse;
      out1[h] = static_cast<float>(b[h]) * inverse;
      out2[h] = static_cast<float>(c[h]) * inverse;
    } else {
      out0[h] = defaults[0];
      out1[h] = defaults[1];
      out2[h] = defaults[2];
    }
  }
}

void AddShortRow(int32_t* sum, const uint16_t* row, int32_t n) {
  // The int32 sums are the caller's: each added row adds at most 65535 per hand.
  for (int32_t h = 0; h < n; ++h) sum[h] += row[h];
}

void ComputeShortRowShares(const uint16_t* row, const int32_t* sum, float* out, int32_t n, float d) {
  for (int32_t h = 0; h < n; ++h) {
    out[h] = sum[h] > 0 ? static_cast<float>(row[h]) / static_cast<float>(sum[h]) : d;
  }
}

void QuantiseRow(uint16_t* row, const float* values, int32_t n, float scale) {
  // Truncates toward zero and keeps the low 16 bits. For example, 70000.7 becomes 70000 and stores
  // 4464, and −1.5 becomes −1 and stores 65535. Out-of-range and NaN values give INT32_MIN, whose
  // low bits are 0.
  for (int32_t h = 0; h < n; ++h) row[h] = static_cast<uint16_t>(TruncateToInt32(scale * values[h]));
}

void StoreHalved(uint16_t* row, const uint32_t* values, int32_t count, int halvings) {
  // halvings is at most 31, so each shift is well defined for uint32.
  for (int32_t h = 0; h < count; ++h) row[h] = static_cast<uint16_t>(values[h] >> halvings);
}

void AccumulateExponentRow(uint16_t* row, const float* values, int32_t count, uint8_t* exponent,
                           int32_t limit, float w) {
  // With a null values pointer neither the row nor the exponent changes.
  if (values == nullptr) return;
  assert(count <= kMaxRowHands && "an exponent row is one block of at most 1326 hands");
  // The weight is moved onto the row's current scale. For example, w = 16 with exponent 2 adds
  // increments of 4 × value.
  const float scaled = std::ldexp(w, -static_cast<int>(*exponent));
  uint32_t sums[kMaxRowHands];
  uint32_t largest = 0;
  for (int32_t h = 0; h < count; ++h) {
    // An entry is at most 65535 and an increment at most 2^31 − 2^16, so each sum stays below 2^31
    // and fits uint32.
    sums[h] = row[h] + ExponentIncrement(scaled, values[h]);
    largest = sums[h] > largest ? sums[h] : largest;
  }
  // Every entry is shifted by the same count the largest needed, so the row keeps its proportions
  // and its low bits are dropped.
  StoreHalved(row, sums, count, HalvingsFor(largest, limit, exponent));
}

void AddShiftedShortRow(double* sum, const uint16_t* row, int32_t e, int32_t n) {
  // Only the low five bits of e are used, so the factor is one of 2^0 through 2^31. With e = 3 an
  // entry of 10 counts as 80.
  const double factor = std::ldexp(1.0, e & 31);
  // An entry times a power of two up to 2^31 stays below 2^53, so each product is exact in double.
  for (int32_t h = 0; h < n; ++h) sum[h] += static_cast<double>(row[h]) * factor;
}

void ComputeShiftedShortRowShares(const uint16_t* row, int32_t e, const double* sum, float* out, int32_t n,
                                  float d) {
  const float factor = std::ldexp(1.0f, e & 31);
  for (int32_t h = 0; h < n; ++h) {
    // The double sum is narrowed to float before the test and the division, as the vector body
    // does.
    const float s = static_cast<float>(sum[h]);
    out[h] = s > 0.0f ? static_cast<float>(row[h]) * factor / s : d;
  }
}

// Mirrors the vector bodies: max(s, 0) turns NaN into 0, then min(s, cap).
template <typename F>
inline F HeldTo(F s, F cap) {
  // The comparisons run in this order so that a NaN s fails the first test and becomes 0 before
  // the cap.
  s = s > F(0) ? s : F(0);
  return s < cap ? s : cap;
}

void AccumulateShortRowRounded(uint16_t* row, const float* values, int32_t count, const uint8_t* mask,
                               float w) {
  if (values == nullptr) return;
  for (int32_t h = 0; h < count; ++h) {
    if (mask != nullptr && mask[h] != 0) continue;
    // The rounding half is added after the weighted value. For example, row 10 plus 2.6 gives
    // 13.1, stored as 13. Results are held to 0..65535.
    const float s = static_cast<float>(row[h]) + w * values[h] + 0.5f;
    row[h] = static_cast<uint16_t>(TruncateToInt32(HeldTo(s, 65535.0f)));
  }
}

void AccumulateIntRowRounded(int32_t* row, const float* values, int32_t count, const uint8_t* mask, float w,
                             int32_t limit) {
  if (values == nullptr) return;
  // A non-positive limit gives a cap of 0, which pins every unlocked entry to 0.
  const double cap = limit > 0 ? limit : 0;
  for (int32_t h = 0; h < count; ++h) {
    if (mask != nullptr && mask[h] != 0) continue;
    const float increment = w * values[h];
    // The float product is rounded once and then widened. The old entry and the half are added in
    // double, which holds any int32 exactly.
    const double s = static_cast<double>(row[h]) + static_cast<double>(increment) + 0.5;
    // The held value lies in [0, cap] with cap at most INT32_MAX, so the conversion stays in
    // range.
    row[h] = static_cast<int32_t>(HeldTo(s, cap));
  }
}

void AddIntRow(double* sum, const int32_t* row, int32_t n) {
  for (int32_t h = 0; h < n; ++h) sum[h] += static_cast<double>(row[h]);
}

void ComputeIntRowShares(const int32_t* row, const double* sum, float* out, int32_t n, float d) {
  for (int32_t h = 0; h < n; ++h) {
    const float s = static_cast<float>(sum[h]);
    out[h] = s > 0.0f ? static_cast<float>(row[h]) / s : d;
  }
}

void NormaliseFourShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* e,
                            float* out0, float* out1, float* out2, float* out3, int32_t n,
                            const float* defaults) {
  for (int32_t h = 0; h < n; ++h) {
    const float s = static_cast<float>(a[h] + b[h] + c[h] + e[h]);
    // This scalar body divides each entry, while the AVX2 four-row body multiplies by a
    // reciprocal, so vector and tail hands can differ slightly.
    const bool valid = s > 0.0f;
    out0[h] = valid ? static_cast<float>(a[h]) / s : defaults[0];
    out1[h] = valid ? static_cast<float>(b[h]) / s : defaults[1];
    out2[h] = valid ? static_cast<float>(c[h]) / s : defaults[2];
    out3[h] = valid ? static_cast<float>(e[h]) / s : defaults[3];
  }
}

void QuantiseIntRow(int32_t* row, const float* values, int32_t n, float scale) {
  // Truncation toward zero. Out-of-range and NaN values give INT32_MIN.
  for (int32_t h = 0; h < n; ++h) row[h] = TruncateToInt32(scale * values[h]);
}

template <typename T>
void Store24(uint8_t* row, const T* values, int32_t n) {
  for (int32_t h = 0; h < n; ++h) {
    const uint32_t v = static_cast<uint32_t>(values[h]);
    row[3 * h] = static_cast<uint8_t>(v);
    row[3 * h + 1] = static_cast<uint8_t>(v >> 8);
    row[3 * h + 2] = static_cast<uint8_t>(v >> 16);
  }
}

void Pack24(uint8_t* row, const int32_t* values, int32_t n) { Store24(row, values, n); }

void Unpack24(int32_t* out, const uint8_t* row, int32_t n) {
  // The three bytes are zero-extended, so every result lies in 0..2^24 − 1 whatever the packed
  // value's sign was.
  for (int32_t h = 0; h < n; ++h) out[h] = row[3 * h] | (row[3 * h + 1] << 8) | (row[3 * h + 2] << 16);
}

void WidenShortRowTo24(uint8_t* row, const uint16_t* values, int32_t n) { Store24(row, values, n); }

}  // namespace scalar

// Bodies shared by the AVX2 and the AVX-512 kernels, over lanes L of kWidth floats. They carry
// no target of their own: they are inlined into each set's entry point, whose target lets the
// lane functions inline in turn. No call with vector arguments is left, so the warning that
// such calls would change the ABI does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename L>
[[gnu::always_inline]] inline void NormaliseTwoShortRowsWith(const uint16_t* a, const uint16_t* b,
                                                             float* out0, float* out1, int32_t n,
                                                             const float* defaults) {
  const typename L::Vec zero = L::Zero();
  const typename L::Vec one = L::Set1(1.0f);
  const typename L::Vec d0 = L::Set1(defaults[0]);
  int32_t h = 0;
  // Whole vector steps only. The last n − h hands, fewer than kWidth, go to the scalar body with
  // shifted pointers and the same defaults.
  for (; h + L::kWidth <= n; h += L::kWidth) {
    const typename L::Vec fa = L::LoadShorts(a + h);
    const typename L::Vec s = L::Add(fa, L::LoadShorts(b + h));
    // Lanes whose sum is positive get fa × 1/s; the others get defaults[0]. A NaN sum fails the
    // ordered compare.
    const typename L::Vec p = L::ProductOr(d0, L::Greater(s, zero), fa, L::Reciprocal(s));
    L::Store(out0 + h, p);
    // The second share is taken from p even in default lanes, so there it is 1 − defaults[0], as
    // in the scalar body.
    L::Store(out1 + h, L::NonNegative(L::Sub(one, p)));
  }
  scalar::NormaliseTwoShortRows(a + h, b + h, out0 + h, out1 + h, n - h, defaults);
}

template <typename L>
[[gnu::always_inline]] inline void NormaliseThreeShortRowsWith(const uint16_t* a, const uint16_t* b,
                                                               const uint16_t* c, float* out0, float* out1,
                                                               float* out2, int32_t n,
                                                               const float* defaults) {
  const typename L::Vec zero = L::Zero();
  const typename L::Vec d0 = L::Set1(defaults[0]);
  const typename L::Vec d1 = L::Set1(defaults[1]);
  const typename L::Vec d2 = L::Set1(defaults[2]);
  int32_t h = 0;
  for (; h + L::kWidth <= n; h += L::kWidth) {
    const typename L::Vec fa = L::LoadShorts(a + h);
    const typename L::Vec fb = L::LoadShorts(b + h);
    const typename L::Vec fc = L::LoadShorts(c + h);
    const typename L::Vec s = L::Add(L::Add(fa, fb), fc);
    // One reciprocal serves all three shares, as the scalar body's single division does.
    const typename L::Vec r = L::Reciprocal(s);
    const typename L::Mask valid = L::Greater(s, zero);
    L::Store(out0 + h, L::ProductOr(d0, valid, fa, r));
    L::Store(out1 + h, L::ProductOr(d1, valid, fb, r));
    L::Store(out2 + h, L::ProductOr(d2, valid, fc, r));
  }
  scalar::NormaliseThreeShortRows(a + h, b + h, c + h, out0 + h, out1 + h, out2 + h, n - h, defaults);
}
#pragma GCC diagnostic pop

namespace avx2 {

using namespace lanes_avx2;

// Eight float lanes; a mask is all ones in its true lanes.
struct Lanes8 {
  using Vec = __m256;
  using Mask = __m256;
  // Eight hands a step. AVX2 masks are whole-lane bit patterns, which blendv reads through each
  // lane's sign bit.
  static constexpr int32_t kWidth = 8;
  CORVANE_TARGET_AVX2 static Vec Zero() { return _mm256_setzero_ps(); }
  CORVANE_TARGET_AVX2 static Vec Set1(float x) { return _mm256_set1_ps(x); }
  CORVANE_TARGET_AVX2 static Vec LoadShorts(const uint16_t* p) { return LoadShortsAsFloats(p); }
  CORVANE_TARGET_AVX2 static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  CORVANE_TARGET_AVX2 static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
  // max(x, 0): +0 for -0 and NaN, as the scalar NonNegative.
  CORVANE_TARGET_AVX2 static Vec NonNegative(Vec x) { return _mm256_max_ps(x, _mm256_setzero_ps()); }
  CORVANE_TARGET_AVX2 static Vec Reciprocal(Vec s) { return lanes_avx2::Reciprocal(s); }
  CORVANE_TARGET_AVX2 static Mask Greater(Vec a, Vec b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  // x y in the valid lanes, d in the others.
  CORVANE_TARGET_AVX2 static Vec ProductOr(Vec d, Mask valid, Vec x, Vec y) {
    // The product is formed in every lane, and the blend then keeps d wherever the compare was
    // false.
    return _mm256_blendv_ps(d, _mm256_mul_ps(x, y), valid);
  }
};

// row += w x values once, or twice with the one product.
template <bool kTwice>
CORVANE_TARGET_AVX2 void Accumulate(float* row, const float* values, int32_t count, const uint8_t* mask,
                                    float w) {
  // A null values pointer leaves the row untouched, as in the scalar bodies.
  if (values == nullptr) return;
  const __m256 weight = _mm256_set1_ps(w);
  int32_t h = 0;
  for (; h + 8 <= count; h += 8) {
    const __m256 old = _mm256_loadu_ps(row + h);
    // The product is rounded before each add, since fp-contract is off, matching the scalar w ×
    // values[h].
    const __m256 x = _mm256_mul_ps(weight, _mm256_loadu_ps(values + h));
    __m256 sum = _mm256_add_ps(old, x);
    if constexpr (kTwice) sum = _mm256_add_ps(sum, x);
    // Without a mask every lane is stored. Otherwise lanes selected by UnlockedLanes take the sum
    // and the rest keep the old value.
    _mm256_storeu_ps(row + h, mask == nullptr ? sum : _mm256_blendv_ps(old, sum, UnlockedLanes(mask + h)));
  }
  (kTwice ? scalar::AccumulateWeightedRowTwice : scalar::AccumulateWeightedRow)(
      row + h, values + h, count - h, mask == nullptr ? nullptr : mask + h, w);
}

CORVANE_TARGET_AVX2 void AccumulateWeightedRow(float* row, const float* values, int32_t count,
                                               const uint8_t* mask, float w) {
  Accumulate<false>(row, values, count, mask, w);
}

CORVANE_TARGET_AVX2 void AccumulateWeightedRowTwice(float* row, const float* values, int32_t count,
                                                    const uint8_t* mask, float w) {
  Accumulate<true>(row, values, count, mask, w);
}

CORVANE_TARGET_AVX2 void NormaliseTwoRows(const float* a, const float* b, float* out0, float* out1, int32_t n,
                                          const float* defaults) {
  // The defaults are broadcast once for all steps. FloatRowShares fills one share vector per row.
  const __m256 d[2] = {_mm256_set1_ps(defaults[0]), _mm256_set1_ps(defaults[1])};
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 rows[2] = {_mm256_loadu_ps(a + h), _mm256_loadu_ps(b + h)};
    __m256 shares[2];
    FloatRowShares<2>(rows, shares, 2, d);
    _mm256_storeu_ps(out0 + h, shares[0]);
    _mm256_storeu_ps(out1 + h, shares[1]);
  }
  // Up to seven remaining hands go through the scalar body with the original defaults.
  scalar::NormaliseTwoRows(a + h, b + h, out0 + h, out1 + h, n - h, defaults);
}

CORVANE_TARGET_AVX2 void NormaliseThreeRows(const float* a, const float* b, const float* c, float* out0,
                                            float* out1, float* out2, int32_t n, const float* defaults) {
  const __m256 d[3] = {_mm256_set1_ps(defaults[0]), _mm256_set1_ps(defaults[1]), _mm256_set1_ps(defaults[2])};
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 rows[3] = {_mm256_loadu_ps(a + h), _mm256_loadu_ps(b + h), _mm256_loadu_ps(c + h)};
    __m256 shares[3];
    FloatRowShares<3>(rows, shares, 3, d);
    _mm256_storeu_ps(out0 + h, shares[0]);
    _mm256_storeu_ps(out1 + h, shares[1]);
    _mm256_storeu_ps(out2 + h, shares[2]);
  }
  scalar::NormaliseThreeRows(a + h, b + h, c + h, out0 + h, out1 + h, out2 + h, n - h, defaults);
}

CORVANE_TARGET_AVX2 void ComputeRiverStorageShares(float* out, const float* row, int32_t n, const float* sum,
                                                   float d) {
  // Hands whose sum is below FLT_MIN, or NaN, get d, because the ordered GE compare is false for
  // them.
  const __m256 minNormal = _mm256_set1_ps(FLT_MIN);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 fallback = _mm256_set1_ps(d);
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 s = _mm256_loadu_ps(sum + h);
    // The share is the row times Reciprocal(s), capped at 1, where the scalar tail divides
    // exactly.
    const __m256 share = _mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(row + h), Reciprocal(s)), one);
    _mm256_storeu_ps(out + h, _mm256_blendv_ps(fallback, share, _mm256_cmp_ps(s, minNormal, _CMP_GE_OQ)));
  }
  // One four-lane step follows the eight-lane loop, so at most three hands reach scalar division.
  // For example, n = 15 splits into 8, 4 and 3.
  if (h + 4 <= n) {
    const __m128 s = _mm_loadu_ps(sum + h);
    const __m128 share = _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(row + h), Reciprocal(s)), _mm_set1_ps(1.0f));
    _mm_storeu_ps(out + h, _mm_blendv_ps(_mm_set1_ps(d), share, _mm_cmpge_ps(s, _mm_set1_ps(FLT_MIN))));
    h += 4;
  }
  scalar::ComputeRiverStorageShares(out + h, row + h, n - h, sum + h, d);
}

// The steps of ComputeRiverStorageShares (eight hands, then four, then exact division), with
// the sum and its reciprocal formed once for all actions.
CORVANE_TARGET_AVX2 void NormaliseRows(const float* const* rows, float* const* out, int32_t actions,
                                       int32_t n, const float* defaults) {
  const __m256 minNormal = _mm256_set1_ps(FLT_MIN);
  const __m256 one = _mm256_set1_ps(1.0f);
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    __m256 s = _mm256_setzero_ps();
    // Rows are added in action order from zero, the same order the scalar tail uses for its sum.
    for (int32_t a = 0; a < actions; ++a) s = _mm256_add_ps(s, _mm256_loadu_ps(rows[a] + h));
    const __m256 r = Reciprocal(s);
    // The mask and reciprocal are built once per step and reused for every action.
    const __m256 valid = _mm256_cmp_ps(s, minNormal, _CMP_GE_OQ);
    for (int32_t a = 0; a < actions; ++a) {
      const __m256 share = _mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(rows[a] + h), r), one);
      _mm256_storeu_ps(out[a] + h, _mm256_blendv_ps(_mm256_set1_ps(defaults[a]), share, valid));
    }
  }
  if (h + 4 <= n) {
    __m128 s = _mm_setzero_ps();
    for (int32_t a = 0; a < actions; ++a) s = _mm_add_ps(s, _mm_loadu_ps(rows[a] + h));
    const __m128 r = Reciprocal(s);
    const __m128 valid = _mm_cmpge_ps(s, _mm_set1_ps(FLT_MIN));
    for (int32_t a = 0; a < actions; ++a) {
      const __m128 share = _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(rows[a] + h), r), _mm_set1_ps(1.0f));
      _mm_storeu_ps(out[a] + h, _mm_blendv_ps(_mm_set1_ps(defaults[a]), share, valid));
    }
    h += 4;
  }
  // The remaining hands, at most three, are divided exactly by the scalar tail.
  scalar::NormaliseRowsFrom(rows, out, actions, h, n, defaults);
}

CORVANE_TARGET_AVX2 void NormaliseTwoShortRows(const uint16_t* a, const uint16_t* b, float* out0, float* out1,
                                               int32_t n, const float* defaults) {
  NormaliseTwoShortRowsWith<Lanes8>(a, b, out0, out1, n, defaults);
}

CORVANE_TARGET_AVX2 void NormaliseThreeShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                 float* out0, float* out1, float* out2, int32_t n,
                                                 const float* defaults) {
  NormaliseThreeShortRowsWith<Lanes8>(a, b, c, out0, out1, out2, n, defaults);
}

CORVANE_TARGET_AVX2 void AddShortRow(int32_t* sum, const uint16_t* row, int32_t n) {
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    __m256i* target = reinterpret_cast<__m256i*>(sum + h);
    // LoadShorts gives eight 32-bit lanes from eight entries, so this is a 32-bit add into the int
    // sums.
    _mm256_storeu_si256(target, _mm256_add_epi32(_mm256_loadu_si256(target), LoadShorts(row + h)));
  }
  scalar::AddShortRow(sum + h, row + h, n - h);
}

CORVANE_TARGET_AVX2 void ComputeShortRowShares(const uint16_t* row, const int32_t* sum, float* out, int32_t n,
                                               float d) {
  const __m256 fallback = _mm256_set1_ps(d);
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + h));
    // The int sums are converted to float before the reciprocal, while the scalar tail divides by
    // the float of each sum.
    const __m256 share = _mm256_mul_ps(LoadShortsAsFloats(row + h), Reciprocal(_mm256_cvtepi32_ps(s)));
    // A signed compare, so zero and negative sums take the fallback d.
    const __m256 valid = _mm256_castsi256_ps(_mm256_cmpgt_epi32(s, _mm256_setzero_si256()));
    _mm256_storeu_ps(out + h, _mm256_blendv_ps(fallback, share, valid));
  }
  scalar::ComputeShortRowShares(row + h, sum + h, out + h, n - h, d);
}

// Low 16 bits of sixteen 32-bit lanes, in order.
CORVANE_TARGET_AVX2 inline __m256i PackLowShorts(__m256i lo, __m256i hi) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  // Masking each lane to 16 bits first keeps the unsigned-saturating pack from clamping, so the
  // low bits are kept as in the scalar cast.
  const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(lo, low16), _mm256_and_si256(hi, low16));
  // The pack interleaves per 128-bit half as lo0–3, hi0–3, lo4–7, hi4–7. Selecting 64-bit quarters
  // 0, 2, 1, 3 puts them back in order.
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

CORVANE_TARGET_AVX2 void QuantiseRow(uint16_t* row, const float* values, int32_t n, float scale) {
  const __m256 factor = _mm256_set1_ps(scale);
  int32_t h = 0;
  for (; h + 16 <= n; h += 16) {
    // An out-of-range or NaN product converts to 0x80000000, whose low 16 bits are 0, the same as
    // the scalar tail.
    const __m256i lo = _mm256_cvttps_epi32(_mm256_mul_ps(factor, _mm256_loadu_ps(values + h)));
    const __m256i hi = _mm256_cvttps_epi32(_mm256_mul_ps(factor, _mm256_loadu_ps(values + h + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + h), PackLowShorts(lo, hi));
  }
  scalar::QuantiseRow(row + h, values + h, n - h, scale);
}

CORVANE_TARGET_AVX2 void AccumulateExponentRow(uint16_t* row, const float* values, int32_t count,
                                               uint8_t* exponent, int32_t limit, float w) {
  if (values == nullptr) return;
  assert(count <= kMaxRowHands && "an exponent row is one block of at most 1326 hands");
  const float scaled = std::ldexp(w, -static_cast<int>(*exponent));
  const __m256 weight = _mm256_set1_ps(scaled);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 cap = _mm256_set1_ps(kMaxExponentIncrement);
  uint32_t sums[kMaxRowHands];
  __m256i largestLanes = _mm256_setzero_si256();
  int32_t h = 0;
  for (; h + 8 <= count; h += 8) {
    __m256 f = _mm256_add_ps(half, _mm256_mul_ps(weight, _mm256_loadu_ps(values + h)));
    // max before min turns NaN into 0 as in ExponentIncrement, because maxps returns its second
    // operand when either one is NaN.
    f = _mm256_min_ps(_mm256_max_ps(f, zero), cap);
    const __m256i v = _mm256_add_epi32(LoadShorts(row + h), _mm256_cvttps_epi32(f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + h), v);
    // An unsigned max, matching the uint32 comparison of the scalar tail.
    largestLanes = _mm256_max_epu32(largestLanes, v);
  }
  // Fold the two halves, then swap 64-bit pairs and then adjacent lanes. Every lane then holds the
  // maximum, and lane 0 is read.
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(largestLanes), _mm256_extracti128_si256(largestLanes, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  uint32_t largest = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
  // The tail adds to the same sums buffer and the same largest, so one halvings count covers the
  // whole row.
  for (; h < count; ++h) {
    sums[h] = row[h] + ExponentIncrement(scaled, values[h]);
    largest = sums[h] > largest ? sums[h] : largest;
  }

  const int halvings = HalvingsFor(largest, limit, exponent);
  // The shift count sits in the low bits of an xmm register, so every lane is shifted by the same
  // amount.
  const __m128i shift = _mm_cvtsi32_si128(halvings);
  h = 0;
  for (; h + 16 <= count; h += 16) {
    const __m256i lo =
        _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + h)), shift);
    const __m256i hi =
        _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + h + 8)), shift);
    // Only the low 16 bits of each halved sum are kept. When limit is at most 65535 every halved
    // sum fits, so nothing is lost.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + h), PackLowShorts(lo, hi));
  }
  scalar::StoreHalved(row + h, sums + h, count - h, halvings);
}

CORVANE_TARGET_AVX2 void AddShiftedShortRow(double* sum, const uint16_t* row, int32_t e, int32_t n) {
  // Same factor as the scalar body; only e's low five bits count.
  const __m256d factor = _mm256_set1_pd(std::ldexp(1.0, e & 31));
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256i entries = LoadShorts(row + h);
    // The low and high four 32-bit lanes are widened to double separately, since each double
    // vector holds four.
    const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(entries));
    const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(entries, 1));
    _mm256_storeu_pd(sum + h, _mm256_add_pd(_mm256_loadu_pd(sum + h), _mm256_mul_pd(lo, factor)));
    _mm256_storeu_pd(sum + h + 4, _mm256_add_pd(_mm256_loadu_pd(sum + h + 4), _mm256_mul_pd(hi, factor)));
  }
  scalar::AddShiftedShortRow(sum + h, row + h, e, n - h);
}

CORVANE_TARGET_AVX2 void ComputeShiftedShortRowShares(const uint16_t* row, int32_t e, const double* sum,
                                                      float* out, int32_t n, float d) {
  const __m256 factor = _mm256_set1_ps(std::ldexp(1.0f, e & 31));
  const __m256 fallback = _mm256_set1_ps(d);
  const __m256 zero = _mm256_setzero_ps();
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    // Two groups of four doubles are narrowed to float; _mm256_set_m128 takes the upper half
    // first, so hands h..h+3 land in the low lanes.
    const __m256 s = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(sum + h + 4)),
                                     _mm256_cvtpd_ps(_mm256_loadu_pd(sum + h)));
    const __m256 entries = _mm256_mul_ps(LoadShortsAsFloats(row + h), factor);
    const __m256 share = _mm256_mul_ps(entries, Reciprocal(s));
    // The ordered greater-than sends zero, negative and NaN sums to the fallback d.
    _mm256_storeu_ps(out + h, _mm256_blendv_ps(fallback, share, _mm256_cmp_ps(s, zero, _CMP_GT_OQ)));
  }
  scalar::ComputeShiftedShortRowShares(row + h, e, sum + h, out + h, n - h, d);
}

CORVANE_TARGET_AVX2 void AccumulateShortRowRounded(uint16_t* row, const float* values, int32_t count,
                                                   const uint8_t* mask, float w) {
  if (values == nullptr) return;
  const __m256 weight = _mm256_set1_ps(w);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 cap = _mm256_set1_ps(65535.0f);
  int32_t h = 0;
  for (; h + 8 <= count; h += 8) {
    const __m256i old = LoadShorts(row + h);
    __m256 s = _mm256_add_ps(
        _mm256_add_ps(_mm256_cvtepi32_ps(old), _mm256_mul_ps(weight, _mm256_loadu_ps(values + h))), half);
    s = _mm256_min_ps(_mm256_max_ps(s, zero), cap);
    __m256i v = _mm256_cvttps_epi32(s);
    if (mask != nullptr) {
      // The blend works on float bit patterns only, so integer lanes pass through unchanged.
      v = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(old), _mm256_castsi256_ps(v), UnlockedLanes(mask + h)));
    }
    // Held values lie in 0..65535, so the saturating pack keeps them exactly and in order within
    // the 128-bit result.
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + h), packed);
  }
  scalar::AccumulateShortRowRounded(row + h, values + h, count - h, mask == nullptr ? nullptr : mask + h, w);
}

// Four lanes of old + increment + 0.5 in double, held to [0, cap] and truncated.
CORVANE_TARGET_AVX2 inline __m128i RoundedIntSum(__m128i old, __m128 increment, __m256d cap) {
  // The int32 entries and the rounded float increment widen to double without loss, matching the
  // scalar body's double sum.
  __m256d s =
      _mm256_add_pd(_mm256_add_pd(_mm256_cvtepi32_pd(old), _mm256_cvtps_pd(increment)), _mm256_set1_pd(0.5));
  s = _mm256_min_pd(_mm256_max_pd(s, _mm256_setzero_pd()), cap);
  return _mm256_cvttpd_epi32(s);
}

CORVANE_TARGET_AVX2 void AccumulateIntRowRounded(int32_t* row, const float* values, int32_t count,
                                                 const uint8_t* mask, float w, int32_t limit) {
  if (values == nullptr) return;
  const __m256 weight = _mm256_set1_ps(w);
  // Same cap rule as the scalar body: a non-positive limit gives 0.
  const __m256d cap = _mm256_set1_pd(limit > 0 ? limit : 0);
  int32_t h = 0;
  for (; h + 8 <= count; h += 8) {
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + h));
    const __m256 increment = _mm256_mul_ps(weight, _mm256_loadu_ps(values + h));
    const __m128i lo = RoundedIntSum(_mm256_castsi256_si128(old), _mm256_castps256_ps128(increment), cap);
    const __m128i hi =
        RoundedIntSum(_mm256_extracti128_si256(old, 1), _mm256_extractf128_ps(increment, 1), cap);
    // _mm256_set_m128i takes the high half first, so lo fills lanes 0–3.
    __m256i v = _mm256_set_m128i(hi, lo);
    if (mask != nullptr) {
      v = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(old), _mm256_castsi256_ps(v), UnlockedLanes(mask + h)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + h), v);
  }
  scalar::AccumulateIntRowRounded(row + h, values + h, count - h, mask == nullptr ? nullptr : mask + h, w,
                                  limit);
}

CORVANE_TARGET_AVX2 void AddIntRow(double* sum, const int32_t* row, int32_t n) {
  int32_t h = 0;
  // Four ints a step, the number one double vector holds.
  for (; h + 4 <= n; h += 4) {
    const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + h)));
    _mm256_storeu_pd(sum + h, _mm256_add_pd(_mm256_loadu_pd(sum + h), v));
  }
  scalar::AddIntRow(sum + h, row + h, n - h);
}

CORVANE_TARGET_AVX2 void ComputeIntRowShares(const int32_t* row, const double* sum, float* out, int32_t n,
                                             float d) {
  const __m256 fallback = _mm256_set1_ps(d);
  const __m256 zero = _mm256_setzero_ps();
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    // The sum is narrowed to float before the reciprocal, as in ComputeShiftedShortRowShares.
    const __m256 s = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(sum + h + 4)),
                                     _mm256_cvtpd_ps(_mm256_loadu_pd(sum + h)));
    const __m256 entries = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + h)));
    const __m256 share = _mm256_mul_ps(entries, Reciprocal(s));
    _mm256_storeu_ps(out + h, _mm256_blendv_ps(fallback, share, _mm256_cmp_ps(s, zero, _CMP_GT_OQ)));
  }
  scalar::ComputeIntRowShares(row + h, sum + h, out + h, n - h, d);
}

CORVANE_TARGET_AVX2 void NormaliseFourShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                const uint16_t* e, float* out0, float* out1, float* out2,
                                                float* out3, int32_t n, const float* defaults) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 d0 = _mm256_set1_ps(defaults[0]);
  const __m256 d1 = _mm256_set1_ps(defaults[1]);
  const __m256 d2 = _mm256_set1_ps(defaults[2]);
  const __m256 d3 = _mm256_set1_ps(defaults[3]);
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 fa = LoadShortsAsFloats(a + h);
    const __m256 fb = LoadShortsAsFloats(b + h);
    const __m256 fc = LoadShortsAsFloats(c + h);
    const __m256 fe = LoadShortsAsFloats(e + h);
    // Entries are converted before adding, in a, b, c, e order. For whole-number entries this
    // matches the scalar body's exact int sum.
    const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(fa, fb), fc), fe);
    const __m256 r = Reciprocal(s);
    const __m256 valid = _mm256_cmp_ps(s, zero, _CMP_GT_OQ);
    _mm256_storeu_ps(out0 + h, _mm256_blendv_ps(d0, _mm256_mul_ps(fa, r), valid));
    _mm256_storeu_ps(out1 + h, _mm256_blendv_ps(d1, _mm256_mul_ps(fb, r), valid));
    _mm256_storeu_ps(out2 + h, _mm256_blendv_ps(d2, _mm256_mul_ps(fc, r), valid));
    _mm256_storeu_ps(out3 + h, _mm256_blendv_ps(d3, _mm256_mul_ps(fe, r), valid));
  }
  scalar::NormaliseFourShortRows(a + h, b + h, c + h, e + h, out0 + h, out1 + h, out2 + h, out3 + h, n - h,
                                 defaults);
}

CORVANE_TARGET_AVX2 void QuantiseIntRow(int32_t* row, const float* values, int32_t n, float scale) {
  const __m256 factor = _mm256_set1_ps(scale);
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    // Like the scalar body, out-of-range and NaN products store INT32_MIN.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + h),
                        _mm256_cvttps_epi32(_mm256_mul_ps(factor, _mm256_loadu_ps(values + h))));
  }
  scalar::QuantiseIntRow(row + h, values + h, n - h, scale);
}

// The vector steps of the 24-bit kernels touch bytes 3h .. 3h + 27 of a step of eight entries
// from h, so they run while ten entries remain and the scalar tail does the rest.
constexpr int32_t kEntriesFor24BitStep = 10;

// Eight 32-bit lanes stored as eight 24-bit entries; bytes 24..27 after `out` get junk that the
// next step or the tail overwrites.
CORVANE_TARGET_AVX2 inline void Store24Lanes(uint8_t* out, __m256i v) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(v, pick);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  // This second 16-byte store, at out + 12, covers bytes 12..15 of the first store, so the entries
  // join with no gap and bytes 24..27 are left over.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
}

CORVANE_TARGET_AVX2 void Pack24(uint8_t* row, const int32_t* values, int32_t n) {
  int32_t h = 0;
  // Eight entries a step while at least ten remain. For example, n = 17 runs one step at h = 0 and
  // leaves nine entries for the scalar tail.
  for (; h + kEntriesFor24BitStep <= n; h += 8) {
    Store24Lanes(row + 3 * h, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + h)));
  }
  scalar::Pack24(row + 3 * h, values + h, n - h);
}

CORVANE_TARGET_AVX2 void Unpack24(int32_t* out, const uint8_t* row, int32_t n) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int32_t h = 0;
  for (; h + kEntriesFor24BitStep <= n; h += 8) {
    // The loads read bytes 3h..3h + 27. At h = n − 10 the last byte read is 3n − 3, inside the
    // row's 3n bytes.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * h));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * h + 12));
    // Each entry lands in its own 32-bit lane with the top byte zero, as in the scalar Unpack24.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + h),
                        _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread));
  }
  scalar::Unpack24(out + h, row + 3 * h, n - h);
}

CORVANE_TARGET_AVX2 void WidenShortRowTo24(uint8_t* row, const uint16_t* values, int32_t n) {
  int32_t h = 0;
  // LoadShorts widens eight entries to 32-bit lanes. Their top two bytes are zero, so the 24-bit
  // store keeps every value.
  for (; h + kEntriesFor24BitStep <= n; h += 8) Store24Lanes(row + 3 * h, LoadShorts(values + h));
  scalar::WidenShortRowTo24(row + 3 * h, values + h, n - h);
}

}  // namespace avx2

// GCC 12 warns about the undefined source operand inside its own AVX-512 conversion intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512 {

using namespace lanes_avx512;

// Sixteen float lanes; a mask is one bit a lane.
struct Lanes16 {
  using Vec = __m512;
  using Mask = __mmask16;
  // Sixteen hands a step. Masks are one bit per lane, used directly by the masked multiply.
  static constexpr int32_t kWidth = 16;
  CORVANE_TARGET_AVX512 static Vec Zero() { return _mm512_setzero_ps(); }
  CORVANE_TARGET_AVX512 static Vec Set1(float x) { return _mm512_set1_ps(x); }
  CORVANE_TARGET_AVX512 static Vec LoadShorts(const uint16_t* p) { return LoadShortsAsFloats(p); }
  CORVANE_TARGET_AVX512 static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  CORVANE_TARGET_AVX512 static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  CORVANE_TARGET_AVX512 static Vec Sub(Vec a, Vec b) { return _mm512_sub_ps(a, b); }
  CORVANE_TARGET_AVX512 static Vec NonNegative(Vec x) { return _mm512_max_ps(x, _mm512_setzero_ps()); }
  CORVANE_TARGET_AVX512 static Vec Reciprocal(Vec s) { return lanes_avx512::Reciprocal(s); }
  CORVANE_TARGET_AVX512 static Mask Greater(Vec a, Vec b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  CORVANE_TARGET_AVX512 static Vec ProductOr(Vec d, Mask valid, Vec x, Vec y) {
    // Lanes whose mask bit is set get x × y and the others keep d, the same choice the AVX2 blend
    // makes.
    return _mm512_mask_mul_ps(d, valid, x, y);
  }
};

CORVANE_TARGET_AVX512 void NormaliseTwoShortRows(const uint16_t* a, const uint16_t* b, float* out0,
                                                 float* out1, int32_t n, const float* defaults) {
  NormaliseTwoShortRowsWith<Lanes16>(a, b, out0, out1, n, defaults);
}

CORVANE_TARGET_AVX512 void NormaliseThreeShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                   float* out0, float* out1, float* out2, int32_t n,
                                                   const float* defaults) {
  NormaliseThreeShortRowsWith<Lanes16>(a, b, c, out0, out1, out2, n, defaults);
}

}  // namespace avx512
#pragma GCC diagnostic pop

// Aggregate initialisation is positional, so all three tables must list the kernels in the order
// of RowKernelSet's fields.
constexpr RowKernelSet kScalarKernels = {
    scalar::AccumulateWeightedRow,
    scalar::NormaliseTwoRows,
    scalar::NormaliseThreeRows,
    scalar::ComputeRiverStorageShares,
    scalar::NormaliseRows,
    scalar::NormaliseTwoShortRows,
    scalar::NormaliseThreeShortRows,
    scalar::AddShortRow,
    scalar::ComputeShortRowShares,
    scalar::QuantiseRow,
    scalar::AccumulateExponentRow,
    scalar::AddShiftedShortRow,
    scalar::ComputeShiftedShortRowShares,
    scalar::AccumulateShortRowRounded,
    scalar::AccumulateIntRowRounded,
    scalar::AddIntRow,
    scalar::ComputeIntRowShares,
    scalar::NormaliseFourShortRows,
    scalar::QuantiseIntRow,
    scalar::Pack24,
    scalar::Unpack24,
    scalar::WidenShortRowTo24,
    scalar::AccumulateWeightedRowTwice,
};

constexpr RowKernelSet kAvx2Kernels = {
    avx2::AccumulateWeightedRow,
    avx2::NormaliseTwoRows,
    avx2::NormaliseThreeRows,
    avx2::ComputeRiverStorageShares,
    avx2::NormaliseRows,
    avx2::NormaliseTwoShortRows,
    avx2::NormaliseThreeShortRows,
    avx2::AddShortRow,
    avx2::ComputeShortRowShares,
    avx2::QuantiseRow,
    avx2::AccumulateExponentRow,
    avx2::AddShiftedShortRow,
    avx2::ComputeShiftedShortRowShares,
    avx2::AccumulateShortRowRounded,
    avx2::AccumulateIntRowRounded,
    avx2::AddIntRow,
    avx2::ComputeIntRowShares,
    avx2::NormaliseFourShortRows,
    avx2::QuantiseIntRow,
    avx2::Pack24,
    avx2::Unpack24,
    avx2::WidenShortRowTo24,
    avx2::AccumulateWeightedRowTwice,
};

// A compile-time copy of the AVX2 table with only the two 16-bit normalisers swapped for their
// AVX-512 bodies.
constexpr RowKernelSet MakeAvx512Kernels() {
  RowKernelSet set = kAvx2Kernels;
  set.normaliseTwoShortRows = avx512::NormaliseTwoShortRows;
  set.normaliseThreeShortRows = avx512::NormaliseThreeShortRows;
  return set;
}

constexpr RowKernelSet kAvx512Kernels = MakeAvx512Kernels();

// Checked on every call, with AVX-512 first, then AVX2, then the scalar table.
const RowKernelSet& ActiveKernels() {
  if (UseAvx512Kernels()) return kAvx512Kernels;
  return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels;
}

}  // namespace

// Picks a table by name whatever the processor supports. A value that matches no case falls
// through to the scalar table.
const RowKernelSet& RowKernelsFor(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kAvx2:
      return kAvx2Kernels;
    case KernelIsa::kAvx512:
      return kAvx512Kernels;
    case KernelIsa::kScalar:
      break;
  }
  return kScalarKernels;
}

void AccumulateWeightedRow(float* row, const float* values, int32_t count, const uint8_t* mask, float w) {
  // Each forwarder passes its arguments unchanged to the same kernel in the table chosen for this
  // call.
  ActiveKernels().accumulateWeightedRow(row, values, count, mask, w);
}

void AccumulateWeightedRowTwice(float* row, const float* values, int32_t count, const uint8_t* mask,
                                float w) {
  ActiveKernels().accumulateWeightedRowTwice(row, values, count, mask, w);
}

void NormaliseTwoRows(const float* a, const float* b, float* out0, float* out1, int32_t n,
                      const float* defaults) {
  ActiveKernels().normaliseTwoRows(a, b, out0, out1, n, defaults);
}

void NormaliseThreeRows(const float* a, const float* b, const float* c, float* out0, float* out1, float* out2,
                        int32_t n, const float* defaults) {
  ActiveKernels().normaliseThreeRows(a, b, c, out0, out1, out2, n, defaults);
}

void ComputeRiverStorageShares(float* out, const float* row, int32_t n, const float* sum, float d) {
  ActiveKernels().computeRiverStorageShares(out, row, n, sum, d);
}

void NormaliseRows(const float* const* rows, float* const* out, int32_t actions, int32_t n,
                   const float* defaults) {
  ActiveKernels().normaliseRows(rows, out, actions, n, defaults);
}

void NormaliseTwoShortRows(const uint16_t* a, const uint16_t* b, float* out0, float* out1, int32_t n,
                           const float* defaults) {
  ActiveKernels().normaliseTwoShortRows(a, b, out0, out1, n, defaults);
}

void NormaliseThreeShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, float* out0,
                             float* out1, float* out2, int32_t n, const float* defaults) {
  ActiveKernels().normaliseThreeShortRows(a, b, c, out0, out1, out2, n, defaults);
}

void AddShortRow(int32_t* sum, const uint16_t* row, int32_t n) { ActiveKernels().addShortRow(sum, row, n); }

void ComputeShortRowShares(const uint16_t* row, const int32_t* sum, float* out, int32_t n, float d) {
  ActiveKernels().computeShortRowShares(row, sum, out, n, d);
}

void QuantiseRow(uint16_t* row, const float* values, int32_t n, float scale) {
  ActiveKernels().quantiseRow(row, values, n, scale);
}

void AccumulateExponentRow(uint16_t* row, const float* values, int32_t count, uint8_t* exponent,
                           int32_t limit, float w) {
  ActiveKernels().accumulateExponentRow(row, values, count, exponent, limit, w);
}

void AddShiftedShortRow(double* sum, const uint16_t* row, int32_t e, int32_t n) {
  ActiveKernels().addShiftedShortRow(sum, row, e, n);
}

void ComputeShiftedShortRowShares(const uint16_t* row, int32_t e, const double* sum, float* out, int32_t n,
                                  float d) {
  ActiveKernels().computeShiftedShortRowShares(row, e, sum, out, n, d);
}

void AccumulateShortRowRounded(uint16_t* row, const float* values, int32_t count, const uint8_t* mask,
                               float w) {
  ActiveKernels().accumulateShortRowRounded(row, values, count, mask, w);
}

void AccumulateIntRowRounded(int32_t* row, const float* values, int32_t count, const uint8_t* mask, float w,
                             int32_t limit) {
  ActiveKernels().accumulateIntRowRounded(row, values, count, mask, w, limit);
}

void AddIntRow(double* sum, const int32_t* row, int32_t n) { ActiveKernels().addIntRow(sum, row, n); }

void ComputeIntRowShares(const int32_t* row, const double* sum, float* out, int32_t n, float d) {
  ActiveKernels().computeIntRowShares(row, sum, out, n, d);
}

void NormaliseFourShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* e,
                            float* out0, float* out1, float* out2, float* out3, int32_t n,
                            const float* defaults) {
  ActiveKernels().normaliseFourShortRows(a, b, c, e, out0, out1, out2, out3, n, defaults);
}

void QuantiseIntRow(int32_t* row, const float* values, int32_t n, float scale) {
  ActiveKernels().quantiseIntRow(row, values, n, scale);
}

void Pack24(uint8_t* row, const int32_t* values, int32_t n) { ActiveKernels().pack24(row, values, n); }

void Unpack24(int32_t* out, const uint8_t* row, int32_t n) { ActiveKernels().unpack24(out, row, n); }

void WidenShortRowTo24(uint8_t* row, const uint16_t* values, int32_t n) {
  ActiveKernels().widenShortRowTo24(row, values, n);
}

void NormaliseFloatRows(const RowKernelSet& set, const float* const* rows, float* const* out, int32_t actions,
                        int32_t n, const float* defaults) {
  // No hands means no kernel runs and the outputs stay as they were.
  if (n <= 0) return;
  // Two and three actions use their dedicated normalisers. Every other count, including one, uses
  // the general NormaliseRows.
  if (actions == 2) {
    set.normaliseTwoRows(rows[0], rows[1], out[0], out[1], n, defaults);
  } else if (actions == 3) {
    set.normaliseThreeRows(rows[0], rows[1], rows[2], out[0], out[1], out[2], n, defaults);
  } else {
    set.normaliseRows(rows, out, actions, n, defaults);
  }
}

void NormaliseFloatRows(const float* const* rows, float* const* out, int32_t actions, int32_t n,
                        const float* defaults) {
  // Same dispatch over the table ActiveKernels chooses for this call.
  NormaliseFloatRows(ActiveKernels(), rows, out, actions, n, defaults);
}
