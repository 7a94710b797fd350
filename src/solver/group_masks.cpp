#include "solver/group_masks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

thread_local GroupMaskRecord tGroupMasks;

// The window reads below load four bytes of the bitset as one little-endian word.
static_assert(std::endian::native == std::endian::little, "the hand bitset is read as little-endian words");

// One bit per hand of the largest list, and four spare bytes so that a 32-bit read at any
// hand's byte stays inside.
constexpr int32_t kBitsetBytes = (kMaxRiverHands + 7) / 8 + 4;

inline bool HasReach(const float* value) {
  uint32_t bits;  // by bit pattern, so that -0 counts as reach
  std::memcpy(&bits, value, sizeof bits);
  return bits != 0;
}

// Bit k of `bits` set when hand k < count has reach; `bits` must come in zeroed.
void BuildNonzeroBitset(uint8_t* bits, const float* reach, int32_t count) {
#if defined(__AVX2__)
  // 32 hands a step: signed saturation keeps a value zero exactly when it was, so two packs
  // narrow the 32 bit patterns to bytes for one compare and one movemask (the permute undoes
  // the packs' per-128-bit-lane order). The last step loads only the hands left; the lanes
  // past them read 0, no reach.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t k = 0; k < count; k += 32) {
    const int* p = reinterpret_cast<const int*>(reach + k);
    __m256i v[4];
    if (k + 32 <= count) {
      for (int j = 0; j < 4; ++j) v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * j));
    } else {
      const __m256i left = _mm256_set1_epi32(count - k);
      for (int j = 0; j < 4; ++j) {
        const __m256i inside = _mm256_cmpgt_epi32(left, _mm256_add_epi32(lane, _mm256_set1_epi32(8 * j)));
        v[j] = _mm256_maskload_epi32(p + 8 * j, inside);
      }
    }
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3])), order);
    const uint32_t word =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
    std::memcpy(bits + (k >> 3), &word, sizeof word);
  }
#else
  for (int32_t k = 0; k < count; ++k) bits[k >> 3] |= static_cast<uint8_t>(HasReach(reach + k) << (k & 7));
#endif
}

// Bits [first, first + 16) of the bitset.
inline uint32_t Window(const uint8_t* bits, int32_t first) {
  uint32_t word;
  std::memcpy(&word, bits + (first >> 3), sizeof word);
  return (word >> (first & 7)) & 0xFFFF;
}

// 1 when any hand of [first, first + size) has reach, else 0.
inline uint32_t AnyReach(const uint8_t* bits, int32_t first, int32_t size) {
  const int32_t end = first + size;
  uint32_t any = 0;
  for (int32_t k = first; k < end; k += 16)
    any |= Window(bits, k) & (end - k >= 16 ? 0xFFFFu : (1u << (end - k)) - 1);
  return any != 0 ? 1 : 0;
}

}  // namespace

GroupMaskRecord& ThreadGroupMasks() { return tGroupMasks; }

const int16_t* GetKernelScratch() { return tGroupMasks.masks; }

void BuildGroupNonzeroMasks(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river) {
  // The runs in list order, so each run's first hand is the sum of the sizes before it: one
  // small array walked in order, with no branch on where a window falls.
  const int32_t runs = std::min<int32_t>(static_cast<int32_t>(river.groupSizes.size()), kMaxStrengthGroups);
  record.count = runs;
  if (reach.data == nullptr) {
    std::fill_n(record.masks, runs, int16_t{0});
    return;
  }
  // The sizes are often cold (the first root on a river card): their loads start while the
  // bitset is built.
  const int16_t* sizes = river.groupSizes.data();
  for (int32_t g = 0; g < runs; g += 32) __builtin_prefetch(sizes + g);
  // Hands past the array's count have no reach (a list shorter than the node's): their bits
  // stay 0.
  alignas(32) uint8_t bits[kBitsetBytes] = {};
  BuildNonzeroBitset(bits, reach.data, std::min<int32_t>(reach.count, kMaxRiverHands));
  int32_t g = 0;
  int32_t first = 0;
#if defined(__AVX2__)
  // Eight runs a step: their first hands by a prefix sum of the sizes, their windows by one
  // gather of 32-bit words at the first hands' bytes. Runs of more than 16 hands are redone
  // one by one.
  {
    const __m256i ones = _mm256_set1_epi32(1);
    const __m256i sixteen = _mm256_set1_epi32(16);
    const __m256i seven = _mm256_set1_epi32(7);  // the low bits of a hand's index; the last lane
    __m256i carry = _mm256_setzero_si256();      // first hand of the step's first run, in every lane
    for (; g + 8 <= runs; g += 8) {
      const __m256i size =
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sizes + g)));
      __m256i sum = _mm256_add_epi32(size, _mm256_slli_si256(size, 4));
      sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
      sum = _mm256_add_epi32(
          sum, _mm256_blend_epi32(_mm256_setzero_si256(),
                                  _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(3)), 0xF0));
      const __m256i start = _mm256_add_epi32(carry, _mm256_sub_epi32(sum, size));
      carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(sum, seven));
      const __m256i word =
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm256_srli_epi32(start, 3), 1);
      const __m256i inRun = _mm256_sub_epi32(_mm256_sllv_epi32(ones, _mm256_min_epi32(size, sixteen)), ones);
      const __m256i mask = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(start, seven)), inRun);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(mask, mask), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record.masks + g), _mm256_castsi256_si128(packed));
      uint32_t large =
          static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(size, sixteen))));
      if (large != 0) {
        alignas(32) int32_t starts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(starts), start);
        for (; large != 0; large &= large - 1) {
          const int l = std::countr_zero(large);
          record.masks[g + l] = static_cast<int16_t>(AnyReach(bits, starts[l], sizes[g + l]));
        }
      }
    }
    first = _mm256_cvtsi256_si32(carry);
  }
#endif
  for (; g < runs; ++g) {
    const int32_t size = sizes[g];
    const uint32_t mask = size <= 16 ? Window(bits, first) & ((1u << size) - 1) : AnyReach(bits, first, size);
    record.masks[g] = static_cast<int16_t>(mask);
    first += size;
  }
}

void BuildGroupNonzeroMasksReference(GroupMaskRecord& record, const HandArray& reach,
                                     const BoardNode& river) {
  const int32_t runs = static_cast<int32_t>(river.smallGroups.size() + river.largeGroups.size());
  record.count = std::min<int32_t>(runs, kMaxStrengthGroups);
  std::fill_n(record.masks, record.count, int16_t{0});
  if (reach.data == nullptr) return;
  const int32_t count = std::min<int32_t>(reach.count, kMaxRiverHands);
  uint64_t words[(kMaxRiverHands + 63) / 64 + 1] = {};
  for (int32_t k = 0; k < count; ++k) words[k >> 6] |= uint64_t{HasReach(reach.data + k)} << (k & 63);
  // Bits [first, first + 16) of the hand bitset (the spare word keeps the read in range).
  auto window = [&words](int32_t first) {
    const int32_t w = first >> 6;
    const int32_t shift = first & 63;
    uint64_t value = words[w] >> shift;
    if (shift > 48) value |= words[w + 1] << (64 - shift);
    return static_cast<uint32_t>(value & 0xFFFF);
  };
  for (const SmallGroup& g : river.smallGroups) {
    if (g.group >= static_cast<uint32_t>(kMaxStrengthGroups) || g.firstHand >= count) continue;
    const uint32_t inRun = g.size >= 16 ? 0xFFFFu : (1u << g.size) - 1;
    record.masks[g.group] = static_cast<int16_t>(window(g.firstHand) & inRun);
  }
  for (const LargeGroup& g : river.largeGroups) {
    if (g.group >= static_cast<uint32_t>(kMaxStrengthGroups)) continue;
    const int32_t end = std::min<int32_t>(g.firstHand + static_cast<int32_t>(g.size), count);
    bool any = false;
    for (int32_t k = g.firstHand; k < end && !any; k += 16)
      any = window(k) & (end - k >= 16 ? 0xFFFFu : (1u << (end - k)) - 1);
    record.masks[g.group] = any ? 1 : 0;
  }
}
