#include "solver/group_masks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "solver/payoff_test_support.h"
#include "storage/storage_test_support.h"

namespace {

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

// The run-order walk against the per-record reference: every river card below one turn with
// ranges that leave holes in the lists (runs of every length, windows across 64-bit words),
// reaches with zeros, -0, denormals and NaN, and arrays shorter or longer than the node's list.
TEST(GroupMasksTest, RunWalkMatchesReference) {
  InitHandEvaluatorTables();
  std::mt19937 rng(29);
  std::vector<std::unique_ptr<BoardRoot>> roots;
  for (const double keep : {1.0, 0.6, 0.15}) {
    std::bernoulli_distribution inRange(keep);
    std::vector<double> a(kComboCount), b(kComboCount);
    for (int c = 0; c < kComboCount; ++c) {
      a[c] = inRange(rng) ? 1.0 : 0.0;
      b[c] = inRange(rng) ? 0.5 : 0.0;
    }
    auto root = std::make_unique<BoardRoot>();
    BuildBoardTree(*root, ParseCardList("9s 8s 7d"), LowestCard(ParseCardList("9c")), /*river=*/-1,
                   /*isomorphism=*/false, HandRules{});
    SetHoles(*root, a.data(), b.data());
    roots.push_back(std::move(root));
  }
  roots.push_back(nullptr);  // the fixed boards of the other tests
  int32_t crossingRuns = 0;
  int32_t largeRuns = 0;  // runs of more than 16 hands among the first 8k runs of a board
  int32_t boards = 0;
  for (const auto& root : roots) {
    std::vector<const BoardNode*> nodes;
    if (root) {
      for (const BoardNode& river : root->turnNodes[0].rivers) nodes.push_back(&river);
    } else {
      for (const std::string& board : TestBoards()) nodes.push_back(&RiverNode(board));
    }
    for (const BoardNode* node : nodes) {
      ++boards;
      const int32_t n = node->HandCount();
      for (const SmallGroup& g : node->smallGroups) crossingRuns += (g.firstHand & 63) + g.size > 64;
      for (const LargeGroup& g : node->largeGroups)
        largeRuns += g.group < (node->groupSizes.size() & ~size_t{7});
      for (int kind = 0; kind < 4; ++kind) {
        std::vector<float> reach = RandomReach(n + 5, rng, kind == 0 ? 0.35 : 0.9);
        for (float& w : reach) {
          const int p = static_cast<int>(rng() % 16);
          if (p == 0) w = -0.0f;
          if (p == 1) w = 1e-41f;
          if (p == 2 && kind == 3) w = std::nanf("");
        }
        if (kind == 2) std::fill(reach.begin(), reach.end(), -0.0f);
        for (const int32_t length : {n, n + 5, n - 1, n / 2, 65, 64, 63, 33, 32, 31, 1, 0}) {
          if (length < 0 || length > n + 5) continue;
          const HandArray array = ArrayOf(std::vector<float>(reach.begin(), reach.begin() + length));
          GroupMaskRecord fast, reference;
          std::fill_n(fast.masks, kMaxStrengthGroups, int16_t{-1});
          BuildGroupNonzeroMasks(fast, array, *node);
          BuildGroupNonzeroMasksReference(reference, array, *node);
          ASSERT_EQ(fast.count, reference.count);
          for (int32_t g = 0; g < fast.count; ++g) {
            ASSERT_EQ(fast.masks[g], reference.masks[g])
                << "run " << g << " kind " << kind << " length " << length;
          }
        }
      }
      HandArray lazy;
      lazy.count = n;
      GroupMaskRecord fast, reference;
      std::fill_n(fast.masks, kMaxStrengthGroups, int16_t{-1});
      BuildGroupNonzeroMasks(fast, lazy, *node);
      BuildGroupNonzeroMasksReference(reference, lazy, *node);
      ASSERT_EQ(fast.count, reference.count);
      for (int32_t g = 0; g < fast.count; ++g) ASSERT_EQ(fast.masks[g], reference.masks[g]);
    }
  }
  EXPECT_GT(boards, 100);
  EXPECT_GT(crossingRuns, 100);
  EXPECT_GT(largeRuns, 10);
}

}  // namespace
