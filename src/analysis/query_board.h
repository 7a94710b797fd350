// Board indices of a query position and the relabelling of per-combo results from the
// canonical suits of an isomorphic tree back to the real cards.
#pragma once

#include <cstdint>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"

class GameTree;

struct BoardIndices {
  int32_t turn = -1;   // -1: no turn card, or one the board tree does not deal
  int32_t river = -1;
  SuitPermutation perm = {0, 1, 2, 3};
};

// The current tree's indices of real cards t and r (-1 none), through the canonical suits
// under isomorphism.
BoardIndices ResolveBoardIndices(Card turn, Card river);

// out[c] = in[canonical image of c] for every ComboIndex c, the suits relabelled as for the
// three real masks.
void MapCanonicalComboValues(CardMask flop, CardMask turn, CardMask river, double* out, const float* in);

// A per-combo table of the current tree's board tree (ComboIndex, canonical suits under
// isomorphism) as 1326 doubles for the real cards of the position.
void TableToRealCombos(const GameTree& tree, Card turn, Card river, const float* in, std::vector<double>& out);

// NaN in both vectors wherever the range weight is exactly 0.
void MarkOutsideRange(const std::vector<double>& range, std::vector<double>& a, std::vector<double>& b);
