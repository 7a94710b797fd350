#include "analysis/query_paths.h"

#include "model/game_tree.h"

NodePosition ResolveQueryPath(const std::string& path) {
  NodePosition position = ResolveNodePath(path);
  if (position.IsRoot()) position = ResolveNodePath("r:0");
  const ActionNode& node = gGameTree->nodes[position.ActionIndex()];
  int named = 1 + (position.turn >= 0 ? 1 : 0) + (position.river >= 0 ? 1 : 0);
  // Only the node's own street may lack its card, and only at its first node.
  if (node.parentNode != nullptr && node.parentNode->street > named) ThrowIncorrectPath();
  return position;
}
