// All-in equities of every combo against the other player's range, averaged over the runouts
// still to come, with card removal.
#pragma once

#include <cstdint>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_array.h"

// One level of the equity walk over a board tree. The reach and the result follow the hand
// order of the level's board node: the root (turn -1), a turn node (river -1) or a river node.
struct EquityWork {
  const BoardRoot* root = nullptr;
  int32_t turn = -1;
  int32_t river = -1;
  HandArray reach;   // the opponent's reach; null data reads as zeros
  HandArray result;  // per own hand: sum over compatible opponent hands of reach x (win 1, tie 0, loss -1)
};

// Fills work.result: showdown sums on a river board, the mean over the dealt river (turn
// level) or turn and river cards (flop level) above it, each card counted once per suit it
// stands for. Runs on the calling thread and uses its showdown masks.
void AccumulateEquity(EquityWork& work);

// Deals per (turn, river) pair remaining below a board level with `lowCard` ranks removed:
// (45 - 4k)(44 - 4k) at the flop, 44 - 4k at the turn, 1 on the river.
double RunoutScale(int32_t turn, int32_t river, int lowCard);

// Equities on a board tree built for the given board under the current settings: raw
// equities in [-1, 1] and weights, 1326 each in ComboIndex order; NaN where the combo is no
// hand of the board or has own weight 0.
void CalcEquity(CardMask flop, Card turn, Card river, const std::vector<double>& own,
                const std::vector<double>& opponent, std::vector<double>& equity,
                std::vector<double>& weight);

// CalcEquity's shares 0.5 (1 + x) in ComboOrder; turn and river masks may be empty.
void ComputeBoardEquity(CardMask flop, CardMask turn, CardMask river, const std::vector<double>& own,
                        const std::vector<double>& opponent, std::vector<double>& equity,
                        std::vector<double>& weight);

// Equities of player p on the current tree's board tree at the real cards t and r (-1 none),
// for the given weights (ComboIndex, real suits): raw equities and weights in ComboIndex
// order, NaN where the tree's range of p is 0 or the combo has no hand there. Without a tree
// the outputs are left as they are. Takes no lock.
void CalcNodeEquity(int p, Card turn, Card river, const std::vector<double>& own,
                    const std::vector<double>& opponent, std::vector<double>& equity,
                    std::vector<double>& weight);
