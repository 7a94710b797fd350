#include "analysis/node_listings.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "analysis/node_locks.h"
#include "model/game_tree.h"
#include "model/line_trie.h"
#include "shell/output.h"

namespace {

std::string ChildLabel(const SchematicNode& node, double key) {
  if (key > node.amount) {
    char text[512];
    // Truncated toward zero; a key beyond int (a loaded trie) is printed whole instead of
    // being converted out of range.
    if (std::fabs(key) < 2147483648.0) {
      std::snprintf(text, sizeof text, "b%d", static_cast<int>(key));
    } else {
      std::snprintf(text, sizeof text, "b%.0f", std::trunc(key));
    }
    return text;
  }
  if (key < 0) return "f";
  return "c";
}

// A child the build made an action node for; children gained by the trie since are skipped.
bool IsBuiltChild(const SchematicNode& parent, const SchematicNode& child) {
  NodePosition position;
  position.node = const_cast<SchematicNode*>(&parent);
  return position.ChildIndexOf(&child) >= 0;
}

int BuiltChildCount(const SchematicNode& node) {
  int count = 0;
  for (const auto& [key, child] : node.children) count += IsBuiltChild(node, *child) ? 1 : 0;
  return count;
}

int ChildrenLine(const NodePosition& position) {
  if (position.IsRoot()) return 1;
  // A full deck's cards after three or four board cards, whatever the lowest card is.
  if (position.atSplit) return position.Street() == 2 ? 49 : 48;
  return BuiltChildCount(*position.node);
}

// Cards from the ace down to the tree's lowest rank, spades to clubs within a rank.
void ShowSplitChildren(const std::string& path, const NodePosition& position) {
  CardMask used = position.CardMask();
  int street = position.Street();
  int lowRank = gGameTree->rules.lowCard;
  int k = 0;
  for (int rank = 12; rank >= lowRank; --rank) {
    for (int suit = 3; suit >= 0; --suit) {
      Card card = suit * 13 + rank;
      if ((used & CardBit(card)) != 0) continue;
      NodePosition child = position;
      child.atSplit = false;
      if (street == 2) {
        child.turn = card;
      } else {
        child.river = card;
      }
      OutputPrintf("child %d:\n", k++);
      PrintNodeInfo(path + ":" + CardText(card), child);
    }
  }
}

}  // namespace

std::string FormatChildLabel(const SchematicNode& node, int childIndex) {
  auto it = node.children.begin();
  std::advance(it, childIndex);
  return ChildLabel(node, it->first);
}

void PrintPositionFlags(const NodePosition& position) {
  if (position.IsRoot()) {
    OutputPrintf("flags: %s\n", FormatTreeFlags().c_str());
  } else if (position.atSplit) {
    OutputPrintf("flags:\n");
  } else {
    OutputPrintf("flags: %s\n",
                 FormatLockFlags(position.ActionIndex(), position.turn, position.river).c_str());
  }
}

void PrintNodeInfo(const std::string& path, const NodePosition& position) {
  OutputText(path);
  OutputPrintf("\n%s\n", position.KindName());
  PrintPositionCards(position);
  PrintPositionAmounts(position);
  OutputPrintf("%d children\n", ChildrenLine(position));
  PrintPositionFlags(position);
}

void ShowChildren(const std::string& path) {
  NodePosition position = ResolveNodePath(path);
  if (position.IsRoot()) {
    NodePosition top = position;
    top.node = gLineTrie.get();
    OutputPrintf("child 0:\n");
    PrintNodeInfo("r:0", top);
  } else if (position.atSplit) {
    ShowSplitChildren(path, position);
  } else {
    const SchematicNode& node = *position.node;
    int i = 0;
    for (const auto& [key, child] : node.children) {
      if (IsBuiltChild(node, *child)) {
        NodePosition next = position;
        next.node = child.get();
        next.atSplit = child->streetIndex > node.streetIndex;
        OutputPrintf("child %d:\n", i);
        PrintNodeInfo(path + ":" + ChildLabel(node, key), next);
        ++i;
      }
    }
  }
  OutputPrintf("END\n");
}

void ShowAllLines() {
  OutputPrintf("r\nr:0\n");
  // Depth first without recursion (a line is as deep as it has actions): each path before the
  // paths below it, siblings from the smallest key (fold, call, then bets upwards).
  std::vector<std::pair<const SchematicNode*, std::string>> stack;
  auto pushChildren = [&stack](const SchematicNode& node, const std::string& path) {
    for (const auto& [key, child] : node.children) {
      if (IsBuiltChild(node, *child)) stack.emplace_back(child.get(), path + ":" + ChildLabel(node, key));
    }
  };
  pushChildren(*gLineTrie, "r:0");
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    OutputText(path);
    OutputText("\n");
    pushChildren(*node, path);
  }
  OutputPrintf("END\n");
}
