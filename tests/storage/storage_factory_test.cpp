/*
 * Tests of the storage factory on a hand-built flop tree. CreateStorages is checked for the regret
 * and average kinds it picks from the root street, the pair of compression modes, the two
 * format-version flags and the river strategy switch. AllocateNodeStorages and
 * AllocateSubtreeStorages are checked for the river entry totals they record, the iteration and
 * readiness they reset, and the storages they keep or re-create for a forgotten street.
 * ReconfigureGame is checked for the mode pairs it applies. Each test gets a freshly installed
 * tree in SetUp, and TearDown deletes it again.
 */
#include "storage/storage_factory.h"

#include <gtest/gtest.h>

#include <vector>

#include "hand_built_tree.h"
#include "model/board_tree.h"
#include "model/game_tree.h"
#include "shell/output.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"

namespace {

// Gives every test its own tree and restores the process-wide settings that tests change, so that
// no case depends on the order in which tests run.
class StorageFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHandBuiltFlopTree(); }
  void TearDown() override {
    gGameTree->SetSolverParameters(0, 0);  // the process-wide solver constants as a build leaves them
    DeleteGameTree();
    // The river variant test sets river_strategy per case and the flop test sets it to 0, so it
    // goes back to 1 here.
    gSolverSettings.river_strategy = 1;
  }
  GameTree& Tree() { return *gGameTree; }
  ActionNode& Node(int i) { return Tree().nodes[i]; }
};

TEST_F(StorageFactoryTest, RiverVariantsFollowTheRuleOrder) {
  // One row per rule: modes holds the regret and average compression levels, atLeast5 and
  // atLeast10 say whether the file format reaches versions 5 and 10, and regrets and averages are
  // the kinds expected for river node 2.
  struct Case {
    const char* what;
    int32_t rootStreet;
    int32_t modes[2];
    bool atLeast5;
    bool atLeast10;
    bool keepAverage;
    uint8_t riverStrategy;
    const char* regrets;
    const char* averages;
  } cases[] = {
      {"level none", 1, {0, 0}, true, true, true, 1, "ShortRiverStorage", "RiverStorage"},
      {"level none, no river strategy", 1, {0, 0}, true, true, true, 0, "ShortRiverStorage", "none"},
      {"level low", 1, {0, 1}, true, true, true, 1, "ShortRiverStorage", "Compressed exponent averages 1"},
      {"level medium",
       1,
       {1, 1},
       true,
       true,
       true,
       1,
       "Compressed regrets 1",
       "Compressed exponent averages 1"},
      {"level high",
       1,
       {1, 2},
       true,
       true,
       true,
       1,
       "Compressed regrets 1",
       "Compressed exponent averages 2"},
      {"level max", 1, {2, 2}, true, true, true, 1, "Compressed regrets 2", "Compressed exponent averages 2"},
      {"level max, no river strategy", 1, {2, 2}, true, true, true, 0, "Compressed regrets 2", "none"},
      {"level max, file before version 10",
       1,
       {2, 2},
       true,
       false,
       true,
       1,
       "Compressed regrets 2",
       "Compressed int averages 2"},
      {"level fast", 1, {0, 3}, true, true, true, 1, "ShortRiverStorage", "RiverStorage16"},
      {"level fast, file before version 10",
       1,
       {0, 3},
       true,
       false,
       true,
       1,
       "ShortRiverStorage",
       "AdaptiveRiverStorage"},
      {"no averages kept", 1, {0, 3}, true, true, false, 1, "ShortRiverStorage", "none"},
      {"turn-rooted", 2, {0, 0}, true, true, true, 1, "RiverStorage", "RiverStorage"},
      {"turn-rooted, fast pair", 2, {0, 3}, true, true, true, 1, "RiverStorage", "RiverStorage"},
      {"turn-rooted, fast pair, file before version 10",
       2,
       {0, 3},
       true,
       false,
       true,
       1,
       "RiverStorage",
       "RiverStorage"},
      {"turn-rooted file before version 5",
       2,
       {0, 0},
       false,
       false,
       true,
       1,
       "ShortRiverStorage",
       "RiverStorage"},
      {"river-rooted, fast pair", 3, {0, 3}, false, false, true, 1, "RiverStorage", "RiverStorage"},
  };
  // Each case calls CreateStorages on the same node, so a kind chosen by one case is replaced by
  // the next.
  for (const Case& c : cases) {
    gSolverSettings.river_strategy = c.riverStrategy;
    uint64_t totals[4] = {0, 0, 0, 0};
    ActionNode& river = Node(2);
    CreateStorages(river, *Tree().boardRoot, Tree().riverLayouts[3].get(), totals, c.keepAverage,
                   c.rootStreet, c.modes, c.atLeast5, c.atLeast10);
    EXPECT_EQ(KindOf(river.regretStorage), c.regrets) << c.what;
    EXPECT_EQ(KindOf(river.averageStorage), c.averages) << c.what;
    // The river total is 3 × (5 + 6 + 4) = 45 in every case, so the count does not depend on which
    // kind was picked.
    EXPECT_EQ(totals[3], 3u * (5 + 6 + 4)) << c.what;
    EXPECT_EQ(river.regretStorage->LockRecord(1, 0)->flags, 0u) << c.what;
    // Creation alone leaves the node's allocated byte clear.
    EXPECT_EQ(river.allocated, 0) << c.what;
  }
}

// With modes {0, 3}, flop node 0 gets plain units, turn node 1 gets turn storages, and showdown
// node 3 gets none.
TEST_F(StorageFactoryTest, FlopAndTurnNodesGetFloatUnitsThatCountNothingBeforeAllocation) {
  gSolverSettings.river_strategy = 0;  // the switch concerns river averages only
  uint64_t totals[4] = {0, 0, 0, 0};
  const int32_t modes[2] = {0, 3};
  for (int i : {0, 1, 3}) {
    CreateStorages(Node(i), *Tree().boardRoot, nullptr, totals, true, 1, modes, true, true);
  }
  EXPECT_EQ(KindOf(Node(0).regretStorage), "StorageUnit");
  EXPECT_EQ(KindOf(Node(0).averageStorage), "StorageUnit");
  EXPECT_EQ(KindOf(Node(1).regretStorage), "TurnStorage");
  EXPECT_EQ(KindOf(Node(1).averageStorage), "TurnStorage");
  EXPECT_EQ(KindOf(Node(3).regretStorage), "none");  // a showdown is left alone
  // Flop and turn totals stay 0 because entries are counted only after allocation, as the entry
  // counts below show: 2 × (7 + 8) = 30 for the turn and 2 × 10 = 20 for the flop.
  EXPECT_EQ(totals[1] + totals[2], 0u);
  ASSERT_TRUE(Node(1).regretStorage->Allocate());
  EXPECT_EQ(Node(1).regretStorage->EntryCount(-1), 2 * (7 + 8));
  EXPECT_EQ(Node(1).regretStorage->HandCount(1, -1), 8);
  ASSERT_TRUE(Node(0).averageStorage->Allocate());
  EXPECT_EQ(Node(0).averageStorage->EntryCount(-1), 2 * 10);
}

// The walk records only river regret entries: 3 × 15 + 2 × 15 = 75 in entryTotals[3].
// scaledTotals[3] is 6 × 75 = 450 while averages are kept and 2 × 75 = 150 once averagingMode is
// 0. The iteration (40) and storagesReady (1) both go back to 0.
TEST_F(StorageFactoryTest, TreeWalkRecordsRiverRegretEntriesOnly) {
  Tree().iteration = 40;
  Tree().storage.storagesReady = 1;
  AllocateNodeStorages(Tree());
  const uint64_t riverEntries = 3 * 15 + 2 * 15;
  EXPECT_EQ(Tree().storage.entryTotals[0], 0u);
  EXPECT_EQ(Tree().storage.entryTotals[1], 0u);
  EXPECT_EQ(Tree().storage.entryTotals[2], 0u);
  EXPECT_EQ(Tree().storage.entryTotals[3], riverEntries);
  EXPECT_EQ(Tree().storage.scaledTotals[3], riverEntries * 6);
  EXPECT_EQ(Tree().iteration, 0);
  EXPECT_EQ(Tree().storage.storagesReady, 0);
  EXPECT_EQ(KindOf(Node(6).regretStorage), "ShortRiverStorage");
  EXPECT_EQ(Node(6).regretStorage->EntryCount(-1), 2 * 15);

  // With averaging off, the river average storage is not created, which is where the drop from 6×
  // to 2× shows up.
  Tree().storage.averagingMode = 0;
  AllocateNodeStorages(Tree());
  EXPECT_EQ(Tree().storage.scaledTotals[3], riverEntries * 2);
  EXPECT_EQ(KindOf(Node(2).averageStorage), "none");
}

// Fresh storages are unallocated; allocation marks the ones a walk made or kept.
bool IsAllocated(const std::unique_ptr<StorageInterface>& storage) {
  // An UncompressedRiverStorage reports allocation itself; any other kind counts as allocated once
  // it reports entries.
  if (auto* river = dynamic_cast<UncompressedRiverStorage*>(storage.get())) return river->IsAllocated();
  return storage->EntryCount(-1) > 0;
}

TEST_F(StorageFactoryTest, ForgottenStreetsKeepTheirStoragesUntilTheSubtreeIsRebuilt) {
  AllocateNodeStorages(Tree());
  for (int i : {0, 1, 2}) ASSERT_TRUE(Node(i).regretStorage->Allocate());
  StorageInterface* turnRegrets = Node(1).regretStorage.get();
  StorageInterface* riverRegrets = Node(2).regretStorage.get();
  // With street 2 forgotten, the turn and river storages survive as the same objects, and the
  // river one stays allocated. The flop node is re-created unallocated, and the river total then
  // reads 0.
  Tree().forgottenStreet = 2;
  AllocateNodeStorages(Tree());
  EXPECT_FALSE(IsAllocated(Node(0).regretStorage));  // re-created
  EXPECT_EQ(Node(1).regretStorage.get(), turnRegrets);
  EXPECT_EQ(Node(2).regretStorage.get(), riverRegrets);
  EXPECT_TRUE(IsAllocated(Node(2).regretStorage));
  EXPECT_EQ(Tree().storage.entryTotals[3], 0u);

  // Nothing forgotten: the subtree walk does nothing.
  Tree().forgottenStreet = -1;
  // force is false and nothing is forgotten, so node 1 keeps its pointer and its allocated byte
  // stays 0.
  AllocateSubtreeStorages(Tree(), Node(1), /*force=*/false);
  EXPECT_EQ(Node(1).regretStorage.get(), turnRegrets);
  EXPECT_EQ(Node(1).allocated, 0);

  // It re-creates and allocates the decision nodes whose byte is clear, with their averages.
  Tree().forgottenStreet = 3;
  AllocateNodeStorages(Tree());
  // Setting node 6's byte makes the unforced subtree walk from node 1 pass over it, while nodes 1
  // and 2 are re-created, allocated and marked.
  Node(6).allocated = 1;
  AllocateSubtreeStorages(Tree(), Node(1), /*force=*/false);
  for (int i : {1, 2}) {
    EXPECT_EQ(Node(i).allocated, 1) << i;
    EXPECT_TRUE(IsAllocated(Node(i).regretStorage)) << i;
    EXPECT_TRUE(IsAllocated(Node(i).averageStorage)) << i;
  }
  EXPECT_FALSE(IsAllocated(Node(6).regretStorage));  // its byte was set: kept as it was
  EXPECT_FALSE(IsAllocated(Node(0).regretStorage));  // not in the subtree
  // A forced walk from node 0 allocates node 6 even though its byte is set, and marks node 0,
  // which lies outside node 1's subtree.
  AllocateSubtreeStorages(Tree(), Node(0), /*force=*/true);
  EXPECT_TRUE(IsAllocated(Node(6).regretStorage));
  EXPECT_EQ(Node(0).allocated, 1);
}

// Every pair of levels resets the iteration from 7 to 0 and stores both modes. The river estimate
// stays 75 entries and 450 scaled whatever kind holds them.
TEST_F(StorageFactoryTest, ReconfigurationAppliesEveryPairOfTheLevels) {
  for (auto modes : {std::pair{0, 1}, std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 2}, std::pair{0, 3}}) {
    Tree().iteration = 7;
    ReconfigureGame(modes.first, modes.second);
    EXPECT_EQ(Tree().storage.compressionModes[0], modes.first);
    EXPECT_EQ(Tree().storage.compressionModes[1], modes.second);
    EXPECT_EQ(Tree().iteration, 0);
    // The estimate counts river regret entries alike, whatever keeps them.
    EXPECT_EQ(Tree().storage.entryTotals[3], 75u);
    EXPECT_EQ(Tree().storage.scaledTotals[3], 75u * 6);
  }
  EXPECT_EQ(KindOf(Node(6).averageStorage), "RiverStorage16");
  // With a format version below 10, the fast pair falls back to AdaptiveRiverStorage and the max
  // pair to int averages, matching the pre-version-10 rows of the factory table.
  Tree().storage.formatVersion = 9;
  ReconfigureGame(0, 3);
  EXPECT_EQ(KindOf(Node(6).averageStorage), "AdaptiveRiverStorage");
  ReconfigureGame(2, 2);
  EXPECT_EQ(KindOf(Node(6).regretStorage), "Compressed regrets 2");
  EXPECT_EQ(KindOf(Node(6).averageStorage), "Compressed int averages 2");
}

}  // namespace
