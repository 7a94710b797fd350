// Node locks, combo locks, strategy overrides and EV boosts: what a user imposes on the solver
// at one decision node on the board of a position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/cards.h"

// Both storages' lock records of the position's block: a combo mask is dropped, then "LOCKED"
// is set (lock) or cleared. Refuses with "incomplete tree" a node without storages.
void SetNodeLock(int32_t nodeIndex, Card turn, Card river, bool lock);

// The regret storage's lock flags of the block: "", "LOCKED", "COMBO_LOCKED" or both words.
// Empty for a node without a regret storage and for a block the cards do not name (a turn or
// river node without its street's card).
std::string FormatLockFlags(int32_t nodeIndex, Card turn, Card river);

// Both storages' lock records of the block get a combo mask (1 where the value is not 0) and
// "COMBO_LOCKED" instead of "LOCKED". Values: 1326 in ComboIndex order, real suits.
void LockNodeCombos(int32_t nodeIndex, Card turn, Card river, const std::vector<double>& values);

// The child's regret row of the block becomes 1000 x the values; its average row restarts
// from zero while averaging is active. Values as for LockNodeCombos.
void SetNodeStrategy(int32_t nodeIndex, int32_t child, Card turn, Card river,
                     const std::vector<double>& values);

// The node's EV boost (steers the regrets of the action that leads to it); nothing without a
// tree.
void SetEvBoost(int32_t nodeIndex, float boost);
