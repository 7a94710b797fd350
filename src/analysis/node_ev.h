// Per-hand EVs at a node of the tree: the solver's own traversal run in node-EV mode below
// the node, with the reach the tree's strategies give each hand on the way there.
#pragma once

#include <cstdint>
#include <vector>

#include "model/cards.h"
#include "model/hand_array.h"
#include "solver/traversal.h"

class GameTree;
struct ActionNode;

// Fills ev and weight (1326 doubles each, ComboIndex, real suits) for `player` at node
// `nodeIndex` with the real turn and river cards (-1 none). EV without the half-pot offset;
// NaN for combos without a hand at the board or with weight 0 in the player's range. Without
// a tree the outputs are left alone. Refreshes stale results first; the walk holds the
// solver lock.
void ComputeNodeEv(int player, int32_t nodeIndex, Card turn, Card river, std::vector<double>& ev,
                   std::vector<double>& weight);

// The node-EV walk for `player`; the caller holds the solver lock and has installed the
// tree's EvQueryContext.
void TraverseForEv(GameTree* tree, int player);

// The root frame of a line walk: player 0's starting weights in ownReach, player 1's in reach.
void StartWalk(TraversalFrame& root, GameTree* tree);

// Walks from `frame` down the line to `target` at (turn, river), dealing those cards where
// a street starts and multiplying the acting player's reach by the strategy of the child the
// line takes. The cards are dealt through the board nodes' maps turnMap and riverMap
// (BoardIndices), so that the hands arrive labelled as for the position's real cards.
// frame.ownReach carries player 0's reach, frame.reach player 1's. `path` holds child
// indices, the next step last; it is consumed. At the target out[0] and out[1] receive
// copies of the two reaches.
void TraverseForEvStep(TraversalFrame& frame, const ActionNode* target, int32_t turn, int32_t river,
                       int32_t turnMap, int32_t riverMap, std::vector<int32_t>& path, HandArray out[2]);

// Child indices from the root to `node`, the deepest step first.
std::vector<int32_t> LineToNode(const GameTree& tree, const ActionNode* node);

// Keeps the river rows of the subgame below `node` (a river node) open for one turn index
// while the guard lives, as a node-EV pass reads them: regrets always, averages when read.
// The caller holds the solver lock and has set the tree's pass mode to node-EV.
class RiverRowsOpen {
 public:
  RiverRowsOpen(GameTree* tree, ActionNode* node, int32_t turn, bool active);
  ~RiverRowsOpen();
  RiverRowsOpen(const RiverRowsOpen&) = delete;
  RiverRowsOpen& operator=(const RiverRowsOpen&) = delete;

 private:
  TraversalFrame frame_;
  bool active_;
};
