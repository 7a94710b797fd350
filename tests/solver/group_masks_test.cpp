#include "solver/group_masks.h"

#include <gtest/gtest.h>

#include <random>

#include "solver/payoff_test_support.h"

namespace {

HandArray ArrayOf(const std::vector<float>& values) {
  HandArray a;
  a.Resize(static_cast<int32_t>(values.size()), /*usePool=*/false);
  std::copy(values.begin(), values.end(), a.data);
  return a;
}

// Every run's mask against its definition: the bits of the nonzero hands of a short run,
// 1 for a long run with any nonzero hand; -0 counts as nonzero.
TEST(GroupMasksTest, MasksOfRealRiverBoards) {
  std::mt19937 rng(13);
  for (const std::string& board : TestBoards()) {
    const BoardNode& node = RiverNode(board);
    std::vector<float> reach = RandomReach(node.HandCount(), rng, /*zeroShare=*/0.8);
    reach[node.HandCount() - 1] = -0.0f;
    GroupMaskRecord record;
    BuildGroupNonzeroMasks(record, ArrayOf(reach), node);
    ASSERT_EQ(record.count, static_cast<int32_t>(node.groupSizes.size())) << board;
    int32_t start = 0;
    for (int32_t g = 0; g < record.count; ++g) {
      const int32_t size = node.groupSizes[g];
      uint32_t expected = 0;
      for (int32_t k = 0; k < size; ++k) {
        if (reach[start + k] != 0.0f || std::signbit(reach[start + k])) expected |= 1u << std::min(k, 31);
      }
      if (size > 16) expected = expected != 0 ? 1 : 0;
      ASSERT_EQ(static_cast<uint16_t>(record.masks[g]), expected) << board << " run " << g;
      start += size;
    }
  }
}

TEST(GroupMasksTest, NullAndZeroReachGiveZeroMasks) {
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  GroupMaskRecord record;
  std::fill_n(record.masks, kMaxStrengthGroups, int16_t{-1});
  HandArray lazy;
  lazy.count = node.HandCount();
  BuildGroupNonzeroMasks(record, lazy, node);
  for (int32_t g = 0; g < record.count; ++g) ASSERT_EQ(record.masks[g], 0);
  BuildGroupNonzeroMasks(record, ArrayOf(std::vector<float>(node.HandCount(), 0.0f)), node);
  for (int32_t g = 0; g < record.count; ++g) ASSERT_EQ(record.masks[g], 0);
}

}  // namespace
