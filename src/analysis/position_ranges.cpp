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

std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position) {
  std::vector<double> range = gGameTree->ranges[player];
  NodePosition child = position;
  NodePosition parent = child.Parent();
  bool storagesChecked = false;
  while (!child.IsRoot() && !parent.IsRoot()) {
    if (parent.IsDecision() && parent.node->player == player) {
      if (!storagesChecked) {
        RequireStoragesReady();
        storagesChecked = true;
      }
      std::vector<double> strategy(kComboCount, 0.0);
      GetNodeStrategy(parent.ActionIndex(), parent.ChildIndexOf(child.node), parent.turn, parent.river, strategy);
      MultiplyComboValues(range, strategy);
    }
    child = parent;
    parent = child.Parent();
  }
  for (double& v : range) {
    if (v > 1) v = 1;
  }
  return range;
}

std::vector<double> ComputeRangeAtPosition(int player, const std::string& path) {
  CheckTreePresent();
  if (path.empty()) return ComputeRangeAtPosition(player, NodePosition{});
  return ComputeRangeAtPosition(player, ResolveQueryPosition(path));
}

CardMask PositionBoardMask(const NodePosition& position) {
  CardMask board = gBuiltFlopMask | gBuiltTurnMask | gBuiltRiverMask;
  if (position.turn >= 0) board |= CardBit(position.turn);
  if (position.river >= 0) board |= CardBit(position.river);
  return board;
}

double ComputeReachProbability(int player, const NodePosition& position) {
  std::vector<double> range = ComputeRangeAtPosition(player, position);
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
