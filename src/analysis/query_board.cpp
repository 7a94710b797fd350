#include "analysis/query_board.h"

#include <limits>

#include "model/game_tree.h"

BoardIndices ResolveBoardIndices(Card turn, Card river) {
  BoardIndices out;
  const GameTree& tree = *gGameTree;
  CardMask flop = tree.flopMask;
  CardMask turnMask = turn >= 0 ? CardBit(turn) : 0;
  CardMask riverMask = river >= 0 ? CardBit(river) : 0;
  if (tree.HasFlag(kIsomorphismOnFlag)) CanonicalizeSuits(out.perm, flop, turnMask, riverMask);
  const BoardRoot& root = *tree.boardRoot;
  if (turn >= 0) out.turn = root.cardToChild[LowestCard(turnMask)];
  if (river >= 0 && out.turn >= 0) out.river = root.turnNodes[out.turn].cardToChild[LowestCard(riverMask)];
  return out;
}

void MapCanonicalComboValues(CardMask flop, CardMask turn, CardMask river, double* out, const float* in) {
  SuitPermutation perm;
  CanonicalizeSuits(perm, flop, turn, river);
  for (Card hi = 1; hi < kCardCount; ++hi) {
    for (Card lo = 0; lo < hi; ++lo) {
      out[ComboIndexOf(lo, hi)] = in[ComboIndexOf(PermuteCard(perm, lo), PermuteCard(perm, hi))];
    }
  }
}

void TableToRealCombos(const GameTree& tree, Card turn, Card river, const float* in, std::vector<double>& out) {
  out.resize(kComboCount);
  if (!tree.HasFlag(kIsomorphismOnFlag)) {
    out.assign(in, in + kComboCount);
    return;
  }
  CardMask turnMask = turn >= 0 ? CardBit(turn) : 0;
  CardMask riverMask = river >= 0 ? CardBit(river) : 0;
  MapCanonicalComboValues(tree.flopMask, turnMask, riverMask, out.data(), in);
}

void MarkOutsideRange(const std::vector<double>& range, std::vector<double>& a, std::vector<double>& b) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < kComboCount; ++i) {
    if (range[i] == 0.0) a[i] = b[i] = kNaN;
  }
}
