/*
 * Keeps two sets of ranges and board masks: the current ones, and the built copies that node paths
 * and node counts read, such as through BuiltRootStreet. The helpers parse player names and weight
 * lists, and throw command errors when the ranges or the flop are missing or when a board card
 * ranks below the low card.
 */
#include "model/ranges.h"

#include <cfloat>
#include <cmath>

#include "model/game_tree_state.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"

std::vector<double> gRange[2];
CardMask gFlopMask = 0;
CardMask gTurnMask = 0;
CardMask gRiverMask = 0;

std::vector<double> gBuiltRange[2];
CardMask gBuiltFlopMask = 0;
CardMask gBuiltTurnMask = 0;
CardMask gBuiltRiverMask = 0;

// Counts the built cards: a built turn and river give 1 + 1 + 1 = 3, the river.
int BuiltRootStreet() { return 1 + (gBuiltTurnMask != 0) + (gBuiltRiverMask != 0); }

int ParsePlayerName(const std::string& name) {
  if (name == "OOP" || name == "hero") return 0;
  if (name == "IP" || name == "villain") return 1;
  ThrowCommandError("incorrect player name");
}

std::vector<double> ParseRangeWeights(const Tokens& tokens, size_t first) {
  std::vector<double> weights;
  for (size_t i = first; i < tokens.size(); ++i) weights.push_back(ParseDouble(tokens[i]));
  return weights;
}

size_t CheckRangesSet() {
  if (gRange[0].empty() || gRange[1].empty()) ThrowCommandError("ranges not set");
  return gRange[1].size();
}

void CheckFlopSet() {
  if (CardCount(gFlopMask) != 3) ThrowCommandError("board not set");
}

void CheckBoardAboveLowCard(CardMask board, int lowCard) {
  for (CardMask rest = board; rest != 0; rest &= rest - 1) {
    if (RankOf(LowestCard(rest)) < lowCard) ThrowCommandError("invalid card");
  }
}
