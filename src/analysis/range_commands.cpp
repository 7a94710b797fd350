// show_range and show_probs: ranges and reach probabilities at a position.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/combo_print.h"
#include "analysis/node_listings.h"
#include "analysis/position_ranges.h"
#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

void CmdShowRange(const Tokens& tokens) {
  if (tokens.size() < 2) ThrowArgumentError(tokens);
  int player = ParsePlayerName(tokens[1]);
  CheckTreePresent();
  NodePosition position;
  // An empty path (a quoted "") stands for the start of the game, as no path does.
  if (tokens.size() > 2 && !tokens[2].empty()) position = ResolveQueryPosition(tokens[2]);
  std::vector<double> range = ComputeRangeAtPosition(player, position);
  range = ReorderComboValues(gPositionToComboIndex, range);
  const CardMask dead = PositionBoardMask(position);
  for (int p = 0; p < kComboCount; ++p) {
    if ((gPositionCardMask[p] & dead) != 0) range[p] = 0;
  }
  PrintComboValues(range, "%.12g", "0");
}

namespace {

// Within [0, 1] whatever the rounding; NaN stays NaN.
double ClampShare(double share) { return share < 0 ? 0 : share > 1 ? 1 : share; }

}  // namespace

void CmdShowProbs(const Tokens& tokens) {
  NodePosition position = ResolveQueryPosition(tokens[1]);
  const bool actions = !position.IsRoot() && !position.atSplit && !position.node->children.empty();
  const int actor = actions ? position.node->player & 1 : 0;
  // The children's positions, each with the label of its action; those the trie gained after
  // the build have no strategy to reach them by.
  std::vector<std::pair<std::string, NodePosition>> children;
  if (actions) {
    const SchematicNode& node = *position.node;
    int j = 0;
    for (const auto& [key, child] : node.children) {
      NodePosition next = position;
      next.node = child.get();
      next.atSplit = child->streetIndex > node.streetIndex;
      if (position.ChildIndexOf(child.get()) >= 0) children.emplace_back(FormatChildLabel(node, j), next);
      ++j;
    }
  }
  // Every strategy of the line at once: the shares then split one iteration's reach.
  std::vector<std::pair<int, NodePosition>> ranges = {{0, position}, {1, position}};
  for (const auto& child : children) ranges.emplace_back(actor, child.second);
  const PathStrategies strategies(ranges);
  double reach[2] = {ComputeReachProbability(0, position, strategies),
                     ComputeReachProbability(1, position, strategies)};
  std::string tail;
  if (actions && reach[actor] > 0) {
    for (const auto& [label, next] : children) {
      double share = ClampShare(ComputeReachProbability(actor, next, strategies) / reach[actor]);
      char item[512];
      std::snprintf(item, sizeof item, "%s%s %.12g", tail.empty() ? "" : " ", label.c_str(), share);
      tail += item;
    }
  }
  OutputPrintf("OOP %.12g IP %.12g %s\n", ClampShare(reach[0]), ClampShare(reach[1]), tail.c_str());
}
