/*
 * Computes per-combo showdown equity and compatible weight on a board. CalcEquity and
 * ComputeBoardEquity build a free-standing board tree for the given cards, while CalcNodeEquity
 * uses the solved tree's board tree. Both spread the 1326-entry weight tables into the hand order
 * of the chosen level. AccumulateEquity then recurses from the flop through turns to rivers,
 * adding showdown values against the opponent's reach. The sums are divided by compatible weight,
 * clamped and mapped back to combo tables. A turn or river index of -1 means that street is not
 * fixed.
 */
#include "analysis/equity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/query_board.h"
#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "model/hand_evaluator.h"
#include "model/hand_lists.h"
#include "shell/settings.h"
#include "solver/board_transfers.h"
#include "solver/chance_nodes.h"
#include "solver/group_masks.h"
#include "solver/showdown_kernels.h"
#include "solver/vector_ops.h"

namespace {

// Freeing first drops any earlier size and contents, so the array comes back zeroed at exactly
// `count` hands.
void ZeroFilled(HandArray& array, int32_t count) {
  array.Free();
  array.count = count;
  array.EnsureAllocated(/*zero=*/true);
}

// The board node whose hands a level's arrays follow; null for the root.
const BoardNode* LevelNode(const BoardRoot& root, int32_t turn, int32_t river) {
  return RootBoardNode(root, turn, river);
}
const std::vector<CardMask>& LevelHands(const BoardRoot& root, int32_t turn, int32_t river) {
  return RootHandList(root, turn, river);
}
const int16_t* LevelComboMap(const BoardRoot& root, int32_t turn, int32_t river) {
  const BoardNode* node = LevelNode(root, turn, river);
  // LevelNode is null at the root, so the root's own map is used there.
  return node != nullptr ? node->comboToHand.data() : root.comboToHand.data();
}

// A 1326-double table spread into the level's hand order.
void SpreadCombos(HandArray& out, const BoardRoot& root, int32_t turn, int32_t river,
                  const std::vector<double>& table) {
  // The array is zeroed first, so hands the combo map does not reach keep weight 0.
  ZeroFilled(out, static_cast<int32_t>(LevelHands(root, turn, river).size()));
  FromComboTable(out, table.data(), LevelComboMap(root, turn, river));
}

// Steps shared by both equity cores once the board node is known: the walk, the
// compatible-weight sums and the per-combo tables in ComboIndex order (canonical suits for a
// tree under isomorphism).
void EquityOnBoard(const BoardRoot& root, int32_t turn, int32_t river, const std::vector<double>& own,
                   const std::vector<double>& opponent, float* equityOut, float* weightOut) {
  EquityWork work;
  work.root = &root;
  work.turn = turn;
  work.river = river;
  SpreadCombos(work.reach, root, turn, river, opponent);
  AccumulateEquity(work);
  HandArray ownReach;
  SpreadCombos(ownReach, root, turn, river, own);
  HandArray equity;
  HandArray weight;
  SumCompatibleRange(equity, weight, work.result, work.reach, ownReach, LevelHands(root, turn, river),
                     RunoutScale(turn, river, root.rules.lowCard));
  // The walk sums rounded showdown values of the whole opposing range: where a hand's
  // compatible weight is tiny next to that range, the quotient strays outside [-1, 1].
  for (int32_t h = 0; equity.data != nullptr && h < equity.count; ++h) {
    equity.data[h] = std::clamp(equity.data[h], -1.0f, 1.0f);
  }
  const int16_t* map = LevelComboMap(root, turn, river);
  HandArray::ToComboTable(equityOut, equity, map, /*nanFlag=*/true);
  HandArray::ToComboTable(weightOut, weight, map, /*nanFlag=*/true);
}

}  // namespace

// This is the number of runouts a level stands for: 1 at a river, the UnseenCardCount for 4 cards
// at a turn, and at the flop the product of the counts for 3 and 4 cards.
double RunoutScale(int32_t turn, int32_t river, int lowCard) {
  if (river >= 0) return 1.0;
  if (turn >= 0) return UnseenCardCount(4, lowCard);
  return static_cast<double>(UnseenCardCount(3, lowCard)) * static_cast<double>(UnseenCardCount(4, lowCard));
}

void AccumulateEquity(EquityWork& work) {
  const BoardRoot& root = *work.root;
  const int k = root.rules.lowCard;
  // At a fixed river the opponent's reach goes straight into the showdown values with weight 1.0,
  // after the per-group masks of that reach are built.
  if (work.turn >= 0 && work.river >= 0) {
    const BoardNode& riverNode = root.turnNodes[work.turn].rivers[work.river];
    BuildGroupNonzeroMasks(ThreadGroupMasks(), work.reach, riverNode);
    ShowdownValues(riverNode, work.result, work.reach, 1.0);
    return;
  }
  // At a turn each river child gets the reach cut down to that river's hands. Its result is
  // scattered back and summed, and the sum is divided by the river count to give an average.
  if (work.turn >= 0) {
    const BoardNode& turnNode = root.turnNodes[work.turn];
    ZeroFilled(work.result, turnNode.HandCount());
    for (size_t i = 0; i < turnNode.rivers.size(); ++i) {
      const BoardNode& riverNode = turnNode.rivers[i];
      EquityWork child;
      child.root = &root;
      child.turn = work.turn;
      child.river = static_cast<int32_t>(i);
      RestrictReach(riverNode, child.reach, work.reach);
      AccumulateEquity(child);
      ScatterAddToParent(riverNode, work.result, child.result);
    }
    Scale(work.result, 1.0f / static_cast<float>(UnseenCardCount(4, k)));
    return;
  }
  // At the root, the reach is gathered into a turn's hand order only when the root reach holds
  // data; otherwise the child gets just a count and no storage.
  ZeroFilled(work.result, root.HandCount());
  for (size_t i = 0; i < root.turnNodes.size(); ++i) {
    const BoardNode& turnNode = root.turnNodes[i];
    EquityWork child;
    child.root = &root;
    child.turn = static_cast<int32_t>(i);
    child.reach.count = turnNode.HandCount();
    if (work.reach.data != nullptr) {
      child.reach.EnsureAllocated(/*zero=*/false);
      GatherByMap(child.reach, work.reach, turnNode.parentMaps[0].data());
    }
    AccumulateEquity(child);
    // A turn node with weight w stands for w turns, so its result is added once through each of
    // its w parent maps.
    for (int32_t j = 0; j < turnNode.weight; ++j) {
      ScatterAddOnePermutation(work.result, child.result, turnNode.parentMaps[j].data());
    }
  }
  // Dividing by the turn count turns the summed turns into an average, just as at the turn level.
  Scale(work.result, 1.0f / static_cast<float>(UnseenCardCount(3, k)));
}

void CalcEquity(CardMask flop, Card turn, Card river, const std::vector<double>& own,
                const std::vector<double>& opponent, std::vector<double>& equity,
                std::vector<double>& weight) {
  HandRules rules;
  rules.lowCard = CurrentLowCard();
  rules.mustUseHoleCards = CurrentMustUseHoleCards();
  rules.categoryOrder = CurrentHandCategoryOrder();
  BoardRoot root;
  // With isomorphism off, cardToChild maps the actual turn and river cards to child indices.
  BuildBoardTree(root, flop, turn, river, /*isomorphism=*/false, rules);
  SetHoles(root, own.data(), opponent.data());
  int32_t turnIndex = turn >= 0 ? root.cardToChild[turn] : -1;
  // The river index is resolved only when a turn index exists; a river without a turn stays -1, as
  // at the flop.
  int32_t riverIndex = river >= 0 && turnIndex >= 0 ? root.turnNodes[turnIndex].cardToChild[river] : -1;
  float equityTable[kComboCount];
  float weightTable[kComboCount];
  EquityOnBoard(root, turnIndex, riverIndex, own, opponent, equityTable, weightTable);
  equity.assign(equityTable, equityTable + kComboCount);
  weight.assign(weightTable, weightTable + kComboCount);
  MarkOutsideRange(own, equity, weight);
}

void ComputeBoardEquity(CardMask flop, CardMask turn, CardMask river, const std::vector<double>& own,
                        const std::vector<double>& opponent, std::vector<double>& equity,
                        std::vector<double>& weight) {
  std::vector<double> raw;
  std::vector<double> rawWeight;
  // An empty mask gives -1 (street not fixed); otherwise the mask's lowest card is used.
  CalcEquity(flop, turn != 0 ? LowestCard(turn) : -1, river != 0 ? LowestCard(river) : -1, own, opponent, raw,
             rawWeight);
  // This maps equity from [-1, 1] to [0, 1]: -1 gives 0, 0 gives 0.5 and 1 gives 1. A NaN stays
  // NaN.
  for (double& e : raw) e = 0.5 * (1.0 + e);
  equity = ReorderComboValues(gPositionToComboIndex, raw);
  weight = ReorderComboValues(gPositionToComboIndex, rawWeight);
}

void CalcNodeEquity(int p, Card turn, Card river, const std::vector<double>& own,
                    const std::vector<double>& opponent, std::vector<double>& equity,
                    std::vector<double>& weight) {
  GameTree* tree = gGameTree;
  // Without a tree, equity and weight are left as the caller passed them.
  if (tree == nullptr) return;
  EnsureStoragesReady();  // nothing here reads them; a failure is not reported
  BoardIndices indices = ResolveBoardIndices(turn, river);
  // A requested turn or river the tree does not hold also returns with the outputs unchanged.
  if ((turn >= 0 && indices.turn < 0) || (river >= 0 && indices.river < 0)) return;
  const bool isomorphism = tree->HasFlag(kIsomorphismOnFlag);
  std::vector<double> ownWeights = own;
  std::vector<double> opponentWeights = opponent;
  // Under isomorphism both ranges are permuted into the tree's canonical suits for this flop, turn
  // and river; TableToRealCombos maps the results back to the real cards.
  if (isomorphism) {
    const CardMask turnMask = turn >= 0 ? CardBit(turn) : 0;
    const CardMask riverMask = river >= 0 ? CardBit(river) : 0;
    PermuteRange(tree->flopMask, turnMask, riverMask, ownWeights.data(), own.data());
    PermuteRange(tree->flopMask, turnMask, riverMask, opponentWeights.data(), opponent.data());
  }
  float equityTable[kComboCount];
  float weightTable[kComboCount];
  EquityOnBoard(*tree->boardRoot, indices.turn, indices.river, ownWeights, opponentWeights, equityTable,
                weightTable);
  TableToRealCombos(*tree, turn, river, equityTable, equity);
  TableToRealCombos(*tree, turn, river, weightTable, weight);
  // Combos are marked by the tree's range for player p, not by the `own` weights passed in.
  MarkOutsideRange(tree->ranges[p], equity, weight);
}
