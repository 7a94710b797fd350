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
  int32_t k = 0;
#if defined(__AVX2__)
  // 32 hands a step: the four compares narrow to one byte per hand, so one movemask yields
  // 32 bits (the permute undoes the per-128-bit-lane order of the packs).
  const __m256i zero = _mm256_setzero_si256();
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; k + 32 <= count; k += 32) {
    const __m256i* p = reinterpret_cast<const __m256i*>(reach + k);
    const __m256i z0 = _mm256_cmpeq_epi32(_mm256_loadu_si256(p), zero);
    const __m256i z1 = _mm256_cmpeq_epi32(_mm256_loadu_si256(p + 1), zero);
    const __m256i z2 = _mm256_cmpeq_epi32(_mm256_loadu_si256(p + 2), zero);
    const __m256i z3 = _mm256_cmpeq_epi32(_mm256_loadu_si256(p + 3), zero);
    const __m256i z = _mm256_permutevar8x32_epi32(
        _mm256_packs_epi16(_mm256_packs_epi32(z0, z1), _mm256_packs_epi32(z2, z3)), order);
    const uint32_t word = ~static_cast<uint32_t>(_mm256_movemask_epi8(z));
    std::memcpy(bits + (k >> 3), &word, sizeof word);
  }
#endif
  for (; k < count; ++k) bits[k >> 3] |= static_cast<uint8_t>(HasReach(reach + k) << (k & 7));
}

// Bits [first, first + 16) of the bitset.
inline uint32_t Window(const uint8_t* bits, int32_t first) {
  uint32_t word;
  std::memcpy(&word, bits + (first >> 3), sizeof word);
  return (word >> (first & 7)) & 0xFFFF;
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
  // Hands past the array's count have no reach (a list shorter than the node's): their bits
  // stay 0.
  alignas(32) uint8_t bits[kBitsetBytes] = {};
  BuildNonzeroBitset(bits, reach.data, std::min<int32_t>(reach.count, kMaxRiverHands));
  const int16_t* sizes = river.groupSizes.data();
  int32_t first = 0;
  for (int32_t g = 0; g < runs; ++g) {
    const int32_t size = sizes[g];
    uint32_t mask;
    if (size <= 16) {
      mask = Window(bits, first) & ((1u << size) - 1);
    } else {
      const int32_t end = first + size;
      uint32_t any = 0;
      for (int32_t k = first; k < end; k += 16) any |= Window(bits, k) & (end - k >= 16 ? 0xFFFFu : (1u << (end - k)) - 1);
      mask = any != 0 ? 1 : 0;
    }
    record.masks[g] = static_cast<int16_t>(mask);
    first += size;
  }
}

void BuildGroupNonzeroMasksReference(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river) {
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
    for (int32_t k = g.firstHand; k < end && !any; k += 16) any = window(k) & (end - k >= 16 ? 0xFFFFu : (1u << (end - k)) - 1);
    record.masks[g.group] = any ? 1 : 0;
  }
}
