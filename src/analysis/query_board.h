// Board indices of a query position and the relabelling of per-combo results from the
// canonical suits of an isomorphic tree back to the real cards.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/query_support.h"
#include "model/board_tree.h"
#include "model/cards.h"

class GameTree;

// A per-combo table of the current tree's board tree (ComboIndex, canonical suits under
// isomorphism) as 1326 doubles for the real cards of the position.
void TableToRealCombos(const GameTree& tree, Card turn, Card river, const float* in,
                       std::vector<double>& out);

// NaN in both vectors wherever the range weight is exactly 0.
void MarkOutsideRange(const std::vector<double>& range, std::vector<double>& a, std::vector<double>& b);
