/*
 * Turns a row into zigzag residuals of its steps, and of its steps against a reference row's
 * steps, and rebuilds rows from such residuals. Each direction has a scalar body and an AVX2 body,
 * and the 16-bit forward transform also has an AVX-512 body. The public entry points pick a body
 * at run time from cached processor checks. Every forward body uses DeltaHead for entry 0 and
 * DeltaTail for what is left after its last full vector, so all of them give the same residuals
 * and flag.
 */
#include "codecs/row_transform.h"

#include <immintrin.h>

#include "shell/cpu_probe.h"
#include "shell/settings.h"

// These attributes let single functions use AVX2 or AVX-512 intrinsics without building the whole
// file for them; the dispatchers below must check the processor before calling such a function.
#define CODEC_TARGET_AVX2 __attribute__((target("avx2")))
#define CODEC_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

namespace {

// The int32 value is reinterpreted as unsigned so steps wrap modulo 2^32 with no signed overflow;
// the uint16 overload zero-extends.
inline uint32_t Widen(int32_t v) { return static_cast<uint32_t>(v); }
inline uint32_t Widen(uint16_t v) { return v; }

// Entries [start, count) of the transform, one value at a time; returns the non-zero
// counts through the two accumulators.
template <typename T>
void DeltaTail(uint32_t* reference_residuals, uint32_t* row_residuals, const T* row, const T* reference,
               int start, int count, int* nonzero_reference, int* nonzero_row) {
  for (int i = start; i < count; ++i) {
    // Example: row values 5 then 3 give step 0xFFFFFFFE (-2), which Zigzag turns into 3.
    const uint32_t step = Widen(row[i]) - Widen(row[i - 1]);
    row_residuals[i] = Zigzag(step);
    *nonzero_row += step != 0;
    if (reference != nullptr) {
      // The row's step minus the reference's step; if both rows rise by 2 here, delta is 0 and
      // does not raise the reference count.
      const uint32_t delta = step - (Widen(reference[i]) - Widen(reference[i - 1]));
      reference_residuals[i] = Zigzag(delta);
      *nonzero_reference += delta != 0;
    }
  }
}

// Entry 0 of the transform, common to every body.
template <typename T>
void DeltaHead(uint32_t* reference_residuals, uint32_t* row_residuals, const T* row, const T* reference,
               int* nonzero_reference, int* nonzero_row) {
  // Entry 0 has no predecessor, so it is taken against reference[0] (or 0 with no reference); both
  // residual arrays and both counters start from this same value.
  const uint32_t first = Widen(row[0]) - (reference != nullptr ? Widen(reference[0]) : 0u);
  row_residuals[0] = Zigzag(first);
  if (reference != nullptr) reference_residuals[0] = row_residuals[0];
  *nonzero_row = *nonzero_reference = first != 0;
}

template <typename T>
bool DeltaScalar(uint32_t* reference_residuals, uint32_t* row_residuals, const T* row, const T* reference,
                 int count) {
  // An empty or negative count writes nothing and reports no reference flag.
  if (count <= 0) return false;
  int nonzero_reference, nonzero_row;
  DeltaHead(reference_residuals, row_residuals, row, reference, &nonzero_reference, &nonzero_row);
  DeltaTail(reference_residuals, row_residuals, row, reference, 1, count, &nonzero_reference, &nonzero_row);
  // A tie keeps the row residuals: 3 non-zero reference entries against 3 non-zero row entries
  // returns false.
  return reference != nullptr && nonzero_reference < nonzero_row;
}

// Eight unaligned 32-bit lanes; the uint16 overload zero-extends eight values, matching Widen.
CODEC_TARGET_AVX2 inline __m256i Load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CODEC_TARGET_AVX2 inline __m256i Load8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The vector form of Zigzag: a left shift by one, XORed with the sign spread over all 32 bits by
// the arithmetic shift.
CODEC_TARGET_AVX2 inline __m256i Zigzag8(__m256i d) {
  return _mm256_xor_si256(_mm256_slli_epi32(d, 1), _mm256_srai_epi32(d, 31));
}
// The compare sets every bit of a lane that is zero; movemask takes one sign bit per lane, so 8
// minus its popcount counts the non-zero lanes.
CODEC_TARGET_AVX2 inline int Nonzero8(__m256i d) {
  const __m256i zero = _mm256_cmpeq_epi32(d, _mm256_setzero_si256());
  return 8 - __builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(zero)));
}

template <typename T>
CODEC_TARGET_AVX2 bool DeltaAvx2(uint32_t* reference_residuals, uint32_t* row_residuals, const T* row,
                                 const T* reference, int count) {
  if (count <= 0) return false;
  int nonzero_reference, nonzero_row;
  DeltaHead(reference_residuals, row_residuals, row, reference, &nonzero_reference, &nonzero_row);
  // Starts at 1 because DeltaHead did entry 0; each block also reads the entry before it, which is
  // why entry 0 must exist.
  int i = 1;
  // Only full blocks of eight are done here; for count 20 the blocks at 1 and 9 cover entries
  // 1..16 and DeltaTail does 17..19.
  for (; i + 8 <= count; i += 8) {
    const __m256i step = _mm256_sub_epi32(Load8(row + i), Load8(row + i - 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_residuals + i), Zigzag8(step));
    nonzero_row += Nonzero8(step);
    if (reference != nullptr) {
      const __m256i delta =
          _mm256_sub_epi32(step, _mm256_sub_epi32(Load8(reference + i), Load8(reference + i - 1)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(reference_residuals + i), Zigzag8(delta));
      nonzero_reference += Nonzero8(delta);
    }
  }
  DeltaTail(reference_residuals, row_residuals, row, reference, i, count, &nonzero_reference, &nonzero_row);
  return reference != nullptr && nonzero_reference < nonzero_row;
}

// GCC 12 reports its own placeholder operand inside the AVX-512 intrinsics as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
CODEC_TARGET_AVX512 inline __m512i Load16(const uint16_t* p) {
  // Sixteen 16-bit values, zero-extended to 32-bit lanes.
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
CODEC_TARGET_AVX512 inline __m512i Zigzag16(__m512i d) {
  return _mm512_xor_si512(_mm512_slli_epi32(d, 1), _mm512_srai_epi32(d, 31));
}
CODEC_TARGET_AVX512 inline int Nonzero16(__m512i d) {
  // The test mask has one bit for each lane whose value is non-zero.
  return __builtin_popcount(_mm512_test_epi32_mask(d, d));
}

}  // namespace

bool ZigzagDeltaInt32Scalar(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                            const int32_t* reference, int count) {
  return DeltaScalar(reference_residuals, row_residuals, row, reference, count);
}

bool ZigzagDeltaUint16Scalar(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                             const uint16_t* reference, int count) {
  return DeltaScalar(reference_residuals, row_residuals, row, reference, count);
}

bool ZigzagDeltaInt32Avx2(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                          const int32_t* reference, int count) {
  return DeltaAvx2(reference_residuals, row_residuals, row, reference, count);
}

bool ZigzagDeltaUint16Avx2(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                           const uint16_t* reference, int count) {
  return DeltaAvx2(reference_residuals, row_residuals, row, reference, count);
}

CODEC_TARGET_AVX512 bool ZigzagDeltaUint16Avx512(uint32_t* reference_residuals, uint32_t* row_residuals,
                                                 const uint16_t* row, const uint16_t* reference, int count) {
  if (count <= 0) return false;
  int nonzero_reference, nonzero_row;
  DeltaHead(reference_residuals, row_residuals, row, reference, &nonzero_reference, &nonzero_row);
  int i = 1;
  // Blocks of sixteen; for count 40 the blocks at 1 and 17 cover entries 1..32 and DeltaTail does
  // 33..39.
  for (; i + 16 <= count; i += 16) {
    const __m512i step = _mm512_sub_epi32(Load16(row + i), Load16(row + i - 1));
    _mm512_storeu_si512(row_residuals + i, Zigzag16(step));
    nonzero_row += Nonzero16(step);
    if (reference != nullptr) {
      const __m512i delta =
          _mm512_sub_epi32(step, _mm512_sub_epi32(Load16(reference + i), Load16(reference + i - 1)));
      _mm512_storeu_si512(reference_residuals + i, Zigzag16(delta));
      nonzero_reference += Nonzero16(delta);
    }
  }
  DeltaTail(reference_residuals, row_residuals, row, reference, i, count, &nonzero_reference, &nonzero_row);
  return reference != nullptr && nonzero_reference < nonzero_row;
}

#pragma GCC diagnostic pop

// When the build already targets AVX2 the answer is fixed; otherwise the processor is probed once,
// on first call, and the result kept in the static.
bool CodecCpuHasAvx2() {
#if defined(__AVX2__)
  return true;  // this build already requires AVX2
#else
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#endif
}

bool CodecCpuHasAvx512() {
  // The AVX-512 answer needs the AVX2 answer as well and is also computed only once.
  static const bool has = CodecCpuHasAvx2() && CpuCanRunAvx512Kernels();
  return has;
}

bool ZigzagDeltaInt32(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                      const int32_t* reference, int count) {
  if (CodecCpuHasAvx2())
    return ZigzagDeltaInt32Avx2(reference_residuals, row_residuals, row, reference, count);
  return ZigzagDeltaInt32Scalar(reference_residuals, row_residuals, row, reference, count);
}

bool ZigzagDeltaUint16(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                       const uint16_t* reference, int count) {
  // Only 16-bit rows have an AVX-512 body, and it is taken only when the gAvx512Enabled setting is
  // non-zero.
  if (gAvx512Enabled != 0 && CodecCpuHasAvx512()) {
    return ZigzagDeltaUint16Avx512(reference_residuals, row_residuals, row, reference, count);
  }
  if (CodecCpuHasAvx2())
    return ZigzagDeltaUint16Avx2(reference_residuals, row_residuals, row, reference, count);
  return ZigzagDeltaUint16Scalar(reference_residuals, row_residuals, row, reference, count);
}

void RebuildInt32RowScalar(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                           bool reference_flag) {
  if (count <= 0) return;
  // The reference is read as unsigned so the additions below wrap modulo 2^32.
  const uint32_t* r = reinterpret_cast<const uint32_t*>(reference);
  // This undoes DeltaHead: residual 0 plus reference[0].
  uint32_t value = Unzigzag(residuals[0]) + (r != nullptr ? r[0] : 0u);
  out[0] = static_cast<int32_t>(value);
  const bool add_reference = reference_flag && r != nullptr;
  for (int i = 1; i < count; ++i) {
    value += Unzigzag(residuals[i]);
    // With the flag set the residuals are differences of steps, so the reference's own step is
    // added back; without it they are plain steps.
    if (add_reference) value += r[i] - r[i - 1];
    out[i] = static_cast<int32_t>(value);
  }
}

void RebuildUint16RowScalar(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                            bool reference_flag) {
  if (count <= 0) return;
  // The sum runs in 32 bits; only the low 16 bits reach each stored value, so the higher bits
  // never matter.
  uint32_t value = Unzigzag(residuals[0]) + (reference != nullptr ? reference[0] : 0u);
  out[0] = static_cast<uint16_t>(value);
  const bool add_reference = reference_flag && reference != nullptr;
  for (int i = 1; i < count; ++i) {
    value += Unzigzag(residuals[i]);
    if (add_reference) value += static_cast<uint32_t>(reference[i]) - reference[i - 1];
    out[i] = static_cast<uint16_t>(value);
  }
}

namespace {

// Inclusive prefix sums of eight lanes (modulo 2^32).
CODEC_TARGET_AVX2 inline __m256i PrefixSum8(__m256i x) {
  // The byte shifts act within each 128-bit half, so after two rounds each half holds prefix sums
  // of its own four lanes; eight ones become 1,2,3,4 | 1,2,3,4.
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  // Lane 3 of the low half carries into every lane of the high half.
  const __m256i low_total = _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(3));
  // Blend mask 0xF0 adds the low half's total only to lanes 4..7, so the example becomes 1..8.
  return _mm256_add_epi32(x, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
}

// The vector form of Unzigzag: v >> 1, XORed with all ones when the low bit is set.
CODEC_TARGET_AVX2 inline __m256i Unzigzag8(__m256i v) {
  return _mm256_xor_si256(
      _mm256_srli_epi32(v, 1),
      _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(v, _mm256_set1_epi32(1))));
}

CODEC_TARGET_AVX2 inline void Store8(int32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}
CODEC_TARGET_AVX2 inline void Store8(uint16_t* p, __m256i x) {
  // Low 16 bits of each lane: a shuffle within each half, then the two halves joined.
  const __m256i low =
      _mm256_shuffle_epi8(x, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1,
                                              4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
  // Selector 0x08 puts 64-bit elements 0 and 2, the packed bytes of both halves, into the low 128
  // bits.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(low, 0x08)));
}

// Inclusive prefix sums of sixteen 16-bit lanes (modulo 2^16).
CODEC_TARGET_AVX2 inline __m256i PrefixSum16(__m256i x) {
  // Three shift-and-add rounds give prefix sums of the eight 16-bit lanes within each half.
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
  // Lane 7 of the low half carries into every lane of the high half.
  const __m256i totals = _mm256_shuffle_epi8(x, _mm256_set1_epi16(0x0F0E));
  return _mm256_add_epi16(x, _mm256_permute2x128_si256(totals, totals, 0x08));
}

// A 16-bit row keeps only the low 16 bits of every sum, so its entries are summed sixteen at
// a time in 16-bit lanes. Returns the number of entries done and their sum (low 16 bits).
CODEC_TARGET_AVX2 int RebuildUint16By16(uint16_t* out, const uint32_t* residuals, const uint16_t* reference,
                                        int count, bool per_entry, uint32_t* sum) {
  // Masking to 16 bits first keeps the unsigned-saturating pack from clamping; values 0..65535
  // pass through unchanged.
  const __m256i low_half = _mm256_set1_epi32(0xFFFF);
  // reference[0] in every 16-bit lane, the base when the flag is clear.
  const __m256i base = _mm256_set1_epi16(static_cast<int16_t>(reference != nullptr ? reference[0] : 0));
  __m256i carry = _mm256_setzero_si256();  // the prefix sum so far, in every lane
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = Unzigzag8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i)));
    const __m256i b = Unzigzag8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i + 8)));
    // The pack interleaves the halves of the two; the permute puts them back in order.
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_and_si256(a, low_half), _mm256_and_si256(b, low_half)), 0xD8);
    const __m256i sums = _mm256_add_epi16(PrefixSum16(v), carry);
    // Lane 7 of each half is copied across that half, then 64-bit element 3 is spread to all
    // lanes, so every lane carries the last sum, lane 15.
    carry = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(sums, _mm256_set1_epi16(0x0F0E)), 0xFF);
    const __m256i entry_base =
        per_entry ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + i)) : base;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi16(sums, entry_base));
  }
  *sum = static_cast<uint16_t>(_mm256_extract_epi16(carry, 0));
  return i;
}

template <typename T>
CODEC_TARGET_AVX2 void RebuildAvx2(T* out, const uint32_t* residuals, const T* reference, int count,
                                   bool reference_flag) {
  if (count <= 0) return;
  // Which base applies, as in the header: reference[i] with the flag, reference[0] without it, and
  // 0 with no reference.
  const bool per_entry = reference_flag && reference != nullptr;
  const uint32_t first = reference != nullptr ? Widen(reference[0]) : 0u;
  int i = 0;
  uint32_t done_sum = 0;
  // For 16-bit rows fewer than sixteen entries remain after this call, so the eight-lane loop runs
  // at most once; for int32 rows everything starts here.
  if constexpr (sizeof(T) == 2) i = RebuildUint16By16(out, residuals, reference, count, per_entry, &done_sum);
  // The prefix sum so far, in every lane.
  __m256i carry = _mm256_set1_epi32(static_cast<int>(done_sum));
  // Index 7 in every lane, used to spread the last prefix sum of a block to all lanes.
  const __m256i last = _mm256_set1_epi32(7);
  for (; i + 8 <= count; i += 8) {
    const __m256i v = Unzigzag8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i)));
    const __m256i sums = _mm256_add_epi32(PrefixSum8(v), carry);
    carry = _mm256_permutevar8x32_epi32(sums, last);
    const __m256i base = per_entry ? Load8(reference + i) : _mm256_set1_epi32(static_cast<int>(first));
    Store8(out + i, _mm256_add_epi32(sums, base));
  }
  // Lane 0 of the carry holds the running sum, which the scalar tail continues.
  uint32_t sum = static_cast<uint32_t>(_mm256_extract_epi32(carry, 0));
  for (; i < count; ++i) {
    sum += Unzigzag(residuals[i]);
    // The cast keeps the low bits; for 16-bit rows this gives the same result as the 16-bit lanes
    // above.
    out[i] = static_cast<T>(sum + (per_entry ? Widen(reference[i]) : first));
  }
}

}  // namespace

void RebuildInt32RowAvx2(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                         bool reference_flag) {
  RebuildAvx2(out, residuals, reference, count, reference_flag);
}

void RebuildUint16RowAvx2(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                          bool reference_flag) {
  RebuildAvx2(out, residuals, reference, count, reference_flag);
}

void RebuildInt32Row(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                     bool reference_flag) {
  // Rebuilds have no AVX-512 body; AVX2 is used whenever the processor has it.
  if (CodecCpuHasAvx2()) return RebuildInt32RowAvx2(out, residuals, reference, count, reference_flag);
  RebuildInt32RowScalar(out, residuals, reference, count, reference_flag);
}

void RebuildUint16Row(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                      bool reference_flag) {
  if (CodecCpuHasAvx2()) return RebuildUint16RowAvx2(out, residuals, reference, count, reference_flag);
  RebuildUint16RowScalar(out, residuals, reference, count, reference_flag);
}
