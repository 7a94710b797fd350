/*
 * Tests the re-solving of forgotten subgames. The bookkeeping tests check the per-card solved bits
 * of a split record, and check the compatible reach mass and subgame best response against
 * pairwise sums over a full hand list. The fixture tests build a tree, run Iterate, forget a
 * street with the forget command and then call ResolveSubgame, whose target is
 * gSolverSettings.recalc_accuracy for the subgame's street. They check that the re-solved strategy
 * plays like the full solve, that forcing starts afresh and clears the other cards' bits, that
 * calls with nothing to solve return 0 and change nothing, and that the partial commands check
 * their paths.
 */
#include "solver/resolve_subgame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/hand_array_copy.h"
#include "shell/command_handlers.h"
#include "shell/options.h"
#include "solver/board_transfers.h"
#include "solver/solver_fixtures.h"
#include "solver/split_solving.h"
#include "solver/vector_ops.h"

namespace {

using split_test::BuildTree;
using split_test::Iterate;
using split_test::RunCommand;

class ResolveSubgameTest : public split_test::SolverTest {};

// Card index k maps to bit k of splitValue, so indices 0 to 48 are kept; marking an index outside
// that range (negative, or 49 and above) changes nothing, and it never reads as solved.
TEST(SolvedBitsTest, OneBitPerCardIndexUpTo48) {
  for (int32_t k : {0, 31, 32, 47, 48}) {
    SplitRecord record;
    EXPECT_FALSE(IsSubgameSolved(record, k));
    MarkSubgameSolved(record, k);
    EXPECT_EQ(record.splitValue, uint64_t{1} << k) << k;
    for (int32_t other : {0, 31, 32, 47, 48}) EXPECT_EQ(IsSubgameSolved(record, other), other == k) << k;
  }
  SplitRecord record;
  for (int32_t k : {-1, 49, 63, 64, 1000}) {
    MarkSubgameSolved(record, k);
    EXPECT_FALSE(IsSubgameSolved(record, k));
  }
  EXPECT_EQ(record.splitValue, 0u);
}

// Compatible reach mass by card sums against the pairwise sum over the hand list.
TEST(SubgameBestResponseTest, CompatibleMassMatchesThePairwiseSum) {
  std::vector<CardMask> hands;
  // Five board cards leave 47, so the list holds 47 * 46 / 2 = 1081 hands.
  CardMask board = CardBit(0) | CardBit(13) | CardBit(26) | CardBit(39) | CardBit(51);
  for (Card a = 0; a < kCardCount; ++a) {
    for (Card b = a + 1; b < kCardCount; ++b) {
      CardMask hand = CardBit(a) | CardBit(b);
      if ((hand & board) == 0) hands.push_back(hand);
    }
  }
  const int32_t n = static_cast<int32_t>(hands.size());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f);
  HandArray own;
  HandArray opp;
  HandArray values;
  for (HandArray* a : {&own, &opp, &values}) {
    a->Resize(n, /*usePool=*/false);
    for (int32_t i = 0; i < n; ++i) a->data[i] = weight(rng) - (a == &values ? 1.0f : 0.0f);
  }
  // Zeroing every third opponent hand keeps zero weights in the sums.
  for (int32_t i = 0; i < n; i += 3) opp.data[i] = 0;
  double pairwise = 0;
  for (int32_t i = 0; i < n; ++i) {
    double compatible = 0;
    for (int32_t j = 0; j < n; ++j) {
      // Two hands are compatible when they share no card, so a hand is never compatible with
      // itself.
      if ((hands[i] & hands[j]) == 0) compatible += opp.data[j];
    }
    pairwise += own.data[i] * compatible;
  }
  double mass = CompatibleReachMass(own, opp, hands);
  EXPECT_NEAR(mass, pairwise, 1e-9 * pairwise);
  double expected = 0;
  // The best response is the own-reach-weighted sum of values divided by the compatible mass.
  for (int32_t i = 0; i < n; ++i) expected += static_cast<double>(values.data[i]) * own.data[i] / pairwise;
  EXPECT_NEAR(ComputeSubgameBestResponse(values, own, opp, hands), expected, 1e-9);
  EXPECT_EQ(ComputeSubgameBestResponse(values, own, opp, {}), 0.0);
  HandArray none;
  none.count = n;
  // An opponent array with a count but no data gives a NaN result.
  EXPECT_TRUE(std::isnan(ComputeSubgameBestResponse(values, own, none, hands)));
}

// The acting player's reach-weighted share of each action at a node and board.
std::vector<double> ActionShares(const GameTree& tree, const ActionNode& node, int32_t turn, int32_t river,
                                 const HandArray& reach) {
  // EvaluationStrategy fills one row per child action with each hand's probability of taking it;
  // each share is that probability averaged over the given reach.
  std::vector<HandArray> rows(node.children.size());
  EvaluationStrategy(tree, node, rows.data(), turn, river);
  std::vector<double> shares(rows.size(), 0.0);
  double total = 0;
  for (int32_t h = 0; h < reach.count; ++h) total += reach.data[h];
  for (size_t a = 0; a < rows.size(); ++a) {
    for (int32_t h = 0; h < reach.count; ++h) shares[a] += reach.data[h] * rows[a].data[h] / total;
  }
  DestroyHandArrays(rows);
  return shares;
}

ActionNode& FirstSplit(GameTree& tree, int street) {
  for (ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.street == street && !node.splitRecords.empty()) return node;
  }
  // On failure the root is returned so the caller still has a node to use; the test is already
  // marked failed.
  ADD_FAILURE() << "no split of street " << street;
  return tree.nodes[0];
}

TEST_F(ResolveSubgameTest, ResolvedRiverPlaysLikeTheFullSolve) {
  GameTree& tree = BuildTree("Ks 9s 6s", split_test::RiverBetLines());
  Iterate(tree, 300);
  ActionNode& split = FirstSplit(tree, 3);
  ASSERT_EQ(split.player, 0);
  const BoardNode& riverBoard = tree.boardRoot->turnNodes[0].rivers[0];
  HandArray oopReach;
  // RestrictReach puts the first river subgame's collected own reach into oopReach for this river
  // board (turn 0, river 0), so the shares below weigh hands by the acting player's reach there.
  RestrictReach(riverBoard, oopReach, CollectRootSubgames(tree, 3).front()->ownReach);
  std::vector<double> full = ActionShares(tree, split, 0, 0, oopReach);

  RunCommand(CmdForget, "forget rivers");
  gSolverSettings.recalc_accuracy[3] = 0.0005 * tree.pot;
  // The resolve stops once its measure is at most recalc_accuracy[3], here 0.0005 of the pot; it
  // neither advances tree.iteration nor clears the incomplete flag.
  double measure = ResolveSubgame(tree, split, 0, 0, /*force=*/false);
  EXPECT_GT(measure, 0.0);
  EXPECT_LE(measure, 0.0005 * tree.pot);
  EXPECT_TRUE(IsSubgameSolved(split.splitRecords[0], 0));
  EXPECT_EQ(tree.iteration, 300);
  EXPECT_TRUE(tree.HasFlag(kIncompleteTreeFlag));
  std::vector<double> resolved = ActionShares(tree, split, 0, 0, oopReach);
  for (size_t a = 0; a < full.size(); ++a) EXPECT_NEAR(resolved[a], full[a], 0.03) << "action " << a;

  // Solved once: a query asks again and nothing is solved.
  EXPECT_EQ(ResolveSubgame(tree, split, 0, 0, /*force=*/false), 0.0);
  EXPECT_EQ(ActionShares(tree, split, 0, 0, oopReach), resolved);
}

TEST_F(ResolveSubgameTest, MeasureFallsAsTheTargetTightens) {
  GameTree& tree = BuildTree("Ks 9s 6s", split_test::RiverBetLines());
  Iterate(tree, 100);
  RunCommand(CmdForget, "forget rivers");
  ActionNode& split = FirstSplit(tree, 3);
  double last = INFINITY;
  // The first measure comes after 50 cycles, the next ones every 25.
  for (double target : {0.005, 0.001, 0.0003}) {
    gSolverSettings.recalc_accuracy[3] = target * tree.pot;
    // Forced, each pass starts afresh on turn 1, river 2, yet must land below both its own target
    // and the previous measure.
    double measure = ResolveSubgame(tree, split, 1, 2, /*force=*/true);
    EXPECT_LE(measure, target * tree.pot) << target;
    EXPECT_LT(measure, last) << target;
    last = measure;
  }
}

TEST_F(ResolveSubgameTest, TimingLineOnlyWhenVerbose) {
  GameTree& tree = BuildTree("Ks 9s 6s", split_test::RiverBetLines());
  Iterate(tree, 20);
  RunCommand(CmdForget, "forget rivers");
  TakeOutput();
  // A loose target of 5% of the pot keeps both resolves short.
  gSolverSettings.recalc_accuracy[3] = 0.05 * tree.pot;
  ActionNode& split = FirstSplit(tree, 3);
  ResolveSubgame(tree, split, 0, 0, /*force=*/true);
  EXPECT_EQ(TakeOutput(), "");
  int verbosity = gVerbosity;
  // At verbosity 1 the resolve prints one timing line; the old level is put back before the output
  // is checked.
  gVerbosity = 1;
  ResolveSubgame(tree, split, 0, 0, /*force=*/true);
  gVerbosity = verbosity;
  std::string line = TakeOutput();
  EXPECT_EQ(line.rfind("[SolveSubgame: ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "ms]\n") << line;
}

TEST_F(ResolveSubgameTest, ForcedResolveStartsAfreshAndClearsTheOtherCards) {
  GameTree& tree = BuildTree("Ks 9s 6s", split_test::RiverBetLines());
  Iterate(tree, 50);
  RunCommand(CmdForget, "forget rivers");
  gSolverSettings.recalc_accuracy[3] = 0.01 * tree.pot;
  ActionNode& split = FirstSplit(tree, 3);
  ActionNode& deeper = tree.nodes[split.children[0]];
  // Resolving the split's first child solves the split's subgame and marks bit 0 of record 0;
  // river 1 then makes it 0b11, and turn 2 marks bit 0 of record 2.
  ResolveSubgame(tree, deeper, 0, 0, /*force=*/false);
  ResolveSubgame(tree, split, 0, 1, /*force=*/false);
  ResolveSubgame(tree, split, 2, 0, /*force=*/false);
  EXPECT_EQ(split.splitRecords[0].splitValue, 0b11u);
  EXPECT_EQ(split.splitRecords[2].splitValue, 0b1u);
  ResolveSubgame(tree, split, 0, 0, /*force=*/true);
  // New storages for every card: only the card just solved is solved.
  EXPECT_EQ(split.splitRecords[0].splitValue, 0b1u);
  EXPECT_EQ(split.splitRecords[2].splitValue, 0u);
}

TEST_F(ResolveSubgameTest, NothingToSolveReturnsZeroAndLeavesTheTree) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 20);
  ActionNode& turnSplit = FirstSplit(tree, 2);
  ActionNode& riverSplit = FirstSplit(tree, 3);
  // Nothing forgotten.
  EXPECT_EQ(ResolveSubgame(tree, riverSplit, 0, 0, /*force=*/true), 0.0);
  RunCommand(CmdForget, "forget rivers");
  // A node before the forgotten street, a river node without its river.
  EXPECT_EQ(ResolveSubgame(tree, turnSplit, 0, -1, /*force=*/true), 0.0);
  EXPECT_EQ(ResolveSubgame(tree, riverSplit, 0, -1, /*force=*/true), 0.0);
  EXPECT_EQ(ResolveSubgame(tree, riverSplit, 0, 99, /*force=*/true), 0.0);
  // No reach at the split: returns at once instead of dividing by zero.
  riverSplit.splitRecords[0].arrays[0].Free();
  tree.flags &= ~kIncompleteTreeFlag;
  EXPECT_EQ(ResolveSubgame(tree, riverSplit, 0, 0, /*force=*/false), 0.0);
  EXPECT_FALSE(IsSubgameSolved(riverSplit.splitRecords[0], 0));
  EXPECT_EQ(tree.iteration, 20);
  EXPECT_FALSE(tree.HasFlag(kIncompleteTreeFlag));
}

// With the turns forgotten a river node's subgame is the whole turn card below its turn split.
TEST_F(ResolveSubgameTest, TurnSubgameClimbsToTheTurnSplit) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 20);
  RunCommand(CmdForget, "forget turns");
  ActionNode& riverSplit = FirstSplit(tree, 3);
  ActionNode* turnSplit = riverSplit.parentNode;
  while (turnSplit->parentNode->street >= 2) turnSplit = turnSplit->parentNode;
  gSolverSettings.recalc_accuracy[2] = 0.01 * tree.pot;
  // The turn subgame uses the street-2 target; solving turn card 3 sets bit 3 of the turn split's
  // record 0 (1 << 3 = 8), and storage is allocated again for both nodes.
  double measure = ResolveSubgame(tree, riverSplit, 3, 5, /*force=*/false);
  EXPECT_NE(measure, 0.0);
  EXPECT_LE(measure, 0.01 * tree.pot);
  EXPECT_EQ(turnSplit->splitRecords[0].splitValue, uint64_t{1} << 3);
  EXPECT_EQ(turnSplit->allocated, 1);
  EXPECT_EQ(riverSplit.allocated, 1);
}

TEST_F(ResolveSubgameTest, PartialCommandsNeedADecisionPosition) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 20);
  // Nothing forgotten: 0 and ok.
  RunCommand(CmdExploPartial, "explo_partial r:0");
  EXPECT_EQ(TakeOutput(), "0\n");
  RunCommand(CmdSolvePartial, "solve_partial r:0:c:c:Ah:c:c:Kd");
  EXPECT_EQ(TakeOutput(), "solve_partial ok!\n");
  // None of these paths ends at a decision node: no action after the root, a check-check waiting
  // for a turn card, a fold followed by more action, and a check-down past the river.
  for (const char* line : {"explo_partial r", "explo_partial r:0:c:c", "explo_partial r:0:f:f",
                           "explo_partial r:0:c:c:Ah:c:c:Kd:c:c"}) {
    EXPECT_EQ(ErrorOf(CmdExploPartial, tree_test::Split(line)), "ERROR: explo_partial incorrect path\n")
        << line;
  }
  // An unreadable card is reported as such rather than as an incorrect path.
  EXPECT_EQ(ErrorOf(CmdSolvePartial, tree_test::Split("solve_partial r:0:c:c:Xx")), "ERROR: invalid card\n");
  RunCommand(CmdForget, "forget turns");
  TakeOutput();
  // A flop decision while the turns are forgotten: 0.
  RunCommand(CmdExploPartial, "explo_partial r:0");
  EXPECT_EQ(TakeOutput(), "0\n");
  (void)tree;
}

}  // namespace
