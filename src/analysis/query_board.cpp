/*
 * Converts per-combo tables of the board tree into real-card values, copying them directly when
 * isomorphism is off, and blanks the combos that lie outside a range.
 */
#include "analysis/query_board.h"

#include <limits>

#include "model/game_tree.h"

void TableToRealCombos(const GameTree& tree, Card turn, Card river, const float* in,
                       std::vector<double>& out) {
  out.resize(kComboCount);
  // Without isomorphism the table is already in real suits, so it is copied as is.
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
