#include "storage/regret_kernels_u16.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>

#include "storage/regret_step_lanes.h"
#include "storage/simd_lanes.h"

// As in the row kernels: products are rounded before they are added, in every build.
#pragma GCC optimize("fp-contract=off")

namespace {

// Group step that leaves locked hands alone: each group's unlocked hands take the mean of the
// unlocked hands. Hands at or past `count` have no mask byte and count as unlocked.
void AverageUnlockedHandGroups(uint16_t* row, int32_t count, const std::vector<int16_t>& groups,
                               const uint8_t* mask) {
  int32_t start = 0;
  for (int16_t size : groups) {
    if (size <= 0) continue;
    const int32_t end = start + size;
    int32_t total = 0;
    int32_t unlocked = 0;
    for (int32_t h = start; h < end; ++h) {
      if (h < count && mask[h] != 0) continue;
      total += row[h];
      ++unlocked;
    }
    if (unlocked > 0) {
      const uint16_t mean = static_cast<uint16_t>(total / unlocked);
      for (int32_t h = start; h < end; ++h) {
        if (h >= count || mask[h] == 0) row[h] = mean;
      }
    }
    start = end;
  }
}

// The group step after an update: with a mask only over the unlocked hands.
void ApplyGroups(uint16_t* row, int32_t count, const std::vector<int16_t>* groups, const uint8_t* mask,
                 void (*average)(uint16_t*, int32_t, const std::vector<int16_t>*)) {
  if (groups == nullptr) return;
  if (mask != nullptr) {
    AverageUnlockedHandGroups(row, count, *groups, mask);
  } else {
    average(row, count, groups);
  }
}

namespace scalar {

void AverageHandGroupsU16(uint16_t* row, int32_t count, const std::vector<int16_t>* groups) {
  if (groups == nullptr) return;
  uint16_t* group = row;
  for (int16_t size : *groups) {
    if (size <= 0) continue;
    int32_t total = 0;
    for (int32_t i = 0; i < size; ++i) total += group[i];
    const uint16_t mean = static_cast<uint16_t>(total / size);
    for (int32_t i = 0; i < size; ++i) group[i] = mean;
    group += size;
  }
}

// The steps of hands [begin, count), exact.
void StepTail(uint16_t* row, const float* nodeValues, const float* actionValues, int32_t begin, int32_t count,
              const uint8_t* mask, const RegretStepConstants& k) {
  for (int32_t h = begin; h < count; ++h) {
    if (mask != nullptr && mask[h] != 0) continue;
    const float d = actionValues != nullptr ? actionValues[h] - nodeValues[h] : -nodeValues[h];
    row[h] = RegretStepU16(row[h], d, k);
  }
}

void UpdateRegretsU16(uint16_t* row, const float* nodeValues, const float* actionValues, int32_t count,
                      const std::vector<int16_t>* groups, const uint8_t* mask, float scale) {
  StepTail(row, nodeValues, actionValues, 0, count, mask, RegretStepConstants(scale));
  ApplyGroups(row, count, groups, mask, AverageHandGroupsU16);
}

}  // namespace scalar

namespace avx2 {

using lanes_avx2::UnlockedLanes;
using regret_lanes::StepDeltas;
using regret_lanes::StepVectors;

// Signed steps of eight hands as 32-bit lanes, 0 for locked hands and where StepDeltas leaves
// the entry. Returns false when no lane moves.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline bool StepLanes(const float* nodeValues, const float* actionValues,
                                          const uint8_t* mask, __m256i entries, const StepVectors& k,
                                          __m256i* delta) {
  const __m256 node = _mm256_loadu_ps(nodeValues);
  const __m256 d = actionValues != nullptr ? _mm256_sub_ps(_mm256_loadu_ps(actionValues), node)
                                           : _mm256_xor_ps(node, _mm256_set1_ps(-0.0f));
  return mask != nullptr ? StepDeltas<kGuard>(d, entries, UnlockedLanes(mask), k, delta)
                         : StepDeltas<kGuard>(d, entries, k, delta);
}

// Lanes 16 - s to 31 - s of this table keep the first s entries of a 16-entry window.
alignas(64) constexpr uint16_t kWindowLanes[32] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                   0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                   0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Groups go in chunks: the means of a chunk are taken first and written after, so that no
// window is read after a store into it.
constexpr size_t kGroupChunk = 32;

CORVANE_TARGET_AVX2 inline int32_t SumLanes(__m256i lanes) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

// Sum of a group's entries; a group of at most 16 whose window lies in the row in one load.
CORVANE_TARGET_AVX2 inline int32_t GroupTotal(const uint16_t* group, int32_t size, bool window) {
  if (window) {
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kWindowLanes + 16 - size));
    const __m256i entries =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(group)), keep);
    return SumLanes(_mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(entries)),
                                     _mm256_cvtepu16_epi32(_mm256_extracti128_si256(entries, 1))));
  }
  int32_t i = 0;
  int32_t total = 0;
  if (size >= 16) {
    __m256i lanes = _mm256_setzero_si256();
    for (; i + 16 <= size; i += 16) {
      const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + i));
      lanes = _mm256_add_epi32(lanes, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(entries)));
      lanes = _mm256_add_epi32(lanes, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(entries, 1)));
    }
    total = SumLanes(lanes);
  }
  for (; i < size; ++i) total += group[i];
  return total;
}

// total / size for groups of at most 16 entries by a multiply: with m = ceil(2^24 / s) the
// product t m / 2^24 rounds down to t / s while t s < 2^24 (t < 16 x 65536 here). A division
// per group was most of the time of the short groups.
constexpr std::array<uint32_t, 17> ShortReciprocals() {
  std::array<uint32_t, 17> m{};
  for (uint32_t size = 1; size <= 16; ++size) m[size] = ((1u << 24) + size - 1) / size;
  return m;
}
constexpr std::array<uint32_t, 17> kShortReciprocals = ShortReciprocals();

inline uint32_t ShortGroupMean(int32_t total, int32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(total) * kShortReciprocals[size]) >> 24);
}

CORVANE_TARGET_AVX2 inline void FillGroup(uint16_t* group, int32_t size, uint16_t mean) {
  const __m128i fill = _mm_set1_epi16(static_cast<int16_t>(mean));
  int32_t i = 0;
  for (; i + 8 <= size; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(group + i), fill);
  for (; i < size; ++i) group[i] = mean;
}

CORVANE_TARGET_AVX2 void AverageHandGroupsU16(uint16_t* row, int32_t count,
                                              const std::vector<int16_t>* groups) {
  if (groups == nullptr) return;
  // The groups cover the row: a window may reach up to their end, not past it.
  int32_t extent = 0;
  for (int16_t size : *groups) extent += std::max<int32_t>(size, 0);
  uint16_t* group = row;
  const int16_t* sizes = groups->data();
  for (size_t begin = 0; begin < groups->size(); begin += kGroupChunk) {
    const size_t end = std::min(groups->size(), begin + kGroupChunk);
    uint16_t means[kGroupChunk];
    uint16_t* first = group;
    for (size_t g = begin; g < end; ++g) {
      const int32_t size = sizes[g];
      if (size <= 0) continue;
      const bool window = size <= 16 && (group - row) + 16 <= extent;
      const int32_t total = GroupTotal(group, size, window);
      means[g - begin] = static_cast<uint16_t>(size <= 16 ? ShortGroupMean(total, size) : total / size);
      group += size;
    }
    // A whole window of the mean runs into the next groups of the chunk, which overwrite it in
    // turn; none runs past the chunk, whose next one reads entries not yet written.
    const uint16_t* chunkEnd = group;
    group = first;
    for (size_t g = begin; g < end; ++g) {
      const int32_t size = sizes[g];
      if (size <= 0) continue;
      if (size <= 16 && group + 16 <= chunkEnd) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(group),
                            _mm256_set1_epi16(static_cast<int16_t>(means[g - begin])));
      } else {
        FillGroup(group, size, means[g - begin]);
      }
      group += size;
    }
  }
}

template <bool kGuard>
CORVANE_TARGET_AVX2 void StepRow(uint16_t* row, const float* nodeValues, const float* actionValues,
                                 int32_t count, const uint8_t* mask, const RegretStepConstants& constants) {
  const StepVectors k(constants.factor, constants.threshold);
  const auto actionsAt = [actionValues](int32_t h) {
    return actionValues != nullptr ? actionValues + h : nullptr;
  };
  const auto maskAt = [mask](int32_t h) { return mask != nullptr ? mask + h : nullptr; };
  int32_t h = 0;
  for (; h + 16 <= count; h += 16) {
    __m256i* target = reinterpret_cast<__m256i*>(row + h);
    const __m256i entries = _mm256_loadu_si256(target);
    const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(entries));
    const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(entries, 1));
    __m256i delta0, delta1;
    const bool moves0 = StepLanes<kGuard>(nodeValues + h, actionsAt(h), maskAt(h), low, k, &delta0);
    const bool moves1 =
        StepLanes<kGuard>(nodeValues + h + 8, actionsAt(h + 8), maskAt(h + 8), high, k, &delta1);
    if (!moves0 && !moves1) continue;
    _mm256_storeu_si256(target, regret_lanes::Stepped16(low, high, delta0, delta1));
  }
  if (h + 8 <= count) {
    __m128i* target = reinterpret_cast<__m128i*>(row + h);
    const __m256i entries = _mm256_cvtepu16_epi32(_mm_loadu_si128(target));
    __m256i delta;
    if (StepLanes<kGuard>(nodeValues + h, actionsAt(h), maskAt(h), entries, k, &delta)) {
      _mm_storeu_si128(target, regret_lanes::Stepped8(entries, delta));
    }
    h += 8;
  }
  scalar::StepTail(row, nodeValues, actionValues, h, count, mask, constants);
}

CORVANE_TARGET_AVX2 void UpdateRegretsU16(uint16_t* row, const float* nodeValues, const float* actionValues,
                                          int32_t count, const std::vector<int16_t>* groups,
                                          const uint8_t* mask, float scale) {
  const RegretStepConstants constants = RegretStepConstantsOf(scale);
  if (regret_lanes::StepNeedsGuard(constants.threshold)) {
    StepRow<true>(row, nodeValues, actionValues, count, mask, constants);
  } else {
    StepRow<false>(row, nodeValues, actionValues, count, mask, constants);
  }
  ApplyGroups(row, count, groups, mask, AverageHandGroupsU16);
}

}  // namespace avx2

constexpr RegretKernelSet kScalarKernels = {scalar::UpdateRegretsU16, scalar::AverageHandGroupsU16};
constexpr RegretKernelSet kAvx2Kernels = {avx2::UpdateRegretsU16, avx2::AverageHandGroupsU16};

const RegretKernelSet& ActiveKernels() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const RegretStepConstants& RegretStepConstantsOf(float scale) {
  struct Slot {
    float scale = 1.0f;
    RegretStepConstants constants{1.0f};
  };
  thread_local Slot slots[8];
  Slot& slot = slots[(std::bit_cast<uint32_t>(scale) >> 23) & 7];
  if (scale != slot.scale) {
    slot.constants = RegretStepConstants(scale);
    slot.scale = scale;
  }
  return slot.constants;
}

const RegretKernelSet& RegretKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void UpdateRegretsU16(uint16_t* row, const float* nodeValues, const float* actionValues, int32_t count,
                      const std::vector<int16_t>* groups, const uint8_t* mask, float scale) {
  ActiveKernels().updateRegretsU16(row, nodeValues, actionValues, count, groups, mask, scale);
}

void AverageHandGroupsU16(uint16_t* row, int32_t count, const std::vector<int16_t>* groups) {
  ActiveKernels().averageHandGroupsU16(row, count, groups);
}
