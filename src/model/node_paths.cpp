#include "model/node_paths.h"

#include <cmath>
#include <vector>

#include "model/game_tree.h"
#include "model/game_tree_state.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "shell/output.h"
#include "shell/settings.h"

namespace {

// A trie node has an action node only if the build recorded its serial under its node index
// (nodes made since, or a replaced trie, carry serials no build saw) and it still has the
// shape it was built with: lines added since can give a built leaf children, or turn a call
// leaf into a street end, and its action node would then not fit the position.
bool HasActionNode(const SchematicNode* node) {
  const GameTree* tree = gGameTree;
  if (tree == nullptr) return false;
  int32_t index = node->nodeIndex;
  if (index < 0 || static_cast<size_t>(index) >= tree->builtTrieNodes.size() ||
      static_cast<size_t>(index) >= tree->nodes.size()) {
    return false;
  }
  const GameTree::BuiltTrieNode& built = tree->builtTrieNodes[index];
  const ActionNode& action = tree->nodes[index];
  if (built.serial != node->serial || built.streetIndex != node->streetIndex) return false;
  if (node->children.empty() == action.IsDecision()) return false;
  return !action.IsDecision() || node->player == action.player;
}

int BuiltLowCard() { return gGameTree != nullptr ? gGameTree->rules.lowCard : CurrentLowCard(); }

// Moves to the child keyed `key`; a missing or unbuilt child is an incorrect path. Only a
// call step marks the split that a street-ending call leads to.
void Descend(NodePosition& position, double key, bool isCall) {
  SchematicNode* child = position.node->Child(key);
  if (child == nullptr || !HasActionNode(child)) ThrowIncorrectPath();
  if (isCall && child->streetIndex > position.node->streetIndex) position.atSplit = true;
  position.node = child;
}

void DealCard(NodePosition& position, const std::string& piece) {
  if (piece.size() != 2) ThrowIncorrectPath();
  CardMask mask = ParseCardList(piece);  // throws the ready line for a non-card
  Card card = LowestCard(mask);
  if ((mask & gBuiltFlopMask) != 0 || card == position.turn) ThrowIncorrectPath();
  if (RankOf(card) < BuiltLowCard()) ThrowIncorrectPath();
  if (position.node->parent == nullptr) ThrowIncorrectPath();
  int parentStreet = position.Parent().Street();
  int street = position.Street();
  if (parentStreet == 1 && street == 2) {
    if (position.turn != -1) ThrowIncorrectPath();
    position.turn = card;
  } else if (parentStreet == 2 && street == 3) {
    if (position.river != -1) ThrowIncorrectPath();
    position.river = card;
  } else {
    ThrowIncorrectPath();
  }
}

Card LowestOrNone(CardMask mask) { return mask != 0 ? LowestCard(mask) : -1; }

}  // namespace

void CheckTreePresent() {
  if (!IsTreePresent()) ThrowCommandError("missing/incorrect tree");
}

void ThrowIncorrectPath() { ThrowCommandError("incorrect path"); }

int NodePosition::Street() const { return BuiltRootStreet() + node->streetIndex; }

NodePosition NodePosition::Parent() const {
  if (node == nullptr) return *this;
  NodePosition parent;
  parent.node = node->parent;
  if (parent.node != nullptr) {
    int street = parent.Street();
    parent.turn = street >= 2 ? turn : -1;
    parent.river = street >= 3 ? river : -1;
  }
  return parent;
}

const char* NodePosition::KindName() const {
  if (node == nullptr) return "ROOT";
  if (atSplit) return "SPLIT_NODE";
  if (!node->children.empty()) return node->player == 0 ? "OOP_DEC" : "IP_DEC";
  return "END_NODE";
}

bool NodePosition::IsDecision() const { return node != nullptr && !atSplit && !node->children.empty(); }

CardMask NodePosition::CardMask() const {
  ::CardMask mask = gBuiltFlopMask;
  if (turn >= 0) mask |= CardBit(turn);
  if (river >= 0) mask |= CardBit(river);
  return mask;
}

int NodePosition::ChildIndexOf(const SchematicNode* child) const {
  // Counted among the action node's children: lines added or removed since the build shift
  // the trie's order, and the index picks an action of the built node.
  if (child == nullptr || child->parent != node || !HasActionNode(node) || !HasActionNode(child)) return -1;
  const std::vector<int32_t>& children = gGameTree->nodes[node->nodeIndex].children;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i] == child->nodeIndex) return static_cast<int>(i);
  }
  return -1;
}

int32_t NodePosition::ActionIndex() const { return node != nullptr ? node->nodeIndex : 0; }

NodePosition RootPosition() {
  NodePosition root;
  root.turn = LowestOrNone(gBuiltTurnMask);
  root.river = LowestOrNone(gBuiltRiverMask);
  return root;
}

NodePosition ResolveNodePath(const std::string& path) {
  CheckTreePresent();
  std::vector<std::string> pieces = SplitNonEmpty(path, ':');
  if (pieces.empty() || pieces[0] != "r") ThrowIncorrectPath();
  NodePosition position = RootPosition();
  if (pieces.size() == 1) return position;
  if (pieces[1] != "0") ThrowIncorrectPath();
  position.node = gLineTrie.get();
  if (!HasActionNode(position.node)) ThrowIncorrectPath();
  for (size_t i = 2; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    position.atSplit = false;
    switch (piece[0]) {
      case 'f':
        Descend(position, -1, /*isCall=*/false);
        break;
      case 'c':
        Descend(position, position.node->amount, /*isCall=*/true);
        break;
      case 'b': {
        double amount = ParseDouble(piece.substr(1));  // throws for a non-number
        // No child is keyed by a value that is not finite (and NaN would match any key).
        if (!std::isfinite(amount)) ThrowIncorrectPath();
        Descend(position, amount, /*isCall=*/false);
        break;
      }
      default:
        DealCard(position, piece);
        break;
    }
  }
  return position;
}

void PrintPositionCards(const NodePosition& position) {
  const char* format = "%s";
  for (CardMask rest = gBuiltFlopMask; rest != 0; rest &= rest - 1) {
    OutputPrintf(format, CardText(LowestCard(rest)).c_str());
    format = " %s";
  }
  if (position.turn >= 0) OutputPrintf(" %s", CardText(position.turn).c_str());
  if (position.river >= 0) OutputPrintf(" %s", CardText(position.river).c_str());
  OutputPrintf("\n");
}

void PrintPositionAmounts(const NodePosition& position) {
  double oop = position.node != nullptr ? position.node->invested[0] : 0;
  double ip = position.node != nullptr ? position.node->invested[1] : 0;
  OutputPrintf("%g %g %g\n", oop, ip, CurrentPot());
}
