// calc_ev, calc_ev_pp and calc_ev_line: per-combo EVs at a position of the tree.
#include <cmath>
#include <string>
#include <vector>

#include "analysis/combo_ordering.h"
#include "analysis/combo_print.h"
#include "analysis/node_ev.h"
#include "analysis/query_paths.h"
#include "model/cards.h"
#include "model/game_tree.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "solver/progress.h"

namespace {

// EVs with the half-pot offset (0 for a tree loaded without values) and weights, in ComboOrder.
void NodeEvValues(const Tokens& tokens, std::vector<double>& ev, std::vector<double>& weight) {
  int player = ParsePlayerName(tokens[1]);
  NodePosition position = ResolveQueryPath(tokens[2]);
  ev.assign(kComboCount, 0.0);
  weight.assign(kComboCount, 0.0);
  ComputeNodeEv(player, position.ActionIndex(), position.turn, position.river, ev, weight);
  double offset = HalfPot(gGameTree);
  for (double& v : ev) {
    // NaN marks combos without a hand or with zero weight, so it stays NaN here and reaches the
    // printer unchanged; every other value is either zeroed or shifted by the half-pot offset.
    if (!std::isnan(v)) v = gFileResultsFlag ? 0.0 : v + offset;
  }
  // ComputeNodeEv fills both vectors in ComboIndex order; both are remapped through the same table
  // so that ev[k] and weight[k] describe the same combo.
  ev = ReorderComboValues(gPositionToComboIndex, ev);
  weight = ReorderComboValues(gPositionToComboIndex, weight);
}

}  // namespace

void CmdCalcEv(const Tokens& tokens) {
  std::vector<double> ev;
  std::vector<double> weight;
  NodeEvValues(tokens, ev, weight);
  PrintComboValues(ev, "%.9g", "nan");
  PrintComboValues(weight, "%.9g", "0");
  OutputPrintf("END\n");
}

void CmdCalcEvPp(const Tokens& tokens) {
  std::vector<double> ev;
  std::vector<double> weight;
  NodeEvValues(tokens, ev, weight);
  // k indexes the reordered vectors, so the equity sort only chooses the print order and leaves
  // the values untouched.
  for (int32_t k : SortCombosByEquity(tokens[2])) {
    OutputPrintf("%s: %.2f; %.2f\n", std::string(ComboOrderName(k)).c_str(), ev[k], weight[k]);
  }
  OutputPrintf("END\n");
}

void CmdCalcEvLine(const Tokens& tokens) {
  // The arguments are still parsed so that a bad player or path fails as it does for calc_ev; the
  // output is then a fixed EV of 0 and a weight of 1 for every combo.
  ParsePlayerName(tokens[1]);
  ResolveQueryPath(tokens[2]);
  PrintComboValues(std::vector<double>(kComboCount, 0.0), "%.9g", "nan");
  PrintComboValues(std::vector<double>(kComboCount, 1.0), "%.9g", "0");
  OutputPrintf("END\n");
}
