// How often play follows a betting line: the weight of the deals (OOP hand, IP hand,
// runout) in which both players take the line's actions, by card removal.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/query_support.h"
#include "model/cards.h"
#include "model/hand_array.h"
#include "model/node_paths.h"

class GameTree;
struct ActionNode;

// Per own hand: s x own[i] x (opponent reach over the hands sharing no card with hand i).
// `packed` holds each hand's cards (low card in the low byte).
void ComputeCardRemovalWeights(HandArray& result, const HandArray& opponent, const HandArray& own,
                               const std::vector<uint16_t>& packed, double scale);
// The sum of those weights (symmetric in the two players).
double ComputeCardRemovalSum(const HandArray& ip, const HandArray& oop, const std::vector<uint16_t>& packed,
                             double scale);

// Both players' reach at `target` on the board of `indices`: starting weights times each
// player's own action probabilities along the line.
void TraverseLineFrequency(GameTree& tree, HandArray out[2], const ActionNode* target,
                           const BoardIndices& indices);

// The real turn and river cards of one board of a line (-1 none).
struct LineBoard {
  Card turn;
  Card river;
};

// The line weights of OOP's combos at the position's node, summed over `boards` in order
// (combos the OOP range leaves out, combos without a hand and boards whose cards the board
// tree does not deal add nothing). Every forgotten subgame is re-solved first; then one hold
// of the solver lock reads every board, so that a sum taken during a solve describes one
// iteration. 0 without a tree.
double SumLineFrequency(const NodePosition& position, const std::vector<LineBoard>& boards);

// The summed line weight of every runout of a river node of a flop-rooted tree: one group per
// turn card, entries turn << 8 | river. Holds the solver lock throughout; 0 without a tree.
double corvane_calc_river_line_freq(int32_t nodeIndex, const std::vector<std::vector<uint16_t>>& runouts);

// The tree's forgotten street, -1 when none or without a tree.
int GetForgottenStreet();
