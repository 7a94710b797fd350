#include "solver/split_solving.h"

#include <omp.h>

#include <algorithm>
#include <array>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "model/node_paths.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "shell/thread_teams.h"
#include "solver/board_transfers.h"
#include "solver/chance_nodes.h"
#include "solver/engine_services.h"
#include "solver/forget_streets.h"
#include "solver/parallel_work.h"
#include "solver/progress.h"
#include "solver/solver_lock.h"
#include "solver/traversal.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"

namespace {

// dst: src (parent order) gathered into the board node's hands; lazy zero stays lazy zero.
void GatherInto(const BoardNode& board, HandArray& dst, const HandArray& src) {
  dst.Free();
  dst.count = board.HandCount();
  if (src.data == nullptr) return;
  dst.EnsureAllocated(/*zero=*/false);
  GatherByMap(dst, src, board.parentMaps[0].data());
}

// Hands of the board above a split of `street` (the reach sums' order).
int32_t SplitReachCount(const GameTree& tree, int32_t street, int32_t turn) {
  const BoardRoot& root = *tree.boardRoot;
  if (street == 2) return root.HandCount();
  if (turn < 0 || static_cast<size_t>(turn) >= root.turnNodes.size()) return -1;
  return root.turnNodes[turn].HandCount();
}

double Total(const HandArray& array) {
  double sum = 0.0;
  if (array.data == nullptr) return sum;
  for (int32_t i = 0; i < array.count; ++i) sum += array.data[i];
  return sum;
}

// The scale a subgame's stored reach sums are solved at. Raw sums carry every iteration's
// averaging weight, about 10^4 times the range weights after 100 iterations: unscaled, every
// 16-bit river regret step saturates and the re-solved strategies turn pure. Scaling the
// reach of a subgame by one factor changes no strategy of an exact solver, but a 16-bit step
// smaller than one unit is lost.
enum class ReachScale {
  // The regrets below the split were made with reach of the current strategies' scale: the
  // total of the reach collected under them.
  kCollected,
  // Sums forget fixed (kStoredReachSum), the scale at which the rebuilt street's storages are
  // solved from them (re-solves of queries too): taken as they are.
  kAsFixed,
  // Rebuilt streets below the split start from empty storages. At the collected scale a line
  // the strategies seldom take (an opponent's reach of 2% of a range) moves none of their
  // rows past one unit, so they keep the default strategy: the sums are scaled to the rebuilt
  // streets' own scale.
  kRebuilt,
};

ReachScale ScaleOfSubgames(const GameTree& tree, int32_t street) {
  if (tree.forgottenStreet < 0) return ReachScale::kCollected;
  return street == tree.forgottenStreet ? ReachScale::kAsFixed : ReachScale::kRebuilt;
}

// `reach` (collected under the current strategies) becomes the stored reach sums at `scale`.
void TakeStoredReach(HandArray& reach, const HandArray& sums, ReachScale scale) {
  const double collected = Total(reach);
  const double stored = Total(sums);
  CopyHandArray(reach, sums, /*usePool=*/false);
  if (scale == ReachScale::kCollected) Scale(reach, static_cast<float>(collected / stored));
  if (scale == ReachScale::kRebuilt) Scale(reach, static_cast<float>(kStoredReachSum / stored));
}

bool HasReach(const HandArray& array, int32_t count) {
  if (array.data == nullptr || array.count != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (array.data[i] != 0.0f) return true;
  }
  return false;
}

// Restores the counter and the river-averaging flag of the last solver iteration whatever
// way the driver leaves.
class IterationGuard {
 public:
  explicit IterationGuard(GameTree& tree)
      : tree_(tree), saved_(tree.iteration), savedAverage_(tree.walk.averageThisIteration) {}
  ~IterationGuard() {
    tree_.iteration = saved_;
    tree_.walk.averageThisIteration = savedAverage_;
  }
  IterationGuard(const IterationGuard&) = delete;
  IterationGuard& operator=(const IterationGuard&) = delete;
  int32_t saved() const { return saved_; }

 private:
  GameTree& tree_;
  int32_t saved_;
  uint8_t savedAverage_;
};

// One update walk of a subgame for the tree's traverser, from a copy of the opponent's reach.
void TraverseSplit(SplitSubgame& subgame, int traverser) {
  TraversalFrame frame;
  frame.tree = subgame.tree;
  frame.node = subgame.node;
  frame.turn = subgame.turn;
  frame.river = subgame.river;
  CopyHandArray(frame.reach, traverser == 1 ? subgame.ownReach : subgame.reach, /*usePool=*/false);
  TraverseNode(frame);
  frame.FreeArrays();
}

// Chance points at the splits queue their cards as tasks in a first walk; the team runs them.
void SolveByTasks(GameTree& tree, SplitSubgameList& list, int32_t street, int32_t iterations) {
  for (int32_t r = 1; r <= iterations; ++r) {
    if (gVerbosity > 0) {
      LockedPrintf(street == 2 ? "[resolve turn iteration %d/%d]\n" : "[resolve river iteration %d/%d]\n", r,
                   iterations);
    }
    // With 16-bit river averages the resolve counter picks the averaging iterations, as the
    // solver's counter does; a flag frozen at its last value would average all or nothing.
    SetAverageThisIteration(tree);
    for (int p : {1, 0}) {
      tree.walk.traverser = p;
      // Only the tasks' updates count: no collect walk.
      RunPassWalks(tree, /*queueWalk=*/true, [&](PassPhase) {
        for (auto& subgame : list) TraverseSplit(*subgame, p);
        return false;
      });
    }
    if (r < iterations) tree.iteration = tree.iteration + 1;
  }
}

// River splits of a flop- or river-rooted tree: one subgame per loop iteration of the team.
// Subgames of different lines or turn cards share no split record and no row group.
void SolveInParallel(GameTree& tree, SplitSubgameList& list, int32_t iterations) {
  tree.walk.passPhase = kPhaseRunTasks;
  const int64_t n = static_cast<int64_t>(list.size());
  const int32_t rootHands = tree.boardRoot->HandCount();
  for (int32_t r = 1; r <= iterations; ++r) {
    if (gVerbosity > 0) LockedPrintf("[resolve river iteration %d/%d]\n", r, iterations);
    SetAverageThisIteration(tree);
    for (int p : {1, 0}) {
      tree.walk.traverser = p;
      ParallelFailure failure;
      ForEachOnTeam<LoopSchedule::kGuided>(omp_get_max_threads(), n, [&](int64_t i) {
        RunParallelWork(failure, [&] {
          EnsureThreadPool(rootHands);
          TraverseSplit(*list[i], p);
        });
      });
      failure.Rethrow();
    }
    if (r < iterations) tree.iteration = tree.iteration + 1;
  }
}

}  // namespace

SplitRecord* SubgameRecord(ActionNode& node, int32_t street, int32_t turn) {
  if (!node.IsDecision() || node.splitRecords.empty()) return nullptr;
  size_t index = street == 3 ? static_cast<size_t>(turn) : 0;
  if (turn < 0 && street == 3) return nullptr;
  return index < node.splitRecords.size() ? &node.splitRecords[index] : nullptr;
}

void CollectSubgames(GameTree& tree, ActionNode& node, int32_t turn, int32_t river, const HandArray& reach,
                     const HandArray& ownReach, int32_t street, SplitSubgameList& list) {
  // 1. A first decision of the street: one record.
  if (node.street == street) {
    if (!node.IsDecision()) return;
    auto subgame = std::make_unique<SplitSubgame>();
    subgame->tree = &tree;
    subgame->node = &node;
    subgame->turn = turn;
    subgame->river = river;
    CopyHandArray(subgame->reach, reach, /*usePool=*/false);
    CopyHandArray(subgame->ownReach, ownReach, /*usePool=*/false);
    list.push_back(std::move(subgame));
    return;
  }
  const BoardRoot& board = *tree.boardRoot;
  // 2. A turn chance point: once per turn card.
  if (node.street >= 2 && turn < 0) {
    for (size_t i = 0; i < board.turnNodes.size(); ++i) {
      HandArray subReach;
      HandArray subOwn;
      GatherInto(board.turnNodes[i], subReach, reach);
      GatherInto(board.turnNodes[i], subOwn, ownReach);
      CollectSubgames(tree, node, static_cast<int32_t>(i), -1, subReach, subOwn, street, list);
    }
    return;
  }
  // 3. A river chance point: once per river card of the turn.
  if (node.street >= 3 && river < 0) {
    const BoardNode& turnNode = board.turnNodes[turn];
    for (size_t j = 0; j < turnNode.rivers.size(); ++j) {
      HandArray subReach;
      HandArray subOwn;
      RestrictReach(turnNode.rivers[j], subReach, reach);
      RestrictReach(turnNode.rivers[j], subOwn, ownReach);
      CollectSubgames(tree, node, turn, static_cast<int32_t>(j), subReach, subOwn, street, list);
    }
    return;
  }
  if (!node.IsDecision()) return;
  // 4. The acting player's reach times each action's row; terminal children hold no split.
  std::vector<HandArray> rows(node.children.size());
  EvaluationStrategy(tree, node, rows.data(), turn, river);
  const bool oopActs = node.player == 0;
  for (size_t a = 0; a < node.children.size(); ++a) {
    ActionNode& child = tree.nodes[node.children[a]];
    if (!child.IsDecision()) continue;
    HandArray product;
    Product(product, oopActs ? ownReach : reach, rows[a]);
    if (oopActs) {
      CollectSubgames(tree, child, turn, river, reach, product, street, list);
    } else {
      CollectSubgames(tree, child, turn, river, product, ownReach, street, list);
    }
  }
  DestroyHandArrays(rows);
}

SplitSubgameList CollectRootSubgames(GameTree& tree, int32_t street) {
  // The collection reads strategies as an evaluation walk does.
  TakeRiverStrategySwitch(tree);
  SplitSubgameList list;
  HandArray reach;
  HandArray ownReach;
  auto fill = [](HandArray& array, const std::vector<float>& weights) {
    array.Resize(static_cast<int32_t>(weights.size()), /*usePool=*/false);
    std::copy(weights.begin(), weights.end(), array.data);
  };
  fill(reach, tree.rangeWeights[1]);
  fill(ownReach, tree.rangeWeights[0]);
  CollectSubgames(tree, tree.nodes[0], tree.turnIndex, tree.riverIndex, reach, ownReach, street, list);
  return list;
}

SplitThaws SolveSubgames(GameTree& tree, int32_t street) {
  // 1. The subgames and the stored reach sums that replace their collected reach; one
  // without reach on either side has nothing to solve.
  SplitSubgameList collected = CollectRootSubgames(tree, street);
  SolverLockGuard lock(gSolverMutex);
  SplitSubgameList list;
  // What the strategies above the splits bring to them, which the solve does not change.
  SplitThaws thaws;
  const ReachScale scale = ScaleOfSubgames(tree, street);
  for (auto& subgame : collected) {
    SplitRecord* record = SubgameRecord(*subgame->node, street, subgame->turn);
    if (record == nullptr) continue;
    int32_t count = SplitReachCount(tree, street, subgame->turn);
    if (!HasReach(record->arrays[0], count) || !HasReach(record->arrays[1], count)) continue;
    thaws.push_back({record, {Total(subgame->ownReach), Total(subgame->reach)}});
    TakeStoredReach(subgame->ownReach, record->arrays[0], scale);
    TakeStoredReach(subgame->reach, record->arrays[1], scale);
    list.push_back(std::move(subgame));
  }
  collected.clear();
  if (list.empty()) return thaws;

  // 2. As many iterations as the tree has; the counter counts them from 0.
  BeginWalk(tree, kModeUpdate);
  tree.walk.partialSolve = nullptr;
  IterationGuard guard(tree);
  const int32_t iterations = std::max<int32_t>(1, guard.saved());
  tree.iteration = 0;
  omp_set_num_threads(UsableTeamSize(SolverTeamSize()));
  EnsureThreadPool(tree.boardRoot->HandCount());
  // Below a turn split, and below a river split of a turn-rooted tree, the chance points hand
  // their cards to tasks; a river split of a flop-rooted tree walks its cards inline.
  if (street == 2 || tree.RootStreet() == 2) {
    SolveByTasks(tree, list, street, iterations);
  } else {
    SolveInParallel(tree, list, iterations);
  }
  return thaws;
}
