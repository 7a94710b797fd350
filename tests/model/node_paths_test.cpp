#include "model/node_paths.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "model/game_tree.h"
#include "model/tree_test_support.h"

namespace {

using tree_test::ErrorOf;
using tree_test::ResetModel;
using tree_test::SetBoard;
using tree_test::SetLines;

constexpr Card kAh = 2 * 13 + 12;
constexpr Card k2h = 26;

class NodePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModel();
    SetBoard("Qs Jd 9c");
    // Check, check-back, a turn check; a lone bet of 50; a bet of 60 that is called.
    SetLines({"0 0 0", "50", "60 60"});
    BuildGameTree(/*withEstimate=*/false);
  }
  void TearDown() override { ResetModel(); }

  static std::string Error(const std::string& path) {
    return ErrorOf("show_node", [&] { ResolveNodePath(path); });
  }
};

TEST_F(NodePathTest, KindsAndCards) {
  struct Case {
    const char* path;
    const char* kind;
    Card turn;
    bool atSplit;
  } cases[] = {
      {"r", "ROOT", -1, false},
      {"r:0", "OOP_DEC", -1, false},
      {"r::0:", "OOP_DEC", -1, false},
      {"r:0:c", "IP_DEC", -1, false},
      {"r:0:c:c", "SPLIT_NODE", -1, true},
      {"r:0:c:c:Ah", "OOP_DEC", kAh, false},
      {"r:0:c:c:ah", "OOP_DEC", kAh, false},
      {"r:0:c:c:2h:c", "IP_DEC", k2h, false},
      {"r:0:c:c:c:c", "END_NODE", -1, false},  // an automatic check-back keeps its street
      {"r:0:c:c:c", "IP_DEC", -1, false},      // the card step may be left out
      {"r:0:b50", "IP_DEC", -1, false},
      {"r:0:b50.0", "IP_DEC", -1, false},
      {"r:0:b0x32", "IP_DEC", -1, false},  // the number rule reads hexadecimal too
      {"r:0:b50:f", "END_NODE", -1, false},
      {"r:0:b50:fold", "END_NODE", -1, false},
      {"r:0:b50:c", "END_NODE", -1, false},  // the automatic call does not end the street
      {"r:0:b60:c", "SPLIT_NODE", -1, true},
      {"r:0:b60:call", "SPLIT_NODE", -1, true},
      {"r:0:b60:b60", "END_NODE", -1, false},  // the same child named as a bet: no split mark
  };
  for (const auto& c : cases) {
    NodePosition position = ResolveNodePath(c.path);
    EXPECT_STREQ(position.KindName(), c.kind) << c.path;
    EXPECT_EQ(position.turn, c.turn) << c.path;
    EXPECT_EQ(position.river, -1) << c.path;
    EXPECT_EQ(position.atSplit, c.atSplit) << c.path;
    EXPECT_EQ(position.IsDecision(), std::string(c.kind).find("_DEC") != std::string::npos) << c.path;
    if (position.IsDecision()) {
      EXPECT_TRUE(gGameTree->nodes[position.ActionIndex()].IsDecision()) << c.path;
    }
  }
}

TEST_F(NodePathTest, ErrorsInTheirOrder) {
  const std::string incorrect = "ERROR: show_node incorrect path\n";
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"", incorrect},
      {":::", incorrect},
      {"x", incorrect},
      {"R", incorrect},
      {"r:1", incorrect},
      {"r:00", incorrect},
      {"r:0:b", "ERROR: Invalid value\n"},
      {"r:0:bx", "ERROR: Invalid value\n"},
      {"r:0:b1e999", "ERROR: Invalid value\n"},
      {"r:0:b49.5", incorrect},
      {"r:0:bnan", incorrect},
      {"r:0:binf", incorrect},
      {"r:0:B5", "ERROR: invalid card\n"},
      {"r:0:c:c:Xx", "ERROR: invalid card\n"},
      {"r:0:B50", incorrect},
      {"r:0:Ah", incorrect},           // no card before any action
      {"r:0:c:Ah", incorrect},         // a card in the middle of a street
      {"r:0:c:c:Qs", incorrect},       // a flop card
      {"r:0:c:c:AhKd", incorrect},     // four characters
      {"r:0:c:c:Ah:Kd", incorrect},    // the turn is already dealt
      {"r:0:c:c:Ah:c:Kd", incorrect},  // the turn check is not a street end
      {"r:0:f", incorrect},            // no fold without a bet
      {"r:0:c:c:c:c:c", incorrect},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.path), c.error) << c.path;
}

TEST_F(NodePathTest, MissingTreeComesFirst) {
  FreeTree();
  for (const char* path : {"r", "r:0:B5", "r:0:b", "nonsense"}) {
    EXPECT_EQ(Error(path), "ERROR: show_node missing/incorrect tree\n") << path;
  }
}

TEST_F(NodePathTest, NodesAddedAfterTheBuildHaveNoActionNode) {
  InsertLine(tree_test::Split("add_line 70"), /*force=*/false);
  EXPECT_EQ(Error("r:0:b70"), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(Error("r:0:b70:c"), "ERROR: show_node incorrect path\n");
  // A node cut and made again is a new node too, even at the same path.
  RemoveLine(tree_test::Split("remove_line 50"));
  InsertLine(tree_test::Split("add_line 50"), /*force=*/false);
  EXPECT_EQ(Error("r:0:b50"), "ERROR: show_node incorrect path\n");
  // Nodes that were built keep their action nodes.
  EXPECT_EQ(ResolveNodePath("r:0:b60:c").ActionIndex(), gLineTrie->Child(60)->Child(60)->nodeIndex);
  // A replaced trie has no built node at all.
  ClearLines();
  InsertLine(tree_test::Split("add_line 60 60"), /*force=*/false);
  EXPECT_EQ(Error("r:0"), "ERROR: show_node incorrect path\n");
  EXPECT_STREQ(ResolveNodePath("r").KindName(), "ROOT");
}

TEST_F(NodePathTest, BuiltNodesReshapedSinceNoLongerResolve) {
  // The lone bet's call was a showdown leaf; a line through it makes it a street end with a
  // turn check below. The check-back after the turn check was a leaf on the turn; a line
  // through it makes it a street end.
  InsertLine(tree_test::Split("add_line 50 50 50"), /*force=*/false);
  InsertLine(tree_test::Split("add_line 0 0 0 0"), /*force=*/false);
  for (const char* path : {"r:0:b50:c", "r:0:b50:c:Ah", "r:0:b50:c:Ah:c", "r:0:c:c:c:c", "r:0:c:c:c:c:2h"}) {
    EXPECT_EQ(Error(path), "ERROR: show_node incorrect path\n") << path;
  }
  // The nodes the lines passed through keep their action nodes.
  EXPECT_STREQ(ResolveNodePath("r:0:b50").KindName(), "IP_DEC");
  EXPECT_STREQ(ResolveNodePath("r:0:b50:f").KindName(), "END_NODE");
  EXPECT_STREQ(ResolveNodePath("r:0:c:c:Ah:c").KindName(), "IP_DEC");
}

TEST_F(NodePathTest, ANewRootWhereTheBuiltOneWasIsNotBuilt) {
  // An allocator may place a new root in the built root's freed storage: do just that.
  SchematicNode* storage = gLineTrie.get();
  storage->~SchematicNode();
  new (storage) SchematicNode;
  InsertLine(tree_test::Split("add_line 0 0"), /*force=*/false);
  EXPECT_EQ(Error("r:0"), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(Error("r:0:c"), "ERROR: show_node incorrect path\n");
}

TEST_F(NodePathTest, ChildIndexCountsTheBuiltActions) {
  // The built root has 60, 50 and the check; lines added or removed since shift the trie's
  // order but not the action a child stands for.
  const SchematicNode* bet = gLineTrie->Child(50);
  const SchematicNode* check = gLineTrie->Child(0);
  InsertLine(tree_test::Split("add_line 70"), /*force=*/false);
  NodePosition trieRoot = ResolveNodePath("r:0");
  EXPECT_EQ(trieRoot.ChildIndexOf(bet), 1);
  EXPECT_EQ(trieRoot.ChildIndexOf(check), 2);
  EXPECT_EQ(trieRoot.ChildIndexOf(gLineTrie->Child(70)), -1);
  RemoveLine(tree_test::Split("remove_line 60"));
  RemoveLine(tree_test::Split("remove_line 70"));
  EXPECT_EQ(trieRoot.ChildIndexOf(bet), 1);
  EXPECT_EQ(trieRoot.ChildIndexOf(check), 2);
}

TEST_F(NodePathTest, CardsFollowTheLowestCardOfTheBuild) {
  gLowCard = 4;  // a later change applies to the next build only
  EXPECT_EQ(ResolveNodePath("r:0:c:c:2h").turn, k2h);
  BuildGameTree(/*withEstimate=*/false);
  EXPECT_EQ(Error("r:0:c:c:5h"), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(ResolveNodePath("r:0:c:c:6h").turn, 2 * 13 + 4);
}

TEST_F(NodePathTest, ParentStreetAndChildIndex) {
  NodePosition turnDecision = ResolveNodePath("r:0:c:c:Ah");
  EXPECT_EQ(turnDecision.Street(), 2);
  EXPECT_EQ(turnDecision.CardMask(), gBuiltFlopMask | CardBit(kAh));
  NodePosition split = turnDecision.Parent();
  EXPECT_EQ(split.node, ResolveNodePath("r:0:c").node);
  EXPECT_EQ(split.turn, -1);  // the flop decision keeps no turn card
  EXPECT_FALSE(split.atSplit);
  NodePosition turnCheck = ResolveNodePath("r:0:c:c:Ah:c");
  EXPECT_EQ(turnCheck.Parent().turn, kAh);
  NodePosition trieRoot = ResolveNodePath("r:0");
  EXPECT_TRUE(trieRoot.Parent().IsRoot());
  NodePosition root = trieRoot.Parent();
  EXPECT_TRUE(root.Parent().IsRoot());
  // Children by descending key: 60, 50, then the check.
  EXPECT_EQ(trieRoot.ChildIndexOf(ResolveNodePath("r:0:b60").node), 0);
  EXPECT_EQ(trieRoot.ChildIndexOf(ResolveNodePath("r:0:b50").node), 1);
  EXPECT_EQ(trieRoot.ChildIndexOf(ResolveNodePath("r:0:c").node), 2);
  EXPECT_EQ(trieRoot.ChildIndexOf(ResolveNodePath("r:0:b50:f").node), -1);
  EXPECT_EQ(ResolveNodePath("r").ActionIndex(), 0);
}

TEST(NodePathRootedTest, RootPositionsCarryTheBuiltCardsButTheirParentDoesNot) {
  ResetModel();
  SetBoard("Qs Jd 3c 2s");
  SetLines({"0 0 0 0"});
  BuildGameTree(/*withEstimate=*/false);
  Card turn = 3 * 13 + 0;
  EXPECT_EQ(ResolveNodePath("r").turn, turn);
  NodePosition trieRoot = ResolveNodePath("r:0");
  EXPECT_EQ(trieRoot.turn, turn);
  EXPECT_EQ(trieRoot.Street(), 2);
  EXPECT_EQ(trieRoot.Parent().turn, -1);
  // On a turn-rooted tree the first street end is followed by the river card.
  NodePosition river = ResolveNodePath("r:0:c:c:Ah");
  EXPECT_EQ(river.turn, turn);
  EXPECT_EQ(river.river, kAh);
  EXPECT_EQ(ErrorOf("show_node", [] { ResolveNodePath("r:0:c:c:2s"); }), "ERROR: show_node incorrect path\n");
  ResetModel();
}

TEST(PositionPrintersTest, CardsAscendingAndAmounts) {
  ResetModel();
  SetBoard("Qs Jd 3c");
  SetLines({"0 0 0", "50 150"});
  BuildGameTree(/*withEstimate=*/false);
  PrintPositionCards(ResolveNodePath("r:0:c:c:Ah"));
  PrintPositionAmounts(ResolveNodePath("r:0:b50:b150"));
  PrintPositionAmounts(ResolveNodePath("r"));
  EXPECT_EQ(TakeOutput(), "3c Jd Qs Ah\n50 150 100\n0 0 100\n");
  ResetModel();
}

}  // namespace
