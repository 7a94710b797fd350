// Building the game tree from the current ranges, board and betting lines; cutting lines,
// freeing the tree, and the free text lines that travel with a tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/cards.h"
#include "model/game_tree.h"

struct SchematicNode;

// The largest amount of any line of the last build, truncated (shown by show_effective_stack).
extern int gEffectiveStack;
// Set only by the saved-tree loader; cleared when a tree is built or freed.
extern uint8_t gFileResultsFlag;
// Free text lines attached to the tree, printed verbatim by show_tree_info.
extern std::vector<std::string> gTreeInfoLines;

// Builds the one current tree from the current board, ranges and trie. The new tree is made
// beside the current one and replaces it only when complete, so a refused build leaves the
// snapshots, the trie's node indices and the existing tree as they were. withEstimate: then
// choose the compression level; should that fail, no tree is left.
void BuildGameTree(bool withEstimate);

// What a game tree is built from. `lines` is the root of the trie to flatten.
struct TreeBuildInputs {
  CardMask flop = 0;
  CardMask turn = 0;
  CardMask river = 0;
  std::vector<double> ranges[2];
  SchematicNode* lines = nullptr;
  double pot = 0;
  HandRules rules;
  uint8_t isomorphism = 0;
};

// A tree built beside the current one and not installed yet, with what the build derived.
struct PreparedTree {
  std::unique_ptr<GameTree> tree;
  std::vector<SchematicNode*> trieNodes;  // trie node of each record
  std::vector<double> ranges[2];          // after the low-card rule
  CardMask flop = 0;
  CardMask turn = 0;
  CardMask river = 0;
  SchematicNode* lines = nullptr;
};

// Checks the inputs and builds the tree without touching any current state; refusals are the
// build's command errors ("ranges not set", "lines not set", "invalid line" for a decision
// past the river or a line deeper than kMaxLineDepth, ...).
PreparedTree PrepareGameTree(TreeBuildInputs inputs);
// After the prepared tree was installed: the build snapshots, the effective stack, the trie's
// node indices and the tree-present flag.
void RecordBuiltTree(PreparedTree& prepared);

// On a flop- or turn-rooted board built with isomorphism, every combo of one starting-hand class that misses
// the board must carry the same weight in both ranges; otherwise throws the command error naming the first
// mismatch.
void CheckRangeSymmetry(int rootStreet, uint8_t isomorphism, CardMask board,
                        const std::vector<double> (&ranges)[2]);
// With isomorphism, a strategy row (ComboIndex order, real suits) that player sets at a node
// whose board (real suits) is `board` must give the same value to combos that an exchange of
// the suits the board misses maps onto each other: the tree keeps one of them for all. Throws
// the command error naming the first mismatch.
void CheckStrategySymmetry(uint8_t isomorphism, int player, CardMask board,
                           const std::vector<double>& values);
// The same for a combo lock mask (1326 values, 0 a free combo, any other a locked one): the
// tree keeps one lock mask byte for all of such combos.
void CheckComboLockSymmetry(uint8_t isomorphism, int player, CardMask board,
                            const std::vector<double>& values);

// Flattens the trie below `root` into node records, depth first, children by descending key.
// nodes[i] receives the trie node of record i. rootStreet is the street of the trie root;
// leaves take half the pot plus their amount.
void FlattenLines(std::vector<NodeRecord>& records, std::vector<SchematicNode*>& nodes, SchematicNode* root,
                  int rootStreet, double pot);

// Deletes the tree (nothing happens without one) and clears the tree-present and file flags.
void FreeTree();
