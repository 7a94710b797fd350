#include "model/tree_building.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "model/game_tree_state.h"
#include "model/node_paths.h"
#include "model/tree_test_support.h"
#include "shell/command_handlers.h"

namespace {

using tree_test::ErrorOf;
using tree_test::ResetModel;
using tree_test::SetBoard;
using tree_test::SetLines;
using tree_test::Split;

int Combo(const char* cards) { return ComboIndexOfMask(ParseCardList(cards)); }

int MaxNodeIndex(const SchematicNode* node) {
  int largest = node->nodeIndex;
  for (const auto& [key, child] : node->children) largest = std::max(largest, MaxNodeIndex(child.get()));
  return largest;
}

// On a monotone flop the other suits fold into one. A pair class with no weight but a
// vanishing one on 2c2d passes the symmetry check (within its tolerance), yet the board
// tree finds 2c2d's images missing and refuses the ranges.
void BreakSuitFolding() {
  SetBoard("Ah Kh 7h");
  for (const char* pair : {"2c2d", "2c2h", "2c2s", "2d2h", "2d2s", "2h2s"}) {
    gRange[0][Combo(pair)] = gRange[1][Combo(pair)] = 0;
  }
  gRange[0][Combo("2c2d")] = 1e-300;
}

const char kUnmappableRange[] = "inconsistent range, use 'set_isomorphism 0 0' if intended\n";

class TreeBuildingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModel(); }
  void TearDown() override { ResetModel(); }

  static std::string Build() {
    return ErrorOf("build_tree", [] { BuildGameTree(/*withEstimate=*/false); });
  }
  static std::string Command(void (*handler)(const Tokens&), const std::string& line) {
    Tokens tokens = Split(line);
    return ErrorOf(tokens[0], [&] { handler(tokens); });
  }
};

TEST_F(TreeBuildingTest, SymmetryOfRangesUnderIsomorphism) {
  SetBoard("Ah Kd 7c");
  SetLines({"0 0"});
  gRange[0][Combo("AcKc")] = 0.5;  // the other suited ace-kings touch the flop but AsKs
  const std::string message =
      "ERROR: build_tree inconsistent range: OOP P(Kc Ac) == 0.5, P(Ks As) == 1, use "
      "'set_isomorphism 0 0' if intended\n";
  EXPECT_EQ(Build(), message);
  EXPECT_FALSE(IsTreePresent());
  gIsomorphismSettings[1] = 0;
  EXPECT_EQ(Build(), "");

  // The IP range is checked as well, and "%.2g" rounds the weights it names.
  gIsomorphismSettings[1] = 1;
  gRange[0][Combo("AcKc")] = 1;
  gRange[1][Combo("9c9d")] = 0.123456;
  EXPECT_EQ(Build(),
            "ERROR: build_tree inconsistent range: IP P(9c 9d) == 0.12, P(9c 9h) == 1, use "
            "'set_isomorphism 0 0' if intended\n");

  // A turn-rooted tree is checked only with turn isomorphism on, against the whole board.
  SetBoard("Ah Kd 7c 9h");
  EXPECT_EQ(Build(), "");
  gIsomorphismSettings[2] = 1;
  EXPECT_EQ(Build(),
            "ERROR: build_tree inconsistent range: IP P(9c 9d) == 0.12, P(9c 9s) == 1, use "
            "'set_isomorphism 0 0' if intended\n");
  gRange[1][Combo("9c9d")] = 1;
  EXPECT_EQ(Build(), "");
  // River-rooted trees never fold suits.
  gRange[1][Combo("9c9d")] = 0.5;
  SetBoard("Ah Kd 7c 9h 2s");
  EXPECT_EQ(Build(), "");
}

TEST_F(TreeBuildingTest, RefusedBuildsChangeNothing) {
  SetBoard("Ah Kd 7c");
  SetLines({"50 150 150"});
  ASSERT_EQ(Build(), "");
  const GameTree* tree = gGameTree;
  int32_t raiseIndex = gLineTrie->Child(50)->Child(150)->nodeIndex;
  ASSERT_GT(raiseIndex, 0);

  struct Case {
    const char* name;
    void (*change)();
    std::string error;
  } cases[] = {
      {"asymmetric range", [] { gRange[1][Combo("2c2d")] = 0.5; },
       "ERROR: build_tree inconsistent range: IP P(2c 2d) == 0.5, P(2c 2h) == 1, use "
       "'set_isomorphism 0 0' if intended\n"},
      {"decision past the river",
       [] {
         SetLines({"0 0 0 0 0 0 0", "10"});
       },
       "ERROR: build_tree invalid line\n"},
      {"line deeper than the bound",  // add_line stops short of it; a trie made otherwise
       [] {
         SchematicNode* node = gLineTrie.get();
         for (int a = 1; a <= kMaxLineDepth + 1; ++a) {
           node = node->GetOrAddChild(a);
           node->player = a % 2;
         }
       },
       "ERROR: build_tree invalid line\n"},
      {"no weight for IP", [] { gRange[1].assign(kComboCount, 0.0); }, "ERROR: build_tree ranges not set\n"},
      {"only blocked pairs",
       [] {
         gRange[0].assign(kComboCount, 0.0);
         gRange[1].assign(kComboCount, 0.0);
         gRange[0][Combo("AhAs")] = 1;
         gRange[1][Combo("AsKs")] = 1;
       },
       "ERROR: build_tree ranges not set\n"},
      {"weight only on board combos",
       [] { gRange[1].assign(kComboCount, 0.0), gRange[1][Combo("QsJd")] = 1; },
       "ERROR: build_tree ranges not set\n"},
      {"board below the lowest card", [] { gLowCard = 4, SetBoard("Ah Kd 5c"); },
       "ERROR: build_tree invalid card\n"},
      {"ranges the board tree refuses", BreakSuitFolding,
       std::string("ERROR: build_tree ") + kUnmappableRange},
      {"river decision too wide for a storage layout",
       [] {
         std::vector<std::string> lines;
         for (int bet = 1; bet <= 900; ++bet) lines.push_back("0 0 0 0 " + std::to_string(bet));
         SetLines(lines);
       },
       "ERROR: build_tree out of memory\n"},
  };
  for (const Case& c : cases) {
    SetBoard("Qs Jd 9c");  // a change of board must not reach the snapshots either
    tree_test::SetUniformRanges();
    gLowCard = 0;
    SetLines({"70", "50 150 150"});  // fresh nodes: a refused build must leave their index 0
    c.change();
    testing::internal::CaptureStdout();  // the board tree names the missing hands there
    EXPECT_EQ(Build(), c.error) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gGameTree, tree) << c.name;
    EXPECT_TRUE(IsTreePresent()) << c.name;
    EXPECT_EQ(gBuiltFlopMask, ParseCardList("AhKd7c")) << c.name;
    EXPECT_EQ(gBuiltRange[1][Combo("2c2d")], 1.0) << c.name;
    EXPECT_EQ(MaxNodeIndex(gLineTrie.get()), 0) << c.name;
  }
  SetBoard("Ah Kd 7c");
  tree_test::SetUniformRanges();
  gLowCard = 0;
  SetLines({"50 150 150"});
  ASSERT_EQ(Build(), "");
  EXPECT_EQ(gLineTrie->Child(50)->Child(150)->nodeIndex, raiseIndex);
}

// No river node has that many actions, so the flop node needs no layout of its width.
TEST_F(TreeBuildingTest, WideFlopDecisionBuilds) {
  SetBoard("Ah Kd 7c");
  std::vector<std::string> lines;
  for (int bet = 1; bet <= 900; ++bet) lines.push_back(std::to_string(bet));
  SetLines(lines);
  EXPECT_EQ(Build(), "");
  EXPECT_EQ(gGameTree->maxChildren, 900);
}

TEST_F(TreeBuildingTest, LowestCardOfTheBuildZeroesCombosAndStaysWithTheTree) {
  SetBoard("Ah Kd 7c");
  SetLines({"0 0"});
  gLowCard = 4;  // sixes and up
  ASSERT_EQ(Build(), "");
  EXPECT_EQ(gBuiltRange[0][Combo("6c5c")], 0.0);
  EXPECT_EQ(gBuiltRange[1][Combo("Ac2d")], 0.0);
  EXPECT_EQ(gBuiltRange[0][Combo("6c6d")], 1.0);
  // 36 cards in play, 3 on the flop: C(33, 2) root hands.
  EXPECT_EQ(gGameTree->rangeWeights[0].size(), 528u);
  EXPECT_EQ(gGameTree->rules.lowCard, 4);
  gLowCard = 0;
  EXPECT_EQ(gGameTree->rules.lowCard, 4);
}

TEST_F(TreeBuildingTest, SnapshotsEffectiveStackAndRecords) {
  SetBoard("Ah Kd 7c 2s");
  SetLines({"50 150 150", "33.9"});
  ASSERT_EQ(Build(), "");
  EXPECT_EQ(gEffectiveStack, 150);
  EXPECT_EQ(gBuiltTurnMask, ParseCardList("2s"));
  EXPECT_EQ(BuiltRootStreet(), 2);
  // Records in pre-order, children by descending key: root, 50, 150, 150 (call), -1, 50, -1, 33...
  const GameTree& tree = *gGameTree;
  ASSERT_EQ(tree.nodes.size(), 10u);
  const SchematicNode* bet = gLineTrie->Child(50);
  EXPECT_EQ(bet->nodeIndex, 1);
  EXPECT_EQ(bet->Child(150)->nodeIndex, 2);
  EXPECT_EQ(bet->Child(150)->Child(150)->nodeIndex, 3);
  EXPECT_EQ(bet->Child(150)->Child(-1)->nodeIndex, 4);
  EXPECT_EQ(bet->Child(50)->nodeIndex, 5);
  EXPECT_EQ(bet->Child(-1)->nodeIndex, 6);
  EXPECT_EQ(gLineTrie->Child(33)->nodeIndex, 7);
  // Leaves win half the pot plus their amount; a fold leaf keeps the bettor's level.
  EXPECT_EQ(tree.nodes[3].kind, kShowdownNode);
  EXPECT_EQ(tree.nodes[3].amount, 50 + 150);
  EXPECT_EQ(tree.nodes[4].kind, kFoldNode);
  EXPECT_EQ(tree.nodes[4].amount, 50 + 50);
  EXPECT_EQ(tree.nodes[4].player, 0);  // OOP folds to the raise
  EXPECT_EQ(tree.nodes[1].street, 2);
}

TEST_F(TreeBuildingTest, CutLineRemovesOneActionAndRebuilds) {
  SetBoard("Ah Kd 7c");
  SetLines({"0 0", "50 150 150"});
  ASSERT_EQ(Build(), "");
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0:b50:b150"), "");
  EXPECT_EQ(gLineTrie->Child(50)->Child(150), nullptr);
  EXPECT_EQ(gGameTree->nodes.size(), 6u);  // root, bet, its call and fold, check, check-back
  EXPECT_EQ(Command(CmdCutLine, "cut_line r"), "ERROR: cut_line can't cut root\n");
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0"), "ERROR: cut_line can't cut root\n");
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0:b70"), "ERROR: cut_line incorrect path\n");

  // A refused rebuild leaves the trie and the tree as they were.
  const GameTree* tree = gGameTree;
  gRange[0][Combo("2c2d")] = 0.5;
  EXPECT_NE(Command(CmdCutLine, "cut_line r:0:c"), "");
  EXPECT_NE(gLineTrie->Child(0), nullptr);
  EXPECT_EQ(gGameTree, tree);
  EXPECT_EQ(ResolveNodePath("r:0:c:c").node, gLineTrie->Child(0)->Child(0));
  gRange[0][Combo("2c2d")] = 1;
  // So does one the board tree refuses, after every check before it has passed.
  BreakSuitFolding();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0:c"), std::string("ERROR: cut_line ") + kUnmappableRange);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gGameTree, tree);
  EXPECT_EQ(gBuiltFlopMask, ParseCardList("AhKd7c"));
  EXPECT_EQ(ResolveNodePath("r:0:c:c").node, gLineTrie->Child(0)->Child(0));
  EXPECT_EQ(ResolveNodePath("r:0:b50").ActionIndex(), 1);
  SetBoard("Ah Kd 7c");
  tree_test::SetUniformRanges();

  // The root's last action cannot go.
  ASSERT_EQ(Command(CmdCutLine, "cut_line r:0:c"), "");
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0:b50"), "ERROR: cut_line lines not set\n");
  EXPECT_NE(gLineTrie->Child(50), nullptr);

  FreeTree();
  EXPECT_EQ(Command(CmdCutLine, "cut_line r:0:b50"), "ERROR: cut_line missing/incorrect tree\n");
}

TEST_F(TreeBuildingTest, BuildingAndFreeingRepeatedlyKeepsNothing) {
  // Run under the sanitizer build, where a leaked tree, board node, storage or pool block fails
  // the run. The command chooses the compression level and so makes every node's storages.
  SetBoard("Ah Kh 7h");
  SetLines({"0 0 0 0 0 0", "50 150 150 300"});
  // Pocket pairs only: short hand lists keep the hundred builds quick.
  for (int p = 0; p < 2; ++p) {
    for (int combo = 0; combo < kComboCount; ++combo) {
      CardMask cards = gPositionCardMask[gComboIndexToPosition[combo]];
      gRange[p][combo] = RankOf(LowestCard(cards)) == RankOf(HighestCard(cards)) ? 1 : 0;
    }
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Command(CmdBuildTree, "build_tree"), "");
    ASSERT_NE(gGameTree->nodes[0].regretStorage, nullptr);
    if (i % 2 == 0) FreeTree();
  }
  FreeTree();
  EXPECT_EQ(gGameTree, nullptr);
  EXPECT_FALSE(IsTreePresent());
}

}  // namespace
