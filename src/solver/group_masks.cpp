#include "solver/group_masks.h"

#include <algorithm>
#include <cstring>

namespace {

thread_local GroupMaskRecord tGroupMasks;

// Nonzero by bit pattern, so that -0 counts as reach.
inline bool Nonzero(const float* reach, int32_t k) {
  uint32_t bits;
  std::memcpy(&bits, reach + k, sizeof(bits));
  return bits != 0;
}

}  // namespace

GroupMaskRecord& ThreadGroupMasks() { return tGroupMasks; }

const int16_t* GetKernelScratch() { return tGroupMasks.masks; }

void BuildGroupNonzeroMasks(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river) {
  const int32_t runs = static_cast<int32_t>(river.smallGroups.size() + river.largeGroups.size());
  record.count = std::min<int32_t>(runs, kMaxStrengthGroups);
  std::fill_n(record.masks, record.count, int16_t{0});
  if (reach.data == nullptr) return;
  // Hands past the array's count have no reach (a list shorter than the node's).
  const int32_t count = reach.count;
  for (const SmallGroup& g : river.smallGroups) {
    if (g.group >= static_cast<uint32_t>(kMaxStrengthGroups)) continue;
    const int32_t end = std::min<int32_t>(g.firstHand + g.size, count);
    uint32_t bits = 0;
    for (int32_t k = g.firstHand; k < end; ++k) {
      if (Nonzero(reach.data, k)) bits |= 1u << (k - g.firstHand);
    }
    record.masks[g.group] = static_cast<int16_t>(bits);
  }
  for (const LargeGroup& g : river.largeGroups) {
    if (g.group >= static_cast<uint32_t>(kMaxStrengthGroups)) continue;
    const int32_t end = std::min<int32_t>(g.firstHand + static_cast<int32_t>(g.size), count);
    bool any = false;
    for (int32_t k = g.firstHand; k < end && !any; ++k) any = Nonzero(reach.data, k);
    record.masks[g.group] = any ? 1 : 0;
  }
}
