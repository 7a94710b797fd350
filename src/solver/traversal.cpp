#include "solver/traversal.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "shell/output.h"
#include "solver/batched_passes.h"
#include "solver/chance_nodes.h"
#include "solver/fold_kernels.h"
#include "solver/group_masks.h"
#include "solver/river_workspace.h"
#include "solver/showdown_kernels.h"
#include "solver/solver_lock.h"
#include "solver/traversal_support.h"
#include "solver/turn_subgames.h"
#include "solver/vector_ops.h"
#include "storage/short_river_storage.h"
#include "storage/storage_interface.h"

namespace {

const BoardNode& RiverBoard(const GameTree& tree, int32_t turn, int32_t river) {
  return tree.boardRoot->turnNodes[turn].rivers[river];
}

// The regret storage's lock record of the board; never null.
const StorageLockRecord& LockState(const ActionNode& node, int32_t turn, int32_t river) {
  return *node.regretStorage->LockRecord(turn, river);
}

// The strategy a pass reads at a decision node.
void ReadStrategy(const GameTree& tree, const ActionNode& node, HandArray* out, int32_t turn, int32_t river) {
  if (tree.walk.passMode == kModeUpdate) {
    CurrentStrategy(node, out, turn, river, nullptr);
  } else {
    EvaluationStrategy(tree, node, out, turn, river);
  }
}

// A showdown end followed by a fold end as the last two children of a river decision.
bool HasShowdownFoldPair(const GameTree& tree, const ActionNode& node) {
  size_t n = node.children.size();
  if (node.street != 3 || n < 2) return false;
  return tree.nodes[node.children[n - 2]].kind == kShowdownNode &&
         tree.nodes[node.children[n - 1]].kind == kFoldNode;
}

void TerminalValues(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  const ActionNode& node = *frame.node;
  double amount = TerminalAmount(tree, node);
  if (node.kind == kShowdownNode) {
    ShowdownValues(RiverBoard(tree, frame.turn, frame.river), frame.values, frame.reach, amount);
  } else if (frame.river >= 0) {
    FoldValues(RiverBoard(tree, frame.turn, frame.river), frame.values, frame.reach, amount);
  } else {
    const BoardRoot& root = *tree.boardRoot;
    int32_t count;
    const uint16_t* packed;
    if (frame.turn >= 0) {
      const BoardNode& turnNode = root.turnNodes[frame.turn];
      count = turnNode.HandCount();
      packed = turnNode.packedHands.data();
    } else {
      count = root.HandCount();
      packed = root.packedHands.data();
    }
    if (frame.reach.data == nullptr) {
      frame.values.Release();
      frame.values.count = count;
    } else {
      // A frame walked twice (node-EV queries) holds a lazy zero array of this count.
      SizeForWrite(frame.values, count, /*usePool=*/false);
      ComputeFoldPayoff(frame.values.data, frame.reach.data, count, packed, static_cast<float>(amount));
    }
  }
  if (tree.walk.passMode == kModeEvaluate) {
    if (frame.values.data == nullptr && frame.bestResponse.data != nullptr) Fatal();
    CopyHandArray(frame.bestResponse, frame.values, /*usePool=*/false);
  }
}

void VisitTraverserNode(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  const size_t actions = node.children.size();
  const StorageLockRecord& lock = LockState(node, frame.turn, frame.river);
  const bool locked = (lock.flags & StorageLockRecord::kLocked) != 0;
  const uint8_t* mask = lock.mask;

  ActionArrays strategy(actions);
  ReadStrategy(tree, node, strategy.data(), frame.turn, frame.river);

  ActionArrays childValues(actions);
  const bool update = tree.walk.passMode == kModeUpdate;
  const bool evaluate = tree.walk.passMode == kModeEvaluate;
  bool shortcut = update && HasShowdownFoldPair(tree, node);
  if (shortcut) {
    const ActionNode& showdown = tree.nodes[node.children[actions - 2]];
    const ActionNode& fold = tree.nodes[node.children[actions - 1]];
    ShowdownAndFoldValues(RiverBoard(tree, frame.turn, frame.river), childValues[actions - 2],
                          childValues[actions - 1], frame.reach, TerminalAmount(tree, showdown),
                          TerminalAmount(tree, fold));
  }

  for (size_t a = 0; a < actions; ++a) {
    ActionNode& childNode = tree.nodes[node.children[a]];
    TraversalFrame child;
    child.tree = &tree;
    child.node = &childNode;
    child.turn = frame.turn;
    child.river = frame.river;
    if (shortcut && a + 2 >= actions) {
      child.values = std::move(childValues[a]);
    } else {
      // The opponent's reach does not change here: lent to the child and taken back.
      child.reach = std::move(frame.reach);
      if (frame.ownReach.count != 0) ProductDropSmall(child.ownReach, frame.ownReach, strategy[a]);
      TraverseNode(child);
      frame.reach = std::move(child.reach);
    }
    if (update && childNode.evBoost != 0) ApplyEvBoost(node, childNode, child.values);
    if (frame.reach.data != nullptr) {
      if (a == 0) {
        Product(frame.values, child.values, strategy[a]);
      } else {
        MultiplyAdd(frame.values, child.values, strategy[a]);
      }
    }
    if (evaluate) {
      if (locked) {
        if (a == 0) {
          Product(frame.bestResponse, child.bestResponse, strategy[a]);
        } else {
          MultiplyAdd(frame.bestResponse, child.bestResponse, strategy[a]);
        }
      } else if (mask != nullptr) {
        if (a == 0) {
          MaskedProduct(frame.bestResponse, child.bestResponse, strategy[a], mask);
        } else {
          MaskedAccumulateOrMax(frame.bestResponse, child.bestResponse, strategy[a], mask);
        }
      } else if (a == 0) {
        frame.bestResponse = std::move(child.bestResponse);
      } else {
        MaxWith(frame.bestResponse, child.bestResponse);
      }
    }
    childValues[a] = std::move(child.values);
    child.FreeArrays();
  }

  if (frame.reach.data == nullptr || frame.values.data == nullptr) {
    int32_t count = childValues[0].count;
    frame.values.Release();
    frame.values.count = count;
    return;
  }
  if (!update || tree.walk.passPhase == kPhaseQueue) return;
  if (locked) return;
  const std::vector<int16_t>* groups = nullptr;
  double scale = tree.storage.regretScale;
  if (node.street >= 3) {
    if (tree.iteration <= gHandGroupWindow) groups = &RiverBoard(tree, frame.turn, frame.river).groupSizes;
    scale /= tree.maxRangeWeight[1 - tree.walk.traverser];
  }
  node.regretStorage->UpdateRegrets(frame.turn, frame.river, frame.values, childValues.data(), groups, scale);
}

void VisitOpponentNode(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  const size_t actions = node.children.size();
  ActionArrays strategy(actions);
  ReadStrategy(tree, node, strategy.data(), frame.turn, frame.river);
  for (size_t a = 0; a < actions; ++a) MultiplyDropNonpositive(strategy[a], frame.reach);

  const bool update = tree.walk.passMode == kModeUpdate;
  if (update && tree.walk.passPhase != kPhaseQueue && AveragingBegun(tree) &&
      node.averageStorage != nullptr &&
      (node.street < 3 || (tree.walk.averageThisIteration && tree.walk.riverStrategy))) {
    if (!BoardLocked(node, frame.turn, frame.river)) {
      double w = ComputeAveragingWeight(tree.iteration);
      if (w > 0) {
        node.averageStorage->AccumulateStrategy(frame.turn, frame.river, strategy.data(),
                                                static_cast<float>(w));
      }
    }
  }

  ActionArrays childValues(actions);
  bool shortcut = update && HasShowdownFoldPair(tree, node) && strategy[actions - 2].data != nullptr &&
                  strategy[actions - 1].data != nullptr;
  if (shortcut) {
    const ActionNode& showdown = tree.nodes[node.children[actions - 2]];
    const ActionNode& fold = tree.nodes[node.children[actions - 1]];
    TwoTerminalValues(RiverBoard(tree, frame.turn, frame.river), childValues[actions - 2],
                      childValues[actions - 1], strategy[actions - 2], strategy[actions - 1],
                      TerminalAmount(tree, showdown), TerminalAmount(tree, fold));
  }

  const bool evaluate = tree.walk.passMode == kModeEvaluate;
  for (size_t a = 0; a < actions; ++a) {
    TraversalFrame child;
    child.tree = &tree;
    child.node = &tree.nodes[node.children[a]];
    child.turn = frame.turn;
    child.river = frame.river;
    if (shortcut && a + 2 >= actions) {
      child.values = std::move(childValues[a]);
    } else {
      child.reach = std::move(strategy[a]);
      // The traverser's own reach does not change here: lent like the reach above.
      child.ownReach = std::move(frame.ownReach);
      TraverseNode(child);
      frame.ownReach = std::move(child.ownReach);
    }
    if (a == 0) {
      frame.values = std::move(child.values);
      if (evaluate) frame.bestResponse = std::move(child.bestResponse);
    } else {
      Add(frame.values, child.values);
      if (evaluate) Add(frame.bestResponse, child.bestResponse);
    }
    child.FreeArrays();
  }
}

}  // namespace

void TraversalFrame::FreeArrays() {
  bestResponse.Release();
  ownReach.Release();
  values.Release();
  reach.Release();
}

double ComputeAveragingWeight(int64_t t) {
  double base = std::max<double>(0.0, static_cast<double>(t - gSolverSettings.averaging_delay));
  const double exponent = gAveragingExponent;
  const double cap = gAveragingCap;
  // Every opponent node of a pass asks for the same weight: one pow per pass, not per node.
  struct Memo {
    double base = -1, exponent = 0, cap = 0, weight = 0;
  };
  thread_local Memo memo;
  if (base != memo.base || exponent != memo.exponent || cap != memo.cap) {
    memo = {base, exponent, cap, std::min(std::pow(base, exponent), cap)};
  }
  return memo.weight;
}

bool CurrentStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river,
                     const HandArray* reach) {
  size_t n = node.children.size();
  ActionShares defaults(n);
  CurrentStrategyDefaults(n, defaults.data());
  if (reach == nullptr) {
    node.regretStorage->GetStrategy(out, turn, river, defaults.data());
    return true;
  }
  return node.regretStorage->GetStrategyTimesReach(out, *reach, turn, river, defaults.data());
}

void UniformDefaultStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river) {
  size_t n = node.children.size();
  ActionShares defaults(n);
  for (size_t a = 0; a < n; ++a) defaults[a] = static_cast<float>(1.0 / static_cast<double>(n));
  node.regretStorage->GetStrategy(out, turn, river, defaults.data());
}

void AverageStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river) {
  size_t n = node.children.size();
  // A locked hand plays the strategy its regret rows hold, which the solver never changes; its
  // average would be a mix from before the lock, and the 16-bit averages round it away. A
  // wholly locked block reads no average at all.
  const StorageLockRecord& lock = LockState(node, turn, river);
  if ((lock.flags & StorageLockRecord::kLocked) != 0) {
    UniformDefaultStrategy(node, out, turn, river);
    for (size_t a = 0; a < n; ++a) out[a].EnsureAllocated(/*zero=*/true);
    return;
  }
  ActionShares zeros(n);  // zero-initialised
  node.averageStorage->GetStrategy(out, turn, river, zeros.data());
  ActionArrays current(n);
  UniformDefaultStrategy(node, current.data(), turn, river);
  HandArray sum;
  CopyHandArray(sum, out[0], /*usePool=*/true);
  for (size_t a = 1; a < n; ++a) Add(sum, out[a]);
  sum.EnsureAllocated(/*zero=*/true);
  for (size_t a = 0; a < n; ++a) {
    out[a].EnsureAllocated(/*zero=*/true);
    current[a].EnsureAllocated(/*zero=*/true);
    FillWhereZero(out[a], current[a], sum);
    if (lock.mask != nullptr) {
      const int32_t hands = std::min(out[a].count, lock.maskLength);
      for (int32_t h = 0; h < hands; ++h) {
        if (lock.mask[h] != 0) out[a].data[h] = current[a].data[h];
      }
    }
  }
}

void EvaluationStrategy(const GameTree& tree, const ActionNode& node, HandArray* out, int32_t turn,
                        int32_t river) {
  // A river node made while river strategies were off has no average: read as "off".
  bool average =
      AveragingBegun(tree) && node.averageStorage != nullptr && (node.street < 3 || tree.walk.riverStrategy);
  if (average) {
    AverageStrategy(node, out, turn, river);
  } else {
    UniformDefaultStrategy(node, out, turn, river);
  }
}

void AccumulateWeightedReach(SplitRecord& record, int player, const HandArray& reach, double x) {
  if (record.splitState != 0) return;
  HandArray& target = record.Reach(player);
  if (target.data == nullptr) {
    target.count = reach.count;
    target.EnsureAllocated(/*zero=*/true);
  }
  if (reach.data == nullptr) return;
  float factor = static_cast<float>(x);
  for (int32_t i = 0; i < target.count; ++i) target.data[i] += factor * reach.data[i];
}

void TraverseNode(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  const ActionNode* parent = node.parentNode;
  // 1. Turn subgame root of a flop-rooted tree in an update pass.
  if (node.street >= 2 && frame.turn >= 0 && frame.river < 0 && (parent == nullptr || parent->street < 2) &&
      tree.walk.passMode == kModeUpdate && tree.RootStreet() == 1) {
    TraverseTurnSubgame(frame);
    return;
  }
  // 2. River subgame root: the showdown kernels below read masks of this reach, whichever
  // route follows.
  if (node.street == 3 && frame.turn >= 0 && frame.river >= 0 && (parent == nullptr || parent->street < 3)) {
    if (tree.walk.passMode == kModeUpdate && tree.walk.simdLevel > 1) {
      // Outside a subgame task (river-rooted trees, split solving) the queue's arrays would
      // each cost an allocator call: they come from the thread's own pool here too.
      CurrentPoolScope pool(/*enable=*/true);
      WorkspaceUnwindGuard unwind;
      PrepareRiverWorkspace(GetRiverWorkspace(), frame, /*buildMasks=*/true);
      TraverseRiverSubgameBatched(frame);
      return;
    }
    // The plain route queues nothing: only the masks.
    BuildGroupNonzeroMasks(ThreadGroupMasks(), frame.reach, RiverBoard(tree, frame.turn, frame.river));
  }
  if (node.street >= 2 && frame.turn < 0) {
    VisitTurnChance(frame);
  } else if (node.street >= 3 && frame.river < 0) {
    VisitRiverChance(frame);
  } else if (node.kind != kDecisionNode) {
    TerminalValues(frame);
  } else if (node.player == tree.walk.traverser) {
    VisitTraverserNode(frame);
  } else {
    VisitOpponentNode(frame);
  }
  if (tree.walk.passMode == kModeNodeEv && tree.walk.partialSolve != nullptr &&
      tree.walk.passPhase != kPhaseQueue) {
    CaptureNodeEv(frame);
  }
}

namespace {

// One pass under the given settings; the root's EV and best-response sums only when `sums` is
// set (an iteration discards them).
PassResult RunPass(GameTree* tree, int player, PassMode mode, const WalkSettings& settings, bool sums) {
  BeginWalk(*tree, mode, settings);
  tree->walk.partialSolve = nullptr;
  tree->walk.traverser = player;
  TraversalFrame root;
  root.tree = tree;
  root.node = &tree->nodes[0];
  root.turn = tree->turnIndex;
  root.river = tree->riverIndex;
  EnsureThreadPool(tree->boardRoot->HandCount());
  // An update of a river-rooted tree keeps no array past the pass (no chance point, no task,
  // no split), so the whole pass may draw on the thread's own pool.
  const bool pooledPass = mode == kModeUpdate && tree->RootStreet() == 3;
  CurrentPoolScope pool(pooledPass);
  WorkspaceUnwindGuard unwind;

  const std::vector<float>& weights = tree->rangeWeights[1 - player];
  auto rootReach = [&] {
    root.reach.Free();
    root.reach.Resize(static_cast<int32_t>(weights.size()), /*usePool=*/pooledPass);
    std::copy(weights.begin(), weights.end(), root.reach.data);
  };
  // A tree without chance points queues no task: its first walk changes nothing unless the
  // batched route updates a river-rooted tree in both walks.
  bool firstWalk = tree->RootStreet() < 3 || (mode == kModeUpdate && settings.simdLevel > 1);
  // A river-rooted tree updated in two walks: the first makes the second's updates too and
  // leaves its root values (RiverReplay), where its batched route recorded them.
  RiverWorkspace* replay = firstWalk && tree->RootStreet() == 3 ? &GetRiverWorkspace() : nullptr;
  struct ReplayScope {
    RiverWorkspace* workspace;
    ~ReplayScope() {
      if (workspace != nullptr) {
        workspace->replay = RiverReplay::kOff;
        workspace->rootValuesUnused = false;
      }
    }
  } replayScope{replay};
  RunPassWalks(*tree, firstWalk, [&](PassPhase phase) {
    if (phase == kPhaseCollect) {
      rootReach();
      TraverseNode(root);
      return true;
    }
    if (replay != nullptr) {
      replay->replay = RiverReplay::kRecord;
      replay->rootValuesUnused = !sums;
    }
    rootReach();
    TraverseNode(root);
    bool replayed = false;
    if (replay != nullptr) {
      replayed = replay->replay == RiverReplay::kRecorded;
      replay->replay = RiverReplay::kOff;
      replay->rootValuesUnused = false;
    }
    if (!replayed) root.values.Release();
    root.bestResponse.Release();
    // A replayed pass has its root values from this walk: no collect walk.
    return !replayed;
  });

  const std::vector<float>& normalized = tree->normalizedReach[player];
  float ev = 0;
  float best = 0;
  if (sums && root.values.data != nullptr) {
    for (int32_t h = 0; h < root.values.count; ++h) ev += root.values.data[h] * normalized[h];
  }
  if (sums && root.bestResponse.data != nullptr) {
    for (int32_t h = 0; h < root.bestResponse.count; ++h) best += root.bestResponse.data[h] * normalized[h];
  }
  root.FreeArrays();
  return {best, ev};
}

}  // namespace

PassResult RunTraversalPassLocked(GameTree* tree, int player, PassMode mode) {
  return RunPass(tree, player, mode, TakeWalkSettings(), /*sums=*/true);
}

PassResult RunTraversalPass(GameTree* tree, int player, PassMode mode) {
  SolverLockGuard guard(gSolverMutex);
  return RunTraversalPassLocked(tree, player, mode);
}

void SetAverageThisIteration(GameTree& tree) {
  if (tree.storage.compressionModes[1] <= 0) {
    tree.walk.averageThisIteration = 1;
  } else {
    int64_t r = static_cast<int64_t>(tree.iteration) - gSolverSettings.averaging_delay - 1;
    tree.walk.averageThisIteration = r >= 0 && (r < 7 || r % 7 == 0);
  }
}

void RunIteration(GameTree* tree) {
  // Each pass takes the solver lock on its own, so a waiting command gets it in between.
  int32_t t;
  // Both passes go by the settings as they stand here: a change meanwhile waits for the next
  // iteration.
  const WalkSettings settings = TakeWalkSettings();
  {
    SolverLockGuard guard(gSolverMutex);
    t = tree->iteration;
    // The storages' rescaling reads the completed count: a tree built or loaded since the last
    // iteration must not see another tree's count.
    gCompletedIterations = t;
    SetAverageThisIteration(*tree);
    RunPass(tree, 1, kModeUpdate, settings, /*sums=*/false);
  }
  SolverLockGuard guard(gSolverMutex);
  RunPass(tree, 0, kModeUpdate, settings, /*sums=*/false);
  tree->iteration = t + 1;
  gCompletedIterations = t + 1;
  tree->flags &= ~kNewTreeFlag;
}

ExploitabilityResult ComputeExploitability(GameTree* tree, double pair0[2], double pair1[2]) {
  // Both evaluation passes go by one reading of the settings, so that the two EVs describe one
  // profile.
  const WalkSettings settings = TakeWalkSettings();
  SolverLockGuard guard(gSolverMutex);
  PassResult p0 = RunPass(tree, 0, kModeEvaluate, settings, /*sums=*/true);
  PassResult p1 = RunPass(tree, 1, kModeEvaluate, settings, /*sums=*/true);
  pair0[0] = p0.bestResponse;
  pair0[1] = p0.ev;
  pair1[0] = p1.bestResponse;
  pair1[1] = p1.ev;
  return {((p0.bestResponse + p1.bestResponse) - (p0.ev + p1.ev)) / 2, (p0.ev + p1.ev) / 2, tree->iteration};
}
