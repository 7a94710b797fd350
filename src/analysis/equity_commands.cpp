// calc_eq, calc_eq_pp and calc_eq_node: equities on the current board and at a tree position.
#include <cmath>
#include <string>
#include <vector>

#include "analysis/combo_ordering.h"
#include "analysis/combo_print.h"
#include "analysis/equity.h"
#include "analysis/position_ranges.h"
#include "analysis/query_paths.h"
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

void CmdCalcEqNode(const Tokens& tokens) {
  int p = ParsePlayerName(tokens[1]);
  NodePosition position = ResolveQueryPath(tokens[2]);
  // Both ranges from one iteration of a running solve.
  const PathStrategies strategies({{p, position}, {1 - p, position}});
  std::vector<double> own = ComputeRangeAtPosition(p, position, strategies);
  std::vector<double> opponent = ComputeRangeAtPosition(1 - p, position, strategies);
  // A combo whose strategy has no value at the position holds no weight there.
  for (std::vector<double>* range : {&own, &opponent}) {
    for (double& w : *range) {
      if (std::isnan(w)) w = 0.0;
    }
  }
  std::vector<double> equity(kComboCount, 0.0);
  std::vector<double> weight(kComboCount, 0.0);
  CalcNodeEquity(p, position.turn, position.river, own, opponent, equity, weight);
  double weighted = 0;
  double total = 0;
  for (int i = 0; i < kComboCount; ++i) {
    equity[i] = 0.5 * (1.0 + equity[i]);
    if (!std::isnan(equity[i])) weighted += equity[i] * weight[i];
    if (!std::isnan(weight[i])) total += weight[i];
  }
  PrintComboValues(ReorderComboValues(gPositionToComboIndex, equity), "%.9g", "nan");
  PrintComboValues(ReorderComboValues(gPositionToComboIndex, weight), "%.9g", "0");
  OutputPrintf("%.9g\n", weighted / total);
  OutputPrintf("END\n");
}
