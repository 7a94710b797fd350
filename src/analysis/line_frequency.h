// How often play follows a betting line: the weight of the deals (OOP hand, IP hand,
// runout) in which both players take the line's actions, by card removal.
#pragma once

#include <cstdint>
#include <vector>

#include "model/cards.h"
#include "model/hand_array.h"
#include "analysis/query_support.h"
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
void TraverseLineFrequency(GameTree& tree, HandArray out[2], const ActionNode* target, const BoardIndices& indices);

// Line weights of player p's combos at node `nodeIndex` with the real cards t and r (-1 none)
// into out (1326, zeroed by the caller; ComboIndex, real suits); NaN where the tree's range
// of p is 0 or the combo has no hand there.
void ComputeLineFrequency(int p, int32_t nodeIndex, Card turn, Card river, std::vector<double>& out);

// accumulator += the non-NaN values of ComputeLineFrequency(0, position's node, t, r).
void SumLineFrequency(const NodePosition& position, double& accumulator, Card turn, Card river);

// The summed line weight of every runout of a river node of a flop-rooted tree: one group per
// turn card, entries turn << 8 | river. Holds the solver lock throughout; 0 without a tree.
double corvane_calc_river_line_freq(int32_t nodeIndex, const std::vector<std::vector<uint16_t>>& runouts);

// The tree's forgotten street, -1 when none or without a tree.
int GetForgottenStreet();
