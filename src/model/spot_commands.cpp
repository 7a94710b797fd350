// Handlers of the spot commands: the ranges and the board of the next build.
#include <cfloat>
#include <cmath>

#include "model/cards.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"

namespace {
// Weights below this are noise from the front end's float formatting; stored as 0.
constexpr double kRoundToZero = 0.00001;
}  // namespace

void CmdSetRange(const Tokens& tokens) {
  int player = ParsePlayerName(tokens[1]);
  std::vector<double> weights = ParseRangeWeights(tokens, 2);
  for (double w : weights) {
    // A negative or non-finite weight would poison every reach product of the solve; so
    // would one that turns infinite in the solver's single precision.
    if (!(w >= 0 && w <= FLT_MAX)) ThrowArgumentError(tokens);
  }
  std::vector<double> range = ReorderComboValues(gComboIndexToPosition, weights);

  int lowCard = CurrentLowCard();
  double minimum = DBL_MAX;
  double maximum = -DBL_MAX;
  int nonZero = 0;
  int roundedToZero = 0;
  for (int i = 0; i < kComboCount; ++i) {
    double& w = range[i];
    if (w > 0 && w < kRoundToZero) {
      w = 0;
      ++roundedToZero;
    }
    CardMask cards = gPositionCardMask[gComboIndexToPosition[i]];
    if (lowCard >= 1 && (RankOf(LowestCard(cards)) < lowCard || RankOf(HighestCard(cards)) < lowCard)) w = 0;
    if (w == 0) w = 0;  // no negative zero
    if (w < minimum) minimum = w;
    if (w > maximum) maximum = w;
    if (w > 0) ++nonZero;
  }
  if (gVerbosity > 0) {
    OutputPrintf("[set_range %d min %.8g max %.8g nonzero %d rtz %d]\n", player, minimum, maximum, nonZero,
                 roundedToZero);
  }
  gRange[player] = std::move(range);
  ReplyOk(tokens);
}

namespace {
// One card token of set_board that must hold exactly one card.
CardMask ParseSingleCard(const Tokens& tokens, size_t i) {
  CardMask card = ParseCardList(tokens[i]);
  if (CardCount(card) != 1) ThrowArgumentError(tokens);
  return card;
}
}  // namespace

// The order of the checks is part of the command's contract; nothing is stored until all pass.
void CmdSetBoard(const Tokens& tokens) {
  if (tokens.size() < 4 || tokens.size() > 6) ThrowArgumentError(tokens);
  CardMask flop = 0;
  for (size_t i = 1; i <= 3; ++i) flop |= ParseCardList(tokens[i]);
  if (CardCount(flop) != 3) ThrowArgumentError(tokens);
  CardMask turn = tokens.size() >= 5 ? ParseSingleCard(tokens, 4) : 0;
  CardMask river = tokens.size() == 6 ? ParseSingleCard(tokens, 5) : 0;
  CardMask board = flop | turn | river;
  if (CardCount(board) != static_cast<int>(tokens.size()) - 1) ThrowCommandError("duplicate cards");
  CheckBoardAboveLowCard(board, CurrentLowCard());
  gFlopMask = flop;
  gTurnMask = turn;
  gRiverMask = river;
  ReplyOk(tokens);
}
