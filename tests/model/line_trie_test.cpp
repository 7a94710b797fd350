#include "model/line_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/interpreter.h"
#include "support/command_errors.h"

namespace {

class LineTrieTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLines(); }
  void TearDown() override { ClearLines(); }

  // "add_line 50 150" -> the tokens of that command.
  static Tokens Line(const std::string& text) {
    std::istringstream in(text);
    Tokens tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
  }
  // Runs add_line / force_line / remove_line and returns the error line, "" on success.
  static std::string Run(const std::string& text) {
    Tokens tokens = Line(text);
    return ErrorOf(tokens[0], [&] {
      if (tokens[0] == "remove_line") {
        RemoveLine(tokens);
      } else {
        InsertLine(tokens, /*force=*/tokens[0] == "force_line");
      }
    });
  }
  // The node at the end of a key path from the root, or null.
  static const SchematicNode* At(std::vector<double> keys) {
    const SchematicNode* node = gLineTrie.get();
    for (double k : keys) {
      if (node == nullptr) return nullptr;
      node = node->Child(k);
    }
    return node;
  }
  static std::vector<double> Keys(const SchematicNode* node) {
    std::vector<double> keys;
    for (const auto& entry : node->children) keys.push_back(entry.first);
    return keys;
  }
};

void ExpectNode(const SchematicNode* node, int player, int street, int bets, double amount, double inv0,
                double inv1) {
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->player, player);
  EXPECT_EQ(node->streetIndex, street);
  EXPECT_EQ(node->bets, bets);
  EXPECT_EQ(node->amount, amount);
  EXPECT_EQ(node->invested[0], inv0);
  EXPECT_EQ(node->invested[1], inv1);
}

TEST_F(LineTrieTest, BetGetsCallAndFoldLeaves) {
  ASSERT_EQ(Run("add_line 50"), "");
  EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{50}));
  const SchematicNode* bet = At({50});
  ExpectNode(bet, 1, 0, 1, 50, 50, 0);
  EXPECT_EQ(bet->parent, gLineTrie.get());
  EXPECT_EQ(Keys(bet), (std::vector<double>{50, -1}));
  ExpectNode(At({50, 50}), 0, 0, 0, 50, 50, 50);
  ExpectNode(At({50, -1}), 0, 0, 0, 0, 50, 0);  // IP folds having put in nothing
  EXPECT_TRUE(At({50, 50})->children.empty());
  EXPECT_EQ(At({50, -1})->parent, bet);
}

TEST_F(LineTrieTest, CheckCheckRewritesTheAutomaticLeaf) {
  ASSERT_EQ(Run("add_line 0"), "");
  ExpectNode(At({0}), 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(Keys(At({0})), (std::vector<double>{0}));  // check-back only, no fold
  ExpectNode(At({0, 0}), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(Run("add_line 0 0"), "");
  ExpectNode(At({0, 0}), 0, 1, 0, 0, 0, 0);
  EXPECT_TRUE(At({0, 0})->children.empty());
}

TEST_F(LineTrieTest, RaiseCallAndNextStreet) {
  ASSERT_EQ(Run("add_line 50 150 150 150 300"), "");
  ExpectNode(At({50, 150}), 0, 0, 2, 150, 50, 150);
  ExpectNode(At({50, 150, -1}), 0, 0, 0, 50, 50, 150);  // OOP folds at its 50
  ExpectNode(At({50, 150, 150}), 0, 1, 0, 150, 150, 150);
  ExpectNode(At({50, 150, 150, 150}), 1, 1, 0, 150, 150, 150);  // turn check
  ExpectNode(At({50, 150, 150, 150, 300}), 0, 1, 1, 300, 150, 300);
  EXPECT_EQ(Keys(At({50, 150, 150, 150, 300})), (std::vector<double>{300, -1}));
  // The hand-total rule: "50 50 0 0" goes below the level after the call.
  ClearLines();
  EXPECT_EQ(Run("add_line 50 50 0 0"), "ERROR: add_line incorrect or missing argument\n");
  ExpectNode(At({50, 50}), 0, 1, 0, 50, 50, 50);
  EXPECT_TRUE(At({50, 50})->children.empty());
}

TEST_F(LineTrieTest, AutomaticLeavesOnlyWithTheirParent) {
  ASSERT_EQ(Run("add_line 50"), "");
  ASSERT_EQ(Run("remove_line 50 0"), "");  // the fold
  EXPECT_EQ(Keys(At({50})), (std::vector<double>{50}));
  ASSERT_EQ(Run("add_line 50"), "");  // passes through: no new fold
  EXPECT_EQ(Keys(At({50})), (std::vector<double>{50}));
  ASSERT_EQ(Run("remove_line 50 50"), "");  // the call
  EXPECT_TRUE(At({50})->children.empty());
  ASSERT_EQ(Run("add_line 50 120"), "");  // the raise is new: it gets both leaves
  EXPECT_EQ(Keys(At({50})), (std::vector<double>{120}));
  EXPECT_EQ(Keys(At({50, 120})), (std::vector<double>{120, -1}));
}

TEST_F(LineTrieTest, RoundingForceAndRefusedAmounts) {
  ASSERT_EQ(Run("add_line 33.9"), "");
  EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{33}));
  ASSERT_EQ(Run("add_line 50"), "");
  ASSERT_EQ(Run("force_line 0 0"), "");
  EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{0}));
  // Forcing acts at every node of the line, not only the root: the raise and the fold go.
  ClearLines();
  ASSERT_EQ(Run("add_line 50 150"), "");
  ASSERT_EQ(Run("force_line 50 50"), "");
  EXPECT_EQ(Keys(At({50})), (std::vector<double>{50}));

  ClearLines();
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"add_line 50 20", "ERROR: add_line incorrect or missing argument\n"},
      {"add_line 50 nan", "ERROR: add_line incorrect or missing argument\n"},
      {"add_line 50 inf", "ERROR: add_line incorrect or missing argument\n"},
      {"add_line 50 3e9", "ERROR: add_line incorrect or missing argument\n"},
      {"add_line 50 1e999", "ERROR: Invalid value\n"},
      {"add_line 50 x", "ERROR: Invalid value\n"},
      {"force_line 50 -0.5", "ERROR: force_line incorrect or missing argument\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line), c.error) << c.line;
    // The part before the refused amount stays, leaves included.
    EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{50})) << c.line;
    EXPECT_EQ(Keys(At({50})), (std::vector<double>{50, -1})) << c.line;
  }
  // With force, siblings removed before the refusal stay removed.
  ASSERT_EQ(Run("add_line 0"), "");
  EXPECT_EQ(Run("force_line 0 nan"), "ERROR: force_line incorrect or missing argument\n");
  EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{0}));
}

// No node of a line may lie deeper than the bound, the automatic answer to its last bet or
// check included; the part of the line above the refused amount stays.
TEST_F(LineTrieTest, LinesStopAtTheDepthBound) {
  const int n = kMaxLineDepth;
  // add_line with the raises 1 to count, then the amounts of `rest`.
  auto line = [](int count, std::vector<int> rest = {}) {
    std::string text = "add_line";
    for (int a = 1; a <= count; ++a) text.append(1, ' ').append(std::to_string(a));
    for (int a : rest) text.append(1, ' ').append(std::to_string(a));
    return text;
  };
  auto depth = [] {
    int deepest = 0;
    std::vector<std::pair<const SchematicNode*, int>> pending{{gLineTrie.get(), 0}};
    while (!pending.empty()) {
      auto [node, d] = pending.back();
      pending.pop_back();
      deepest = std::max(deepest, d);
      for (const auto& entry : node->children) pending.push_back({entry.second.get(), d + 1});
    }
    return deepest;
  };
  const std::string refused = "ERROR: add_line incorrect or missing argument\n";
  struct Case {
    std::string line;
    std::string error;
    int depth;  // of the trie afterwards
  } cases[] = {
      {line(n - 1), "", n},           // the last raise's call and fold at the bound
      {line(n), refused, n},          // a raise whose answers lie past it
      {line(n - 1, {n - 1}), "", n},  // a call at the bound
      {line(n - 1, {n - 1, n - 1}), refused, n},
      {line(n - 3, {n - 3, n - 3}), "", n},  // call, then a check whose check-back is at the bound
      {line(n - 2, {n - 2, n - 2}), refused, n - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(c.line.size() - 20));
    ClearLines();
    EXPECT_EQ(Run(c.line), c.error);
    EXPECT_EQ(depth(), c.depth);
  }
  // The refused raise left the line above it with its answers.
  std::vector<double> path;
  for (int a = 1; a < n; ++a) path.push_back(a);
  ClearLines();
  ASSERT_EQ(Run(line(n)), refused);
  EXPECT_EQ(Keys(At(path)), (std::vector<double>{n - 1.0, -1}));
}

TEST_F(LineTrieTest, RemoveLine) {
  ASSERT_EQ(Run("add_line 50 150"), "");
  ASSERT_EQ(Run("add_line 0"), "");
  struct Case {
    const char* line;
    const char* error;
  } misses[] = {
      {"remove_line 70", ""},       // absent: ok, no change
      {"remove_line 50 70 0", ""},  // absent in the middle
      {"remove_line", ""},          // no amount
      {"remove_line 50 nan", "ERROR: remove_line incorrect or missing argument\n"},
      {"remove_line 1e10", "ERROR: remove_line incorrect or missing argument\n"},
      {"remove_line abc", "ERROR: Invalid value\n"},
  };
  for (const Case& c : misses) {
    EXPECT_EQ(Run(c.line), c.error) << c.line;
    EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{50, 0})) << c.line;
    EXPECT_EQ(Keys(At({50, 150})), (std::vector<double>{150, -1})) << c.line;
  }
  ASSERT_EQ(Run("remove_line 50 150 0"), "");  // 0 after a bet is the fold
  EXPECT_EQ(Keys(At({50, 150})), (std::vector<double>{150}));
  ASSERT_EQ(Run("remove_line 0 0"), "");  // 0 after 0 is the check-back, not a fold
  EXPECT_TRUE(At({0})->children.empty());
  ASSERT_EQ(Run("remove_line 50.7"), "");  // rounded down like the insert
  EXPECT_EQ(Keys(gLineTrie.get()), (std::vector<double>{0}));
}

TEST_F(LineTrieTest, FindMaxLineAmount) {
  EXPECT_EQ(FindMaxLineAmount(gLineTrie.get(), 0), 0);
  ASSERT_EQ(Run("add_line 0 0 0 100"), "");
  ASSERT_EQ(Run("add_line 50 150 150 400"), "");
  EXPECT_EQ(FindMaxLineAmount(gLineTrie.get(), 0), 400);
  EXPECT_EQ(FindMaxLineAmount(gLineTrie.get(), 1000), 1000);
  EXPECT_EQ(FindMaxLineAmount(At({0}), 0), 100);
  ClearLines();
  ASSERT_EQ(Run("add_line 0"), "");
  EXPECT_EQ(FindMaxLineAmount(gLineTrie.get(), -5), 0);
}

TEST_F(LineTrieTest, CountLineNodesByStreet) {
  ASSERT_EQ(Run("add_line 0 0"), "");
  LineNodeCounts flop = CountLineNodes(gLineTrie.get(), /*rootStreet=*/1);
  EXPECT_EQ(flop.decisions[0][1], 1);
  EXPECT_EQ(flop.decisions[1][1], 1);
  EXPECT_EQ(flop.splits[1], 1);
  EXPECT_EQ(flop.ends[1], 1);
  EXPECT_EQ(flop.total, 4);

  // On a turn root: OOP bets, IP decides. The automatic call leaf keeps its parent's street,
  // so it is an end but not a split until a line passes through it.
  ClearLines();
  ASSERT_EQ(Run("add_line 50"), "");
  LineNodeCounts turn = CountLineNodes(gLineTrie.get(), /*rootStreet=*/2);
  EXPECT_EQ(turn.decisionTotal[0], 49);
  EXPECT_EQ(turn.decisions[1][2], 49);
  EXPECT_EQ(turn.splitTotal, 0);
  EXPECT_EQ(turn.ends[2], 2 * 49);
  EXPECT_EQ(turn.total, 4 * 49);
  ASSERT_EQ(Run("add_line 50 50"), "");
  turn = CountLineNodes(gLineTrie.get(), /*rootStreet=*/2);
  EXPECT_EQ(turn.splits[2], 49);
  EXPECT_EQ(turn.total, 5 * 49);
  EXPECT_EQ(turn.decisions[0][1] + turn.decisions[0][3], 0);

  // A flop line on a river root runs past the river: only its river part is counted.
  ClearLines();
  ASSERT_EQ(Run("add_line 0 0 0 0"), "");
  LineNodeCounts river = CountLineNodes(gLineTrie.get(), /*rootStreet=*/3);
  EXPECT_EQ(river.decisions[0][3], 2352);
  EXPECT_EQ(river.decisions[1][3], 2352);
  EXPECT_EQ(river.splits[3], 2352);
  EXPECT_EQ(river.endTotal, 0);
  EXPECT_EQ(river.total, 3 * 2352);
}

// A trie as deep as a damaged file or a bug could make one; walks and frees must not recurse
// per level. Built by hand, as add_line 0 0 0 ... would, since add_line stops at the bound.
TEST_F(LineTrieTest, DeepLineWithoutRecursion) {
  SchematicNode* node = gLineTrie.get();
  for (int depth = 1; depth <= 200000; ++depth) {
    node = node->GetOrAddChild(0);
    node->streetIndex = depth / 2;  // check, check-back, check, ...
    node->player = depth % 2;
  }
  EXPECT_EQ(FindMaxLineAmount(gLineTrie.get(), 0), 0);
  // Two decisions and a split on each street; nothing past the river is counted.
  EXPECT_EQ(CountLineNodes(gLineTrie.get(), 1).total, 3 * (1 + 49 + 2352));
  ClearLines();
  EXPECT_TRUE(gLineTrie->children.empty());
}

}  // namespace
