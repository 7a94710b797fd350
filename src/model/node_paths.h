// Node paths ("r:0:b50:c:Ah") and the positions they name in the built tree.
#pragma once

#include <cstdint>
#include <string>

#include "model/cards.h"

struct SchematicNode;

// A position: a node of the betting-line trie together with the turn and river cards dealt
// on the way there. The node is null for the root position "r".
struct NodePosition {
  SchematicNode* node = nullptr;
  Card turn = -1;   // -1 when none
  Card river = -1;  // -1 when none
  // The last step ended a street: the position lies between that action and the next card.
  bool atSplit = false;

  bool IsRoot() const { return node == nullptr; }
  // 1 flop, 2 turn, 3 river: the built root street plus the node's street index. Needs a node.
  int Street() const;
  // The position of the parent node; the root stays the root. The parent keeps the turn only
  // when it lies on the turn or later, the river only when it lies on the river.
  NodePosition Parent() const;
  // "ROOT", "SPLIT_NODE", "OOP_DEC", "IP_DEC" or "END_NODE", tested in that order.
  const char* KindName() const;
  bool IsDecision() const;
  // The built flop plus the position's turn and river cards.
  ::CardMask CardMask() const;
  // Index of `child` among the children of the node's action node (trie order at the build,
  // largest key first); -1 when it is not a built child. Needs a node.
  int ChildIndexOf(const SchematicNode* child) const;
  // The position's action node in the built tree (0 for the root position).
  int32_t ActionIndex() const;
};

// Throws the command error "missing/incorrect tree" unless a game tree is present.
void CheckTreePresent();
// Throws the command error "incorrect path".
[[noreturn]] void ThrowIncorrectPath();

// Resolves a node path against the trie of the built tree. Errors, in order: no tree
// ("missing/incorrect tree"); "incorrect path" for an unknown step, a misplaced card, or a trie
// node added since the build or reshaped since so that its action node no longer fits (a leaf
// given children, a call leaf made a street end); the ready line "ERROR: invalid card\n" for a
// two-character card step that is no card; "ERROR: Invalid value\n" for a bet step whose
// amount is no number. Resolution changes nothing.
NodePosition ResolveNodePath(const std::string& path);

// The root position of the built tree: its turn and river are the built cards (-1 if none).
NodePosition RootPosition();

// Prints the built flop in ascending card order, then the position's turn and river cards,
// separated by single blanks, then a newline.
void PrintPositionCards(const NodePosition& position);
// Prints "%g %g %g\n": OOP's and IP's invested amounts at the node (0 at the root), the pot.
void PrintPositionAmounts(const NodePosition& position);
