#include "solver/group_masks.h"

#include <algorithm>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

thread_local GroupMaskRecord tGroupMasks;

}  // namespace

GroupMaskRecord& ThreadGroupMasks() { return tGroupMasks; }

const int16_t* GetKernelScratch() { return tGroupMasks.masks; }

void BuildGroupNonzeroMasks(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river) {
  const int32_t runs = static_cast<int32_t>(river.smallGroups.size() + river.largeGroups.size());
  record.count = std::min<int32_t>(runs, kMaxStrengthGroups);
  std::fill_n(record.masks, record.count, int16_t{0});
  if (reach.data == nullptr) return;
  // One bit per hand with reach, in one branch-free pass; the runs then read their bits.
  // Hands past the array's count have no reach (a list shorter than the node's).
  const int32_t count = std::min<int32_t>(reach.count, kMaxRiverHands);
  uint64_t words[(kMaxRiverHands + 63) / 64 + 1] = {};
  int32_t k = 0;
#if defined(__AVX2__)
  // Eight hands a step, a word of 64 built in a register: a lane is set where the float's bit
  // pattern is not zero.
  for (; k + 64 <= count; k += 64) {
    uint64_t word = 0;
    for (int32_t j = 0; j < 64; j += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reach.data + k + j));
      const uint32_t zero = static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()))));
      word |= uint64_t{~zero & 0xFFu} << j;
    }
    words[k >> 6] = word;
  }
  for (; k + 8 <= count; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reach.data + k));
    const uint32_t zero = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()))));
    words[k >> 6] |= uint64_t{~zero & 0xFFu} << (k & 63);
  }
#endif
  for (; k < count; ++k) {
    uint32_t bits;  // by bit pattern, so that -0 counts as reach
    std::memcpy(&bits, reach.data + k, sizeof bits);
    words[k >> 6] |= uint64_t{bits != 0} << (k & 63);
  }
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
