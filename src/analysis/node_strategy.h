// Strategy reads at one decision node on the real board of a position, per combo.
#pragma once

#include <cstdint>
#include <vector>

#include "model/cards.h"

// The probability of every child action per combo: one vector of 1326 values per child in
// child order, ComboIndex order, real suits; NaN for combos without a hand on the board, 0
// for combos the acting player's built range leaves out. All children are read in one hold
// of the node's lock, so the shares come from one iteration. The average strategy once the
// iteration count exceeds the averaging delay plus 2 (where the node keeps one), else the
// current strategy with the uniform default. Empty without a tree. The caller has checked the
// position (CheckPositionCards) and that storages are ready; throws "incomplete tree" for a
// node without rows.
std::vector<std::vector<double>> GetNodeStrategies(int32_t nodeIndex, Card turn, Card river);
// One child of GetNodeStrategies into `out` (1326 values; left as it is without a tree).
void GetNodeStrategy(int32_t nodeIndex, int32_t child, Card turn, Card river, std::vector<double>& out);

// The node's per-combo lock mask (0 or 1), NaN for combos without a hand; the node-wide
// "LOCKED" flag is not reflected. Into `out` as GetNodeStrategy.
void GetLockedCombos(int32_t nodeIndex, Card turn, Card river, std::vector<double>& out);
