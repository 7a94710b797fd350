// A player's range at a position of the tree and the reach probabilities built on it.
#pragma once

#include <string>
#include <vector>

#include "model/cards.h"
#include "model/node_paths.h"

// The player's built range times, at every decision of that player on the way from the root,
// the player's strategy for the action the path takes; values above 1 become 1. 1326 values
// in ComboIndex order; NaN where a strategy has no value. The position must have passed
// CheckPositionCards.
std::vector<double> ComputeRangeAtPosition(int player, const NodePosition& position);
// The same for a node path text; the empty text stands for the start of the game.
std::vector<double> ComputeRangeAtPosition(int player, const std::string& path);

// The built board and the position's turn and river cards.
CardMask PositionBoardMask(const NodePosition& position);

// Sum of the range at the position over the combos where it has a value and that hold no card
// of the position's board, divided by the sum of the built range over the same combos (no
// guard against 0).
double ComputeReachProbability(int player, const NodePosition& position);

// a[i] *= b[i] for every index of a.
void MultiplyComboValues(std::vector<double>& a, const std::vector<double>& b);
