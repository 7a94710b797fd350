// Hand lists of a board tree, showdown ranks, strength groups and per-hand range weights.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/board_tree.h"
#include "model/hand_array.h"

// Fills the hand lists of the whole board tree: the root list holds, in ComboIndex order,
// every combo that meets neither the flop nor a rank below root.rules.lowCard and has a
// positive weight in a or b (1326 doubles each, canonical suits); every node below holds its
// parent's surviving hands with ranks, packed hands, combo map, parent maps and, on the
// river, strength groups, all under root.rules. Turn nodes are built on a team of four
// threads. A result with missing entries means the ranges are not symmetric under the
// tree's suit isomorphism: some map holds -1 and the tree must not be used. The entries come
// in turn order, then river order, whatever the threads did.
HandMapResult SetHoles(BoardRoot& root, const double* a, const double* b);

// One turn node and its rivers against the root's finished hand list.
HandMapResult BuildTurnHands(BoardNode& turn, const BoardRoot& root);

// Per hand its strength on the board under the rules' lowest card and category order and
// its hole-card rule: 0 any five of board and hole cards, 1 exactly one hole card with four
// board cards, 2 both hole cards with three board cards (0 for every hand when the board is
// too short for the rule, or for another rule). Empty masks get -1.
void RankHands(std::vector<int32_t>& out, const std::vector<CardMask>& hands, CardMask board,
               const HandRules& rules);

// Runs of equal rank of a river node (its ranks ascend) into groupSizes and the small and
// large group records. Ends the process when the runs do not cover the list.
void BuildStrengthGroups(BoardNode& river);

// Per hand, float(range[ComboIndex of the hand]).
void RangeWeightsForHands(std::vector<float>& out, const std::vector<CardMask>& hands, const double* range);

// normalizedReach[i] = own[i] / S, S = the total weight own[i] x other[j] over all pairs of
// hands of the list that share no card (the same S for both players). All 0 when S is 0.
void NormalizeRangeWeights(std::vector<float>& normalizedReach, std::span<const float> own,
                           std::span<const float> other, const std::vector<CardMask>& hands);

// The board node whose hand list a game rooted at (turnIndex, riverIndex) starts from
// (-1 for a card not dealt at the root); null for the flop root itself.
const BoardNode* RootBoardNode(const BoardRoot& root, int turnIndex, int riverIndex);
const std::vector<CardMask>& RootHandList(const BoardRoot& root, int turnIndex, int riverIndex);

// Per-combo table of a node's per-hand values: the root's map with t < 0, turn t's with
// r < 0, else river r of turn t's.
void ExpandNodeHandValues(float* out, const BoardRoot& root, const HandArray& values, int t, int r,
                          bool nanFlag);
