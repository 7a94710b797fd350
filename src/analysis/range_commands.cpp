// show_range and show_probs: ranges and reach probabilities at a position.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/node_listings.h"
#include "analysis/position_ranges.h"
#include "analysis/combo_print.h"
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

void CmdShowProbs(const Tokens& tokens) {
  NodePosition position = ResolveQueryPosition(tokens[1]);
  double reach[2] = {ComputeReachProbability(0, position), ComputeReachProbability(1, position)};
  std::string tail;
  if (!position.IsRoot() && !position.atSplit && !position.node->children.empty()) {
    const SchematicNode& node = *position.node;
    int actor = node.player & 1;
    if (reach[actor] > 0) {
      int j = 0;
      for (const auto& [key, child] : node.children) {
        NodePosition next = position;
        next.node = child.get();
        next.atSplit = child->streetIndex > node.streetIndex;
        // Children the trie gained after the build have no strategy to reach them by.
        if (position.ChildIndexOf(child.get()) >= 0) {
          double share = ComputeReachProbability(actor, next) / reach[actor];
          char item[512];
          std::snprintf(item, sizeof item, "%s%s %.12g", tail.empty() ? "" : " ",
                        FormatChildLabel(node, j).c_str(), share);
          tail += item;
        }
        ++j;
      }
    }
  }
  OutputPrintf("OOP %.12g IP %.12g %s\n", reach[0], reach[1], tail.c_str());
}
