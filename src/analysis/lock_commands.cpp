// lock_node, unlock_node, combo_lock_node, set_strategy and set_ev_boost.
#include <cfloat>
#include <cmath>
#include <vector>

#include "analysis/node_locks.h"
#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

namespace {

// 1326 strategy values from tokens[first..] in ComboIndex order. Each must be finite, not
// negative, and stay finite as the x1000 single-precision regret it becomes.
std::vector<double> ParseStrategyValues(const Tokens& tokens, size_t first) {
  std::vector<double> values = ParseRangeWeights(tokens, first);
  for (double v : values) {
    if (!(v >= 0 && v <= FLT_MAX) || !std::isfinite(static_cast<float>(v) * 1000.0f))
      ThrowArgumentError(tokens);
  }
  return ReorderComboValues(gComboIndexToPosition, values);
}

void LockOrUnlock(const Tokens& tokens, bool lock) {
  NodePosition position = ResolveDecisionPosition(tokens[1]);
  SetNodeLock(position.ActionIndex(), position.turn, position.river, lock);
  ReplyOk(tokens);
}

}  // namespace

void CmdLockNode(const Tokens& tokens) { LockOrUnlock(tokens, /*lock=*/true); }

void CmdUnlockNode(const Tokens& tokens) { LockOrUnlock(tokens, /*lock=*/false); }

void CmdComboLockNode(const Tokens& tokens) {
  NodePosition position = ResolveDecisionPosition(tokens[1]);
  // A mark, not a weight: any number is taken, and only zero against non-zero counts (a front
  // end may send -1, NaN or infinity as its mark).
  std::vector<double> values = ReorderComboValues(gComboIndexToPosition, ParseRangeWeights(tokens, 2));
  // As for set_strategy: one mask byte stands for every suit-exchanged image of a hand.
  const ActionNode& node = gGameTree->nodes[position.ActionIndex()];
  CheckComboLockSymmetry(gGameTree->HasFlag(kIsomorphismOnFlag), node.player, position.CardMask(), values);
  // Marks as 0 or 1 before they become single-precision hand values, where a tiny non-zero
  // number would round to zero.
  for (double& v : values) v = v != 0 ? 1.0 : 0.0;
  RequireStoragesReady();
  LockNodeCombos(position.ActionIndex(), position.turn, position.river, values);
  ReplyOk(tokens);
}

void CmdSetStrategy(const Tokens& tokens) {
  NodePosition position = ResolveDecisionPosition(tokens[1]);
  int child = ParseInt(tokens[2]);
  // Children of the built node: lines added since give the trie children without rows.
  const ActionNode& node = gGameTree->nodes[position.ActionIndex()];
  int children = static_cast<int>(node.children.size());
  if (child < 0 || child >= children) ThrowCommandError("invalid child index");
  std::vector<double> values = ParseStrategyValues(tokens, 3);
  // One stored row stands for every suit-exchanged image of the board: the values must not
  // tell those suits apart.
  CheckStrategySymmetry(gGameTree->HasFlag(kIsomorphismOnFlag), node.player, position.CardMask(), values);
  RequireStoragesReady();
  SetNodeStrategy(position.ActionIndex(), child, position.turn, position.river, values);
  ReplyOk(tokens);
}

void CmdSetEvBoost(const Tokens& tokens) {
  CheckTreePresent();
  // The boost belongs to the node, not to a board: no card is needed.
  NodePosition position = ResolveNodePath(tokens[1]);
  if (position.IsRoot() || !position.Parent().IsDecision()) ThrowArgumentError(tokens);
  double value = ParseDouble(tokens[2]);
  if (!(value >= -0.99 && value <= 1)) ThrowArgumentError(tokens);
  SetEvBoost(position.ActionIndex(), static_cast<float>(value));
  ReplyOk(tokens);
}
