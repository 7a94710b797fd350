// calc_line_freq and calc_global_freq: the share of all deals that follow a betting line.
#include <vector>

#include "analysis/line_frequency.h"
#include "analysis/query_paths.h"
#include "model/cards.h"
#include "model/game_tree.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

namespace {

Card BuiltCard(CardMask mask) { return mask != 0 ? LowestCard(mask) : -1; }

// The weight of every deal at the root decision: the denominator of both commands.
double RootLineWeight() {
  NodePosition root = ResolveQueryPath("r:0");
  return SumLineFrequency(root, {{BuiltCard(gBuiltTurnMask), BuiltCard(gBuiltRiverMask)}});
}

// Cards in play below the built board under the tree's own lowest rank, ascending.
std::vector<Card> CardsInPlay() {
  CardMask board = gBuiltFlopMask | gBuiltTurnMask | gBuiltRiverMask;
  std::vector<Card> cards;
  for (Card c = 0; c < kCardCount; ++c) {
    if ((board & CardBit(c)) == 0 && RankOf(c) >= gGameTree->rules.lowCard) cards.push_back(c);
  }
  return cards;
}

}  // namespace

void CmdCalcLineFreq(const Tokens& tokens) {
  NodePosition position = ResolveQueryPath(tokens[1]);
  // A forgotten street has no strategies to walk: every valid line answers 1.
  if (GetForgottenStreet() >= 0) {
    OutputPrintf("1\n");
    return;
  }
  double denominator = RootLineWeight();
  double numerator = 0;
  const int rootStreet = BuiltRootStreet();
  const int level = position.river >= 0 ? 3 : position.turn >= 0 ? 2 : 1;
  const std::vector<Card> cards = CardsInPlay();
  if (rootStreet == 1 && level == 3) {
    std::vector<std::vector<uint16_t>> runouts;
    for (Card turn : cards) {
      std::vector<uint16_t>& group = runouts.emplace_back();
      for (Card river : cards) {
        if (river != turn) group.push_back(static_cast<uint16_t>(turn << 8 | river));
      }
    }
    numerator = corvane_calc_river_line_freq(position.ActionIndex(), runouts);
  } else if (rootStreet == level) {
    numerator = SumLineFrequency(position, {{position.turn, position.river}});
  } else {
    // Turn lines of flop-rooted trees and river lines of turn-rooted trees: one board per card,
    // all summed in one hold of the solver lock.
    std::vector<LineBoard> boards;
    for (Card card : cards)
      boards.push_back(rootStreet == 1 ? LineBoard{card, -1} : LineBoard{position.turn, card});
    numerator = SumLineFrequency(position, boards);
  }
  OutputPrintf("%.9g\n", numerator / denominator);
}

void CmdCalcGlobalFreq(const Tokens& tokens) {
  NodePosition position = ResolveQueryPath(tokens[1]);
  double denominator = RootLineWeight();
  double numerator = SumLineFrequency(position, {{position.turn, position.river}});
  OutputPrintf("%.9g\n", numerator / denominator);
}
