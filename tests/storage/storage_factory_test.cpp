#include "storage/storage_factory.h"

#include <gtest/gtest.h>

#include <vector>

#include "hand_built_tree.h"
#include "model/board_tree.h"
#include "model/game_tree.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"

namespace {

class StorageFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHandBuiltFlopTree(); }
  void TearDown() override {
    gGameTree->SetSolverParameters(0, 0);  // the process-wide solver constants as a build leaves them
    DeleteGameTree();
    gSolverSettings.river_strategy = 1;
  }
  GameTree& Tree() { return *gGameTree; }
  ActionNode& Node(int i) { return Tree().nodes[i]; }
};

TEST_F(StorageFactoryTest, RiverVariantsFollowTheRuleOrder) {
  struct Case {
    const char* what;
    int32_t rootStreet;
    int32_t modes[2];
    bool atLeast5;
    bool keepAverage;
    uint8_t riverStrategy;
    const char* regrets;
    const char* averages;
  } cases[] = {
      {"level none", 1, {0, 0}, true, true, 1, "ShortRiverStorage", "RiverStorage"},
      {"level none, no river strategy", 1, {0, 0}, true, true, 0, "ShortRiverStorage", "none"},
      {"level fast", 1, {0, 3}, true, true, 1, "ShortRiverStorage", "RiverStorage16"},
      {"no averages kept", 1, {0, 3}, true, false, 1, "ShortRiverStorage", "none"},
      {"turn-rooted", 2, {0, 0}, true, true, 1, "RiverStorage", "RiverStorage"},
      {"turn-rooted, fast pair", 2, {0, 3}, true, true, 1, "RiverStorage", "RiverStorage"},
      {"turn-rooted file before version 5", 2, {0, 0}, false, true, 1, "ShortRiverStorage", "RiverStorage"},
      {"river-rooted, fast pair", 3, {0, 3}, false, true, 1, "RiverStorage", "RiverStorage"},
  };
  for (const Case& c : cases) {
    gSolverSettings.river_strategy = c.riverStrategy;
    uint64_t totals[4] = {0, 0, 0, 0};
    ActionNode& river = Node(2);
    CreateStorages(river, *Tree().boardRoot, Tree().riverLayouts[3].get(), totals, c.keepAverage,
                   c.rootStreet, c.modes, c.atLeast5, /*atLeast10=*/true);
    EXPECT_STREQ(KindOf(river.regretStorage), c.regrets) << c.what;
    EXPECT_STREQ(KindOf(river.averageStorage), c.averages) << c.what;
    EXPECT_EQ(totals[3], 3u * (5 + 6 + 4)) << c.what;
    EXPECT_EQ(river.regretStorage->LockRecord(1, 0)->flags, 0u) << c.what;
  }
}

TEST_F(StorageFactoryTest, FlopAndTurnNodesGetFloatUnitsThatCountNothingBeforeAllocation) {
  gSolverSettings.river_strategy = 0;  // the switch concerns river averages only
  uint64_t totals[4] = {0, 0, 0, 0};
  const int32_t modes[2] = {0, 3};
  for (int i : {0, 1, 3}) {
    CreateStorages(Node(i), *Tree().boardRoot, nullptr, totals, true, 1, modes, true, true);
  }
  EXPECT_STREQ(KindOf(Node(0).regretStorage), "StorageUnit");
  EXPECT_STREQ(KindOf(Node(0).averageStorage), "StorageUnit");
  EXPECT_STREQ(KindOf(Node(1).regretStorage), "TurnStorage");
  EXPECT_STREQ(KindOf(Node(1).averageStorage), "TurnStorage");
  EXPECT_STREQ(KindOf(Node(3).regretStorage), "none");  // a showdown is left alone
  EXPECT_EQ(totals[1] + totals[2], 0u);
  ASSERT_TRUE(Node(1).regretStorage->Allocate());
  EXPECT_EQ(Node(1).regretStorage->EntryCount(-1), 2 * (7 + 8));
  EXPECT_EQ(Node(1).regretStorage->HandCount(1, -1), 8);
  ASSERT_TRUE(Node(0).averageStorage->Allocate());
  EXPECT_EQ(Node(0).averageStorage->EntryCount(-1), 2 * 10);
}

TEST_F(StorageFactoryTest, TreeWalkRecordsRiverRegretEntriesOnly) {
  Tree().iteration = 40;
  Tree().storagesReady = 1;
  AllocateNodeStorages(Tree());
  const uint64_t riverEntries = 3 * 15 + 2 * 15;
  EXPECT_EQ(Tree().entryTotals[0], 0u);
  EXPECT_EQ(Tree().entryTotals[1], 0u);
  EXPECT_EQ(Tree().entryTotals[2], 0u);
  EXPECT_EQ(Tree().entryTotals[3], riverEntries);
  EXPECT_EQ(Tree().scaledTotals[3], riverEntries * 6);
  EXPECT_EQ(Tree().iteration, 0);
  EXPECT_EQ(Tree().storagesReady, 0);
  EXPECT_STREQ(KindOf(Node(6).regretStorage), "ShortRiverStorage");
  EXPECT_EQ(Node(6).regretStorage->EntryCount(-1), 2 * 15);

  Tree().averagingMode = 0;
  AllocateNodeStorages(Tree());
  EXPECT_EQ(Tree().scaledTotals[3], riverEntries * 2);
  EXPECT_STREQ(KindOf(Node(2).averageStorage), "none");
}

// Fresh storages are unallocated; allocation marks the ones a walk made or kept.
bool IsAllocated(const std::unique_ptr<StorageInterface>& storage) {
  if (auto* river = dynamic_cast<UncompressedRiverStorage*>(storage.get())) return river->IsAllocated();
  return storage->EntryCount(-1) > 0;
}

TEST_F(StorageFactoryTest, ForgottenStreetsKeepTheirStoragesUntilTheSubtreeIsRebuilt) {
  AllocateNodeStorages(Tree());
  for (int i : {0, 1, 2}) ASSERT_TRUE(Node(i).regretStorage->Allocate());
  StorageInterface* turnRegrets = Node(1).regretStorage.get();
  StorageInterface* riverRegrets = Node(2).regretStorage.get();
  Tree().forgottenStreet = 2;
  AllocateNodeStorages(Tree());
  EXPECT_FALSE(IsAllocated(Node(0).regretStorage));  // re-created
  EXPECT_EQ(Node(1).regretStorage.get(), turnRegrets);
  EXPECT_EQ(Node(2).regretStorage.get(), riverRegrets);
  EXPECT_TRUE(IsAllocated(Node(2).regretStorage));
  EXPECT_EQ(Tree().entryTotals[3], 0u);

  // Nothing forgotten: the subtree walk does nothing.
  Tree().forgottenStreet = -1;
  AllocateSubtreeStorages(Tree(), Node(1), /*force=*/false);
  EXPECT_EQ(Node(1).regretStorage.get(), turnRegrets);
  EXPECT_EQ(Node(1).allocated, 0);

  // It re-creates and allocates the decision nodes whose byte is clear, with their averages.
  Tree().forgottenStreet = 3;
  AllocateNodeStorages(Tree());
  Node(6).allocated = 1;
  AllocateSubtreeStorages(Tree(), Node(1), /*force=*/false);
  for (int i : {1, 2}) {
    EXPECT_EQ(Node(i).allocated, 1) << i;
    EXPECT_TRUE(IsAllocated(Node(i).regretStorage)) << i;
    EXPECT_TRUE(IsAllocated(Node(i).averageStorage)) << i;
  }
  EXPECT_FALSE(IsAllocated(Node(6).regretStorage));  // its byte was set: kept as it was
  EXPECT_FALSE(IsAllocated(Node(0).regretStorage));  // not in the subtree
  AllocateSubtreeStorages(Tree(), Node(0), /*force=*/true);
  EXPECT_TRUE(IsAllocated(Node(6).regretStorage));
  EXPECT_EQ(Node(0).allocated, 1);
}

// Rules that call for a storage this build lacks are refused, not served by a stand-in, and
// the node keeps what it had.
TEST_F(StorageFactoryTest, RiverNodesNeedingMissingStoragesAreRefusedUntouched) {
  struct Case {
    const char* what;
    int32_t rootStreet;
    int32_t modes[2];
    bool atLeast10;
    uint8_t riverStrategy;
    const char* averages;  // null: refused
  } cases[] = {
      {"fast on a flop tree of a file before version 10", 1, {0, 3}, false, 1, nullptr},
      {"the same without river averages", 1, {0, 3}, false, 0, "none"},
      {"none on a flop tree of a file before version 10", 1, {0, 0}, false, 1, "RiverStorage"},
      {"turn-rooted file before version 10 at fast", 2, {0, 3}, false, 1, "RiverStorage"},
      {"stream-kept averages", 1, {0, 1}, true, 1, nullptr},
      {"stream-kept regrets", 1, {2, 0}, true, 0, nullptr},
  };
  gCurrentCommand = "load_tree";
  for (const Case& c : cases) {
    gSolverSettings.river_strategy = c.riverStrategy;
    ActionNode& river = Node(2);
    river.regretStorage = std::make_unique<RiverStorage>(Tree().riverLayouts[3].get());
    river.averageStorage.reset();
    river.allocated = 1;
    const StorageInterface* before = river.regretStorage.get();
    uint64_t totals[4] = {0, 0, 0, 0};
    try {
      CreateStorages(river, *Tree().boardRoot, Tree().riverLayouts[3].get(), totals, true, c.rootStreet,
                     c.modes, true, c.atLeast10);
      EXPECT_STREQ(KindOf(river.averageStorage), c.averages) << c.what;
    } catch (const CommandError& error) {
      EXPECT_EQ(c.averages, nullptr) << c.what;
      EXPECT_STREQ(error.what(), "ERROR: load_tree compression mode not available\n") << c.what;
      EXPECT_EQ(river.regretStorage.get(), before) << c.what;
      EXPECT_EQ(river.allocated, 1) << c.what;
      EXPECT_EQ(totals[3], 0u) << c.what;
    }
  }
}

TEST_F(StorageFactoryTest, TreeWalkRefusesBeforeAnyNodeChanges) {
  AllocateNodeStorages(Tree());
  Tree().SetSolverParameters(0, 3);
  Tree().formatVersion = 9;
  Tree().iteration = 7;
  const StorageInterface* flop = Node(0).regretStorage.get();
  gCurrentCommand = "load_tree";
  EXPECT_THROW(AllocateNodeStorages(Tree()), CommandError);
  EXPECT_EQ(Node(0).regretStorage.get(), flop);
  EXPECT_EQ(Tree().entryTotals[3], 75u);
  EXPECT_EQ(Tree().iteration, 7);
  // With the river forgotten its nodes are not re-created, so nothing is missing.
  Tree().forgottenStreet = 3;
  AllocateNodeStorages(Tree());
  EXPECT_NE(Node(0).regretStorage.get(), flop);
}

TEST_F(StorageFactoryTest, ReconfigurationRefusesPairsWithoutStoragesAndChangesNothing) {
  ReconfigureGame(0, 3);
  EXPECT_EQ(Tree().compressionModes[1], 3);
  EXPECT_STREQ(KindOf(Node(2).averageStorage), "RiverStorage16");
  StorageInterface* before = Node(2).regretStorage.get();
  gCurrentCommand = "set_compression";
  for (auto modes : {std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 2}}) {
    EXPECT_THROW(ReconfigureGame(modes.first, modes.second), CommandError);
    EXPECT_EQ(Node(2).regretStorage.get(), before);
    EXPECT_EQ(Tree().compressionModes[1], 3);
  }
  // A flop-rooted tree of an older file would need the adaptive averages at level fast.
  Tree().formatVersion = 9;
  EXPECT_FALSE(StorageModesAvailableFor(Tree(), 0, 3));
  EXPECT_TRUE(StorageModesAvailableFor(Tree(), 0, 0));
  EXPECT_THROW(ReconfigureGame(0, 3), CommandError);
}

}  // namespace
