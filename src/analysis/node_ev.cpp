#include "analysis/node_ev.h"

#include <cmath>
#include <limits>

#include "analysis/query_board.h"
#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "model/hand_lists.h"
#include "solver/board_transfers.h"
#include "solver/chance_nodes.h"
#include "solver/ev_query_context.h"
#include "solver/progress.h"
#include "solver/resolve_subgame.h"
#include "solver/river_row_groups.h"
#include "solver/river_workspace.h"
#include "solver/solver_lock.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"

namespace {

// Releases the task queue and the query's frames however the walk ends.
struct QueryWalkCleanup {
  GameTree* tree;
  ~QueryWalkCleanup() {
    ReleaseSubgameTasks();
    tree->walk.partialSolve = nullptr;
  }
};

void CopyWeights(HandArray& dst, const std::vector<float>& weights) {
  dst.Free();
  dst.Resize(static_cast<int32_t>(weights.size()), /*usePool=*/false);
  std::copy(weights.begin(), weights.end(), dst.data);
}

// dst in the hand order of a board node, gathered from its parent's order through map k.
void GatherFromParent(HandArray& dst, const HandArray& src, const BoardNode& node, int32_t k) {
  dst.Free();
  dst.count = node.HandCount();
  if (src.data == nullptr) return;
  dst.EnsureAllocated(/*zero=*/false);
  GatherByMap(dst, src, node.parentMaps[k].data());
}

}  // namespace

RiverRowsOpen::RiverRowsOpen(GameTree* tree, ActionNode* node, int32_t turn, bool active) : active_(active) {
  frame_.tree = tree;
  frame_.node = node;
  frame_.turn = turn;
  if (!active_) return;
  OpenSubtreeGroups(frame_, RiverAverageRowsUsed(*tree), /*force=*/false);
}

RiverRowsOpen::~RiverRowsOpen() {
  // A node-EV walk writes nothing back: the groups are only released, which cannot fail.
  if (active_) DiscardSubtreeGroups(frame_, RiverAverageRowsUsed(*frame_.tree));
}

std::vector<int32_t> LineToNode(const GameTree& tree, const ActionNode* node) {
  std::vector<int32_t> path;
  for (const ActionNode* n = node; n->parentNode != nullptr; n = n->parentNode) {
    const std::vector<int32_t>& siblings = n->parentNode->children;
    int32_t self = static_cast<int32_t>(n - tree.nodes.data());
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i] == self) path.push_back(static_cast<int32_t>(i));
    }
  }
  return path;
}

void TraverseForEvStep(TraversalFrame& frame, const ActionNode* target, int32_t turn, int32_t river,
                       int32_t turnMap, int32_t riverMap, std::vector<int32_t>& path, HandArray out[2]) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  const BoardRoot& root = *tree.boardRoot;
  // 1. The target: both reaches as they arrive.
  if (&node == target && frame.turn == turn && frame.river == river) {
    CopyHandArray(out[0], frame.ownReach, /*usePool=*/false);
    CopyHandArray(out[1], frame.reach, /*usePool=*/false);
    return;
  }
  TraversalFrame child;
  child.tree = &tree;
  child.node = &node;
  // 2. Deal the position's turn, then its river card, where the node's street starts.
  if (node.street >= 2 && frame.turn < 0) {
    if (turn < 0) return;  // a street card the position does not name: nothing to deal
    const BoardNode& turnNode = root.turnNodes[turn];
    child.turn = turn;
    GatherFromParent(child.ownReach, frame.ownReach, turnNode, turnMap);
    GatherFromParent(child.reach, frame.reach, turnNode, turnMap);
    TraverseForEvStep(child, target, turn, river, turnMap, riverMap, path, out);
    child.FreeArrays();
    return;
  }
  if (node.street >= 3 && frame.river < 0) {
    if (river < 0) return;
    const BoardNode& riverNode = root.turnNodes[frame.turn].rivers[river];
    child.turn = frame.turn;
    child.river = river;
    GatherFromParent(child.ownReach, frame.ownReach, riverNode, riverMap);
    GatherFromParent(child.reach, frame.reach, riverNode, riverMap);
    TraverseForEvStep(child, target, turn, river, turnMap, riverMap, path, out);
    child.FreeArrays();
    return;
  }
  // 3. Only decisions lead further.
  if (!node.IsDecision() || path.empty()) return;
  // 4. The strategy of the child the line takes scales the acting player's reach.
  const size_t n = node.children.size();
  std::vector<HandArray> strategy(n);
  EvaluationStrategy(tree, node, strategy.data(), frame.turn, frame.river);
  const int32_t k = path.back();
  path.pop_back();
  child.node = &tree.nodes[node.children[k]];
  child.turn = frame.turn;
  child.river = frame.river;
  if (node.player == 0) {
    Product(child.ownReach, frame.ownReach, strategy[k]);
    CopyHandArray(child.reach, frame.reach, /*usePool=*/true);
  } else {
    CopyHandArray(child.ownReach, frame.ownReach, /*usePool=*/true);
    Product(child.reach, frame.reach, strategy[k]);
  }
  DestroyHandArrays(strategy);
  TraverseForEvStep(child, target, turn, river, turnMap, riverMap, path, out);
  child.FreeArrays();
}

void StartWalk(TraversalFrame& root, GameTree* tree) {
  root.tree = tree;
  root.node = &tree->nodes[0];
  root.turn = tree->turnIndex;
  root.river = tree->riverIndex;
  CopyWeights(root.ownReach, tree->rangeWeights[0]);
  CopyWeights(root.reach, tree->rangeWeights[1]);
}

void TraverseForEv(GameTree* tree, int player) {
  EvQueryContext& query = *tree->walk.partialSolve;
  // 1. Mode and traverser first: the row-group protocol reads them.
  BeginWalk(*tree, kModeNodeEv);
  tree->walk.traverser = player;
  EnsureThreadPool(tree->boardRoot->HandCount());
  // 2. The river rows of the subgame that holds the node stay open for the walk.
  RiverRowsOpen rows(tree, RiverSubtreeRoot(query.node), query.turn, /*active=*/query.river >= 0);

  // 3. Reach of both players at the node.
  HandArray reaches[2];
  {
    TraversalFrame root;
    StartWalk(root, tree);
    std::vector<int32_t> path = LineToNode(*tree, query.node);
    TraverseForEvStep(root, query.node, query.turn, query.river, query.turnMap, query.riverMap, path,
                      reaches);
    root.FreeArrays();
  }

  // 4. The query frame.
  TraversalFrame frame;
  frame.tree = tree;
  frame.node = query.node;
  frame.turn = query.turn;
  frame.river = query.river;
  auto resetReach = [&] {
    CopyHandArray(frame.ownReach, reaches[player], /*usePool=*/false);
    CopyHandArray(frame.reach, reaches[1 - player], /*usePool=*/false);
    // A node-EV frame always carries the traverser's reach count.
    if (frame.ownReach.count == 0) frame.ownReach.count = frame.reach.count;
  };
  // 5. Showdowns below read masks of the opponent's reach on the query's own river board,
  // whatever street the tree starts on.
  auto buildMasks = [&] {
    if (query.river >= 0) PrepareRiverWorkspace(GetRiverWorkspace(), frame, /*buildMasks=*/true);
  };

  // 6. The three walks of a pass.
  QueryWalkCleanup cleanup{tree};
  RunPassWalks(*tree, /*queueWalk=*/true, [&](PassPhase) {
    resetReach();
    buildMasks();
    TraverseNode(frame);
    frame.FreeArrays();
    return true;
  });
  reaches[0].Free();
  reaches[1].Free();
}

void ComputeNodeEv(int player, int32_t nodeIndex, Card turn, Card river, std::vector<double>& ev,
                   std::vector<double>& weight) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  // 1. Results refresh; storages are made ready first, failures are not reported.
  EnsureStoragesReady();
  RefreshResults(*tree);
  // 2. Board indices.
  BoardIndices indices = ResolveBoardIndices(turn, river);
  if ((turn >= 0 && indices.turn < 0) || (river >= 0 && indices.river < 0)) return;
  ActionNode* node = &tree->nodes[nodeIndex];
  // 3. A node of a forgotten street is re-solved first (before the lock: the re-solve takes it).
  ResolveSubgame(*tree, *node, indices.turn, indices.river, /*force=*/false);
  // 4. The walk under the solver lock.
  EvQueryContext query;
  query.node = node;
  query.turn = indices.turn;
  query.river = indices.river;
  query.turnMap = indices.turnMap;
  query.riverMap = indices.riverMap;
  {
    SolverLockGuard guard(gSolverMutex);
    tree->walk.partialSolve = &query;
    TraverseForEv(tree, player);
    tree->walk.partialSolve = nullptr;
  }
  // 5. Per-combo tables in real suits.
  ev = HandValuesToCombos(*tree, query.ev, turn, river, indices);
  weight = HandValuesToCombos(*tree, query.weight, turn, river, indices);
  // 6. Combos outside the player's range.
  MarkOutsideRange(tree->ranges[player], ev, weight);
}
