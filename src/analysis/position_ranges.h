// A player's range at a position of the tree and the reach probabilities built on it.
#pragma once

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "model/cards.h"
#include "model/node_paths.h"

// The strategies that the ranges of one answer multiply: at every decision of each pair's
// player on the way to the pair's position, all children, each decision read once and all of
// them together (GetNodeStrategiesTogether), so that the answer describes one iteration of a
// running solve. Throws "out of memory" when storages cannot be made ready.
class PathStrategies {
 public:
  explicit PathStrategies(const std::vector<std::pair<int, NodePosition>>& ranges);
  // The strategy of one child at a decision read above, per combo.
  std::vector<double> Share(const NodePosition& decision, int child) const;

  using Key = std::tuple<int32_t, Card, Card>;  // action node, turn card, river card

 private:
  std::map<Key, std::vector<std::vector<double>>> rows_;
};

// The player's built range times, at every decision of that player on the way from the root,
// the player's strategy for the action the path takes; values above 1 become 1. 1326 values
// in ComboIndex order; NaN where a strategy has no value. The position must have passed
// CheckPositionCards; `strategies` must cover the player and the position.
std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position,
                                           const PathStrategies& strategies);
// The same with strategies read for this range alone.
std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position);

// The built board and the position's turn and river cards.
CardMask PositionBoardMask(const NodePosition& position);

// Sum of the range at the position over the combos where it has a value and that hold no card
// of the position's board, divided by the sum of the built range over the same combos (no
// guard against 0).
double ComputeReachProbability(int player, const NodePosition& position, const PathStrategies& strategies);

// a[i] *= b[i] for every index of a.
void MultiplyComboValues(std::vector<double>& a, const std::vector<double>& b);
