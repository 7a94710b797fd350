#include "model/game_tree.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "model/tree_test_support.h"
#include "storage/storage_interface.h"

namespace {

using tree_test::ResetModel;
using tree_test::SetBoard;
using tree_test::SetLines;

// A flop tree by hand: check, check-back to the turn, a turn check, a river decision; a fold
// on the turn and a showdown on the flop whose amount is negative (|amount| counts).
std::vector<NodeRecord> FlopToRiverRecords() {
  return {
      {kDecisionNode, -1, 0, 1, 0},  // 0 flop, OOP
      {kDecisionNode, 0, 1, 1, 0},   // 1 flop, IP
      {kDecisionNode, 1, 0, 2, 0},   // 2 first turn node
      {kDecisionNode, 2, 1, 2, 0},   // 3
      {kDecisionNode, 3, 0, 3, 0},   // 4 first river node
      {kShowdownNode, 4, -1, -1, 60}, {kFoldNode, 3, -1, -1, 70}, {kShowdownNode, 0, -1, -1, -80},
  };
}

TEST(BuildNodeTableTest, LinksKindsAndStatistics) {
  GameTree tree;
  tree.BuildNodeTable(FlopToRiverRecords());
  ASSERT_EQ(tree.nodes.size(), 8u);
  EXPECT_EQ(tree.nodes[0].children, (std::vector<int32_t>{1, 7}));
  EXPECT_EQ(tree.nodes[3].children, (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(tree.nodes[6].parentNode, &tree.nodes[3]);
  EXPECT_EQ(tree.nodes[0].parentNode, nullptr);
  // Terminals take the parent's player; a fold its parent's street, a showdown the river.
  EXPECT_EQ(tree.nodes[6].player, 1);
  EXPECT_EQ(tree.nodes[6].street, 2);
  EXPECT_EQ(tree.nodes[7].player, 0);
  EXPECT_EQ(tree.nodes[7].street, 3);
  EXPECT_EQ(tree.kindCounts[0], 5);
  EXPECT_EQ(tree.kindCounts[1], 2);
  EXPECT_EQ(tree.kindCounts[2], 1);
  EXPECT_EQ(tree.maxTerminalAmount, 80);
  EXPECT_EQ(tree.maxChildren, 2);
  EXPECT_DOUBLE_EQ(tree.avgChildren, 7.0 / 5.0);
}

TEST(BuildNodeTableTest, LocksAndSplitRecordsOnlyWhereAStreetStarts) {
  struct Case {
    const char* name;
    std::vector<NodeRecord> records;
    int node;
    bool locks;
    int splitRecords;
  };
  std::vector<NodeRecord> flop = FlopToRiverRecords();
  std::vector<NodeRecord> turnRoot = {{kDecisionNode, -1, 0, 2, 0}, {kShowdownNode, 0, -1, -1, 10}};
  std::vector<NodeRecord> riverRoot = {{kDecisionNode, -1, 0, 3, 0}, {kShowdownNode, 0, -1, -1, 10}};
  std::vector<NodeRecord> flopOnly = {{kDecisionNode, -1, 0, 1, 0}, {kFoldNode, 0, -1, -1, 10}};
  const Case cases[] = {
      {"flop root", flop, 0, false, 0},
      {"flop IP", flop, 1, false, 0},
      {"first turn node", flop, 2, true, 1},
      {"later turn node", flop, 3, false, 0},
      {"first river node", flop, 4, false, 49},
      {"turn fold", flop, 6, false, 0},
      {"river showdown off the flop", flop, 7, false, 0},
      {"turn-rooted root", turnRoot, 0, true, 1},
      {"river-rooted root", riverRoot, 0, false, 49},
      {"tree never reaching the turn", flopOnly, 0, false, 0},
  };
  for (const Case& c : cases) {
    GameTree tree;
    tree.BuildNodeTable(c.records);
    const ActionNode& node = tree.nodes[c.node];
    EXPECT_EQ(node.turnLocks != nullptr, c.locks) << c.name;
    EXPECT_EQ(node.splitRecords.size(), static_cast<size_t>(c.splitRecords)) << c.name;
  }
}

TEST(SetSolverParametersTest, ByRootStreetAndModePair) {
  struct Case {
    int rootStreet;
    int32_t modes[2];
    int32_t cap;
    int32_t stored[2];
    double exponent;
    double averagingCap;
    int32_t window;
  } cases[] = {
      {1, {0, 0}, 9000, {0, 0}, 1.5, 262143.0, 0},  {1, {0, 3}, 2200, {0, 3}, 1.5, 262143.0, 0},
      {2, {0, 3}, 9000, {0, 0}, 1.5, 262143.0, 0},  {1, {2, 2}, 9000, {2, 2}, 1.5, 262143.0, 30},
      {2, {2, 2}, 9000, {0, 0}, 1.5, 262143.0, 30}, {3, {2, 2}, 9000, {0, 0}, 4.0, DBL_MAX, 30},
      {3, {1, 1}, 9000, {0, 0}, 4.0, DBL_MAX, 0},
  };
  for (const Case& c : cases) {
    GameTree tree;
    tree.BuildNodeTable(
        std::vector<NodeRecord>{{kDecisionNode, -1, 0, c.rootStreet, 0}, {kShowdownNode, 0, -1, -1, 250}});
    tree.SetSolverParameters(c.modes[0], c.modes[1]);
    SCOPED_TRACE(testing::Message() << "street " << c.rootStreet << " modes " << c.modes[0] << c.modes[1]);
    EXPECT_EQ(gIterationCap, c.cap);
    EXPECT_EQ(tree.storage.compressionModes[0], c.stored[0]);
    EXPECT_EQ(tree.storage.compressionModes[1], c.stored[1]);
    EXPECT_EQ(gAveragingExponent, c.exponent);
    EXPECT_EQ(gAveragingCap, c.averagingCap);
    EXPECT_EQ(gHandGroupWindow, c.window);
    EXPECT_DOUBLE_EQ(tree.storage.regretScale, 125.0 / 250);
  }
  gIterationCap = 9000;
}

TEST(SetSolverParametersTest, RegretScaleUsesThePrecisionExponentAndStaysFinite) {
  GameTree tree;
  tree.BuildNodeTable(std::vector<NodeRecord>{{kDecisionNode, -1, 0, 1, 0}, {kShowdownNode, 0, -1, -1, 50}});
  gSolverSettings.precision_exponent = 3;
  tree.SetSolverParameters(0, 0);
  EXPECT_DOUBLE_EQ(tree.storage.regretScale, 125.0 / 50 * 8);
  // Every terminal amount 0 (a pot of 0 and only checks): no division by zero.
  GameTree zero;
  zero.BuildNodeTable(std::vector<NodeRecord>{{kDecisionNode, -1, 0, 1, 0}, {kShowdownNode, 0, -1, -1, 0}});
  zero.SetSolverParameters(0, 0);
  EXPECT_TRUE(std::isfinite(zero.storage.regretScale));
  EXPECT_GT(zero.storage.regretScale, 0);
  gSolverSettings.precision_exponent = 0;
}

class BuiltTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModel(); }
  void TearDown() override { ResetModel(); }
};

TEST_F(BuiltTreeTest, FlagsNameTheSetBitsInOrder) {
  EXPECT_EQ(FormatTreeFlags(), "");
  SetBoard("Ah Kd 7c");
  SetLines({"0 0"});
  BuildGameTree(/*withEstimate=*/false);
  EXPECT_EQ(FormatTreeFlags(), "ISOMORPHISM_ON NEW_TREE");
  gGameTree->flags &= ~kNewTreeFlag;  // after an iteration
  EXPECT_EQ(FormatTreeFlags(), "ISOMORPHISM_ON");
  gGameTree->flags |= kIncompleteTreeFlag;  // after forget
  EXPECT_EQ(FormatTreeFlags(), "INCOMPLETE_TREE ISOMORPHISM_ON");
  gIsomorphismSettings[1] = 0;
  BuildGameTree(/*withEstimate=*/false);
  EXPECT_EQ(FormatTreeFlags(), "NEW_TREE");
}

TEST_F(BuiltTreeTest, RootHandsAndWeightsFollowTheRootStreet) {
  struct Case {
    const char* board;
    int hands;
    int turnIndex;
    int riverIndex;
  } cases[] = {
      {"Ah Kd 7c", 1176, -1, -1},
      {"Ah Kd 7c 2s", 1128, 0, -1},
      {"Ah Kd 7c 2s 3h", 1081, 0, 0},
  };
  for (const auto& c : cases) {
    SetBoard(c.board);
    SetLines({"0 0"});
    BuildGameTree(/*withEstimate=*/false);
    const GameTree& tree = *gGameTree;
    SCOPED_TRACE(c.board);
    EXPECT_EQ(tree.turnIndex, c.turnIndex);
    EXPECT_EQ(tree.riverIndex, c.riverIndex);
    ASSERT_EQ(tree.rangeWeights[0].size(), static_cast<size_t>(c.hands));
    // Uniform ranges: each hand's reach is 1 over the number of compatible ordered pairs,
    // that is hands x (hands that miss it) = n x C(cards - 2, 2), cards left after the board.
    int cards = 52 - CardCount(tree.boardMask);
    double pairs = static_cast<double>(c.hands) * ((cards - 2) * (cards - 3) / 2);
    EXPECT_FLOAT_EQ(tree.normalizedReach[0][0], static_cast<float>(1.0 / pairs));
    EXPECT_FLOAT_EQ(tree.normalizedReach[1][c.hands - 1], static_cast<float>(1.0 / pairs));
    EXPECT_EQ(tree.maxRangeWeight[0], 1.0);
  }
}

TEST_F(BuiltTreeTest, RiverLayoutsForEveryActionCount) {
  SetBoard("Ah Kd 7c 2s");
  SetLines({"0 0 0 0", "50 150", "40"});  // the root has three actions
  BuildGameTree(/*withEstimate=*/false);
  const GameTree& tree = *gGameTree;
  ASSERT_EQ(tree.maxChildren, 3);
  ASSERT_EQ(tree.riverLayouts.size(), 4u);
  EXPECT_EQ(tree.riverLayouts[0], nullptr);
  // A turn-rooted tree: one turn, 48 rivers of C(47, 2) = 1081 hands each (padded to 1084).
  for (int n = 1; n <= 3; ++n) {
    ASSERT_NE(tree.riverLayouts[n], nullptr);
    EXPECT_EQ(tree.riverLayouts[n]->actionCount, n);
    EXPECT_EQ(tree.riverLayouts[n]->rowCount, 48);
    EXPECT_EQ(tree.riverLayouts[n]->entryCount, n * 48 * 1081);
    EXPECT_EQ(tree.riverLayouts[n]->paddedEntries, n * 48 * 1084);
  }
}

TEST_F(BuiltTreeTest, RangesThatDoNotFitTheSuitFoldingAreRefused) {
  // The build checks symmetry first; this reaches the board tree with ranges it cannot fold.
  std::vector<double> oop(kComboCount, 1.0);
  std::vector<double> ip(kComboCount, 1.0);
  oop[ComboIndexOfMask(ParseCardList("2c2d"))] = 0;
  ip[ComboIndexOfMask(ParseCardList("2c2d"))] = 0;
  GameTree tree;
  tree.BuildNodeTable(FlopToRiverRecords());
  testing::internal::CaptureStdout();
  std::string error = tree_test::ErrorOf(
      "build_tree", [&] { SetupBoardAndRanges(tree, ParseCardList("AhKh7h"), -1, -1, oop, ip, 1); });
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "ERROR: build_tree inconsistent range, use 'set_isomorphism 0 0' if intended\n");
  EXPECT_EQ(printed.rfind("isomorph error: ", 0), 0u) << printed.substr(0, 200);

  // Turn-rooted, QcJc dropped. In canonical suits hearts are clubs, spades diamonds, clubs
  // hearts and diamonds spades: the board is Ac Kc 7c 2d and QhJh is missing. Each hearts
  // river stands for hearts and spades, and QsJs's image QhJh is absent on all 13 of them:
  // one line per missing hand, in river (rank) order, straight to standard output.
  oop = ip = std::vector<double>(kComboCount, 1.0);
  oop[ComboIndexOfMask(ParseCardList("QcJc"))] = 0;
  ip[ComboIndexOfMask(ParseCardList("QcJc"))] = 0;
  GameTree turnTree;
  turnTree.BuildNodeTable(
      std::vector<NodeRecord>{{kDecisionNode, -1, 0, 2, 0}, {kShowdownNode, 0, -1, -1, 10}});
  testing::internal::CaptureStdout();
  error = tree_test::ErrorOf("build_tree", [&] {
    SetupBoardAndRanges(turnTree, ParseCardList("AhKh7h"), LowestCard(ParseCardList("2s")), -1, oop, ip, 1);
  });
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "ERROR: build_tree inconsistent range, use 'set_isomorphism 0 0' if intended\n");
  std::ostringstream expected;
  for (const char* rank : {"2", "3", "4", "5", "6", "7", "8", "9", "T", "J", "Q", "K", "A"})
    expected << "isomorph error: 7c Kc Ac 2d " << rank << "h  | Js Qs  | Jh Qh \n";
  EXPECT_EQ(printed, expected.str());
}

}  // namespace
