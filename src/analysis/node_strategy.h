// Strategy reads at one decision node on the real board of a position, per combo.
#pragma once

#include <cstdint>
#include <vector>

#include "model/cards.h"

// The probability of every child action per combo: one vector of 1326 values per child in
// child order, ComboIndex order, real suits; NaN for combos without a hand on the board, 0
// for combos the acting player's built range leaves out, all others within [0, 1]. All
// children are read in one hold of the node's lock, so the shares come from one iteration.
// The average strategy once the iteration count exceeds the averaging delay plus 2 (where the
// node keeps one, and at river nodes while the river-strategy switch is on), else the current
// strategy with the uniform default. Empty without a tree.
// The caller has checked the position (CheckPositionCards) and that storages are ready;
// throws "incomplete tree" for a node without rows.
std::vector<std::vector<double>> GetNodeStrategies(int32_t nodeIndex, Card turn, Card river);
// A decision node and the real cards of its street (-1 where none).
struct StrategyRead {
  int32_t node;
  Card turn;
  Card river;
};
// GetNodeStrategies of every read, in the order given, all read under one hold of the solver
// lock (after any re-solve they need), so that an answer combining several decisions
// describes one iteration of a running solve.
std::vector<std::vector<std::vector<double>>> GetNodeStrategiesTogether(
    const std::vector<StrategyRead>& reads);

// The node's per-combo lock mask (0 or 1), NaN for combos without a hand; the node-wide
// "LOCKED" flag is not reflected. Into `out` (1326 values in ComboIndex order, real suits;
// left as it is without a tree).
void GetLockedCombos(int32_t nodeIndex, Card turn, Card river, std::vector<double>& out);
