// calc_eq, calc_eq_pp and calc_eq_node: equities on the current board and at a tree position.
#include <string>
#include <vector>

#include "analysis/combo_ordering.h"
#include "analysis/combo_print.h"
#include "analysis/equity.h"
#include "model/cards.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "shell/settings.h"

namespace {

// Shares and weights (ComboOrder) of the player named by token 1 on the current board.
int BoardEquity(const Tokens& tokens, std::vector<double>& equity, std::vector<double>& weight) {
  CheckFlopSet();
  CheckRangesSet();
  CheckBoardAboveLowCard(gFlopMask | gTurnMask | gRiverMask, CurrentLowCard());
  int p = ParsePlayerName(tokens[1]);
  ComputeBoardEquity(gFlopMask, gTurnMask, gRiverMask, gRange[p], gRange[1 - p], equity, weight);
  return p;
}

// A NaN equity reads "nan" for a combo that touches the board, "inf" for one outside the range.
void PrintEquityValues(const std::vector<double>& values, CardMask board, const char* format) {
  PrintComboLine(values, format, [board](int position) {
    return (gPositionCardMask[position] & board) != 0 ? "nan" : "inf";
  });
}

}  // namespace

void CmdCalcEq(const Tokens& tokens) {
  std::vector<double> equity;
  std::vector<double> weight;
  BoardEquity(tokens, equity, weight);
  PrintEquityValues(equity, gFlopMask | gTurnMask | gRiverMask, "%.9g");
  PrintComboValues(weight, "%.9g", "0");
  OutputPrintf("END\n");
}

void CmdCalcEqPp(const Tokens& tokens) {
  std::vector<double> equity;
  std::vector<double> weight;
  BoardEquity(tokens, equity, weight);
  for (int32_t q : OrderByValueDescending(equity)) {
    OutputPrintf("%s: %.2f; %.2f\n", std::string(ComboOrderName(q)).c_str(), 100 * equity[q], weight[q]);
  }
  OutputPrintf("END\n");
}
