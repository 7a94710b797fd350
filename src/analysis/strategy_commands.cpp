// show_strategy, show_strategy_pp and show_locked_combos: a decision node's strategy and
// combo locks on the board of a position.
#include <cmath>
#include <vector>

#include "analysis/combo_ordering.h"
#include "analysis/combo_print.h"
#include "analysis/node_strategy.h"
#include "analysis/query_support.h"
#include "model/cards.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

namespace {

// Every child's strategy at the decision named by the path, each in ComboOrder.
std::vector<std::vector<double>> StrategiesInComboOrder(const std::string& path) {
  // Only a decision has child strategies, so any other position throws "incorrect path"; storages
  // must be allocated before the strategies are read.
  NodePosition position = ResolveDecisionPosition(path);
  RequireStoragesReady();
  std::vector<std::vector<double>> rows =
      GetNodeStrategies(position.ActionIndex(), position.turn, position.river);
  // Rows come in ComboIndex order; this reorders each one into the printing order that
  // gPositionToComboIndex gives.
  for (std::vector<double>& row : rows) row = ReorderComboValues(gPositionToComboIndex, row);
  return rows;
}

}  // namespace

void CmdShowStrategy(const Tokens& tokens) {
  for (const std::vector<double>& row : StrategiesInComboOrder(tokens[1]))
    PrintComboValues(row, "%.12g", "0");
  // END closes the list of child rows, since their count depends on the node.
  OutputPrintf("END\n");
}

void CmdShowStrategyPp(const Tokens& tokens) {
  std::vector<std::vector<double>> rows = StrategiesInComboOrder(tokens[1]);
  // Combos print in the order SortCombosByEquity gives, each line holding every child's value at
  // that combo, in row order.
  std::vector<int32_t> order = SortCombosByEquity(tokens[1]);
  for (int32_t p : order) {
    OutputText(ComboOrderName(p));
    OutputText(": ");
    for (const std::vector<double>& row : rows) OutputPrintf("  %.6f", row[p]);
    OutputText("\n");
  }
  OutputPrintf("END\n");
}

void CmdShowLockedCombos(const Tokens& tokens) {
  NodePosition position = ResolveDecisionPosition(tokens[1]);
  RequireStoragesReady();
  std::vector<double> values(kComboCount, 0.0);
  GetLockedCombos(position.ActionIndex(), position.turn, position.river, values);
  values = ReorderComboValues(gPositionToComboIndex, values);
  // NaN entries become 0, so every printed combo shows a number.
  for (double& v : values) {
    if (std::isnan(v)) v = 0;
  }
  PrintComboValues(values, "%.12g", "nan");
}
