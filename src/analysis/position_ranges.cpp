#include "analysis/position_ranges.h"

#include <cmath>

#include "analysis/node_strategy.h"
#include "analysis/query_support.h"
#include "model/cards.h"
#include "model/game_tree.h"
#include "model/line_trie.h"
#include "model/ranges.h"

void MultiplyComboValues(std::vector<double>& a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] *= b[i];
}

namespace {

// step(parent, child index) for every decision of `player` on the way from the root to the
// position, the last one first. The root decision "r:0" is visited as the parent of its
// children; a parent keeps the cards of its own street only.
template <class Step>
void ForEachOwnDecision(int player, const NodePosition& position, Step step) {
  NodePosition child = position;
  NodePosition parent = child.Parent();
  while (!child.IsRoot() && !parent.IsRoot()) {
    if (parent.IsDecision() && parent.node->player == player) step(parent, parent.ChildIndexOf(child.node));
    child = parent;
    parent = child.Parent();
  }
}

PathStrategies::Key KeyOf(const NodePosition& decision) {
  return {decision.ActionIndex(), decision.turn, decision.river};
}

}  // namespace

PathStrategies::PathStrategies(const std::vector<std::pair<int, NodePosition>>& ranges) {
  std::vector<StrategyRead> reads;
  for (const auto& [player, position] : ranges) {
    ForEachOwnDecision(player, position, [&](const NodePosition& decision, int) {
      if (rows_.emplace(KeyOf(decision), std::vector<std::vector<double>>()).second) {
        reads.push_back({decision.ActionIndex(), decision.turn, decision.river});
      }
    });
  }
  if (reads.empty()) return;
  RequireStoragesReady();
  std::vector<std::vector<std::vector<double>>> read = GetNodeStrategiesTogether(reads);
  for (size_t i = 0; i < reads.size(); ++i)
    rows_[{reads[i].node, reads[i].turn, reads[i].river}] = std::move(read[i]);
}

std::vector<double> PathStrategies::Share(const NodePosition& decision, int child) const {
  const std::vector<std::vector<double>>& rows = rows_.at(KeyOf(decision));
  // Without a tree nothing was read: the share stays the zeros the range is multiplied by.
  if (child < 0 || static_cast<size_t>(child) >= rows.size()) return std::vector<double>(kComboCount, 0.0);
  return rows[child];
}

std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position,
                                           const PathStrategies& strategies) {
  std::vector<double> range = gGameTree->ranges[player];
  ForEachOwnDecision(player, position, [&](const NodePosition& decision, int child) {
    MultiplyComboValues(range, strategies.Share(decision, child));
  });
  for (double& v : range) {
    if (v > 1) v = 1;
  }
  return range;
}

std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position) {
  return ComputeRangeAtPosition(player, position, PathStrategies({{player, position}}));
}

CardMask PositionBoardMask(const NodePosition& position) {
  CardMask board = gBuiltFlopMask | gBuiltTurnMask | gBuiltRiverMask;
  if (position.turn >= 0) board |= CardBit(position.turn);
  if (position.river >= 0) board |= CardBit(position.river);
  return board;
}

double ComputeReachProbability(int player, const NodePosition& position, const PathStrategies& strategies) {
  std::vector<double> range = ComputeRangeAtPosition(player, position, strategies);
  const std::vector<double>& start = gGameTree->ranges[player];
  // A combo that holds a card of the position's board cannot be there, whether or not the
  // player has acted since that card came: leaving it in one sum and not the other would
  // make the action shares of a decision add up to more or less than 1.
  const CardMask board = PositionBoardMask(position);
  double reached = 0;
  double total = 0;
  for (int c = 0; c < kComboCount; ++c) {
    if (std::isnan(range[c]) || (gPositionCardMask[gComboIndexToPosition[c]] & board) != 0) continue;
    reached += range[c];
    total += start[c];
  }
  return reached / total;
}
