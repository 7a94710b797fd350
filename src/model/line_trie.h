// The betting-line trie: the user's betting lines merged into one tree of SchematicNodes,
// from which the game tree is built and against which node paths are resolved.
// Only the command thread reads or writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "shell/output.h"

// A number never given to another trie node in this process: the build records it, so a node
// made later (even at a freed node's address) is never taken for a built one.
uint64_t NewSchematicNodeSerial();

// The most actions a line may hold from the root to its deepest node (automatic leaves
// included). The walks over the game tree recurse once per action, and every thread they run
// on has a stack of at least kDeepStackBytes (4 MiB; the start gives the threads it makes
// that much, and runs the commands on such a thread when the main stack cannot grow to it).
// A level costs at most about 0.8 KiB in the release build and 2 KiB under AddressSanitizer
// (the batched river walk), so 500 levels take at most 1 MiB, a quarter of that stack, and
// stay far above any real game (a few dozen actions).
inline constexpr int kMaxLineDepth = 500;

// Amounts are whole chips and totals over the hand (not per street): a flop bet of 50
// that is called, then a turn bet to 150, is the line 50 50 150.
struct SchematicNode {
  // Children by the amount of the action that leads to them, largest first: bets and raises,
  // then the call or check keyed by this node's amount, then the fold keyed -1.
  using ChildMap = std::map<double, std::unique_ptr<SchematicNode>, std::greater<double>>;

  SchematicNode* parent = nullptr;  // null for the trie root
  ChildMap children;                // the node owns its subtree; no children = a leaf
  int32_t player = 0;               // to act here: 0 OOP, 1 IP
  int32_t streetIndex = 0;          // 0 on the root street, +1 after each street-ending call
  int32_t bets = 0;                 // bets and raises so far in this node's street
  int32_t nodeIndex = 0;            // record number in the last build; 0 for nodes made since
  double amount = 0;                // the bet level here: the highest total put in so far
  double invested[2] = {0, 0};      // total each player has put in, by player
  // Never reused, unlike the address.
  uint64_t serial = NewSchematicNodeSerial();

  SchematicNode() = default;
  SchematicNode(const SchematicNode&) = delete;
  SchematicNode& operator=(const SchematicNode&) = delete;
  // Frees the subtree without recursion: a line may be as deep as it has tokens.
  ~SchematicNode();

  // The child keyed exactly `key`, or null.
  SchematicNode* Child(double key) const;
  // The child keyed `key`, created empty (all fields 0, parent set) when absent.
  SchematicNode* GetOrAddChild(double key, bool* created = nullptr);
};

// The root of the trie (OOP's first decision of the root street). Never null: an empty
// root exists from start-up, and clear_lines and the saved-tree loader replace it whole.
extern std::unique_ptr<SchematicNode> gLineTrie;

// Replaces the trie by a new empty root, freeing the old one.
void ClearLines();

// Inserts the line given by tokens[1..] (the amounts; tokens[0] is the command name) into
// gLineTrie. Each amount is rounded down; with force, every sibling of each step is removed.
// A bet creates its call and fold leaves, a check its check-back leaf, only when the bet or
// check node itself is created. Errors: a non-number "ERROR: Invalid value\n"; an amount
// below the current level, not finite, outside the int range, or whose node or automatic
// leaves would lie deeper than kMaxLineDepth the argument error. The steps before a refused
// token stay inserted.
void InsertLine(const Tokens& tokens, bool force);

// Removes the subtree at the end of the line tokens[1..]. An amount of 0 after a positive
// amount names the fold. A line that does not exist changes nothing (and is no error).
// Amount errors as for InsertLine.
void RemoveLine(const Tokens& tokens);

// The largest child key anywhere below `node`, and at least `start`.
double FindMaxLineAmount(const SchematicNode* node, double start);

// Trie node counts by kind, weighted per street (flop 1, turn 49, river 2352), indexed by
// street 1..3 (index 0 unused). Decisions are nodes with children; a split is a child on a
// later street than its parent; an end is a child without children; both are counted on the
// parent's street. Nodes past the river (a trie edited after the build) are not counted.
struct LineNodeCounts {
  int64_t decisions[2][4] = {};  // by player to act, street
  int64_t decisionTotal[2] = {};
  int64_t splits[4] = {};
  int64_t splitTotal = 0;
  int64_t ends[4] = {};
  int64_t endTotal = 0;
  int64_t total = 0;  // every counted node, without the root position
};
// rootStreet: 1 flop, 2 turn, 3 river; a node's street is rootStreet + its street index.
LineNodeCounts CountLineNodes(const SchematicNode* root, int rootStreet);
