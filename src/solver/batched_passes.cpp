#include "solver/batched_passes.h"

#include <algorithm>
#include <array>
#include <memory>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "shell/output.h"
#include "solver/fold_kernels.h"
#include "solver/queued_terminals.h"
#include "solver/river_workspace.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"
#include "storage/float_regret_kernels.h"
#include "storage/storage_interface.h"

namespace {

// What every node of one walk shares. The walks below pass it with the node and its arrays
// rather than a TraversalFrame per child: setting up and freeing a frame per node showed in
// the small trees' passes.
struct Walk {
  GameTree& tree;
  int32_t turn;
  int32_t river;
  RiverWorkspace& work;
};

Walk WalkOf(const TraversalFrame& frame) {
  return {*frame.tree, frame.turn, frame.river, GetRiverWorkspace()};
}

enum class NodeClass { kTurnEntry, kQueuedTerminal, kDecision };

NodeClass Classify(const Walk& walk, const ActionNode& node) {
  if (walk.river < 0 && (node.kind != kDecisionNode || node.street >= 3)) return NodeClass::kTurnEntry;
  if (node.kind != kDecisionNode) return NodeClass::kQueuedTerminal;
  return NodeClass::kDecision;
}

// The queue's own array for a reach: the reach itself when it may be taken, else a pooled
// copy (its owner still needs it). Returns its index.
int32_t QueueReach(RiverWorkspace& w, HandArray& reach, bool takeReach) {
  if (takeReach) {
    w.reachArrays.push_back(std::move(reach));
  } else {
    HandArray copy;
    CopyHandArray(copy, reach, /*usePool=*/true);
    w.reachArrays.push_back(std::move(copy));
  }
  return static_cast<int32_t>(w.reachArrays.size() - 1);
}

void QueueTerminal(const Walk& walk, const ActionNode& node, HandArray& reach, bool takeReach) {
  RiverWorkspace& w = walk.work;
  w.terminals.push_back({TerminalAmount(walk.tree, node), w.currentRoot, static_cast<int32_t>(node.kind)});
  w.terminalReach.push_back(QueueReach(w, reach, takeReach));
}

// values take the next evaluated terminal's values (the queue is read in walk order).
void TakeQueuedResult(RiverWorkspace& w, HandArray& values) {
  if (w.nextResult >= w.results.size()) Fatal("terminal queue out of step");
  values = std::move(w.results[w.nextResult++]);
}

// values: the node's own array where it has one (a walk's root), else null.
void AppendTurnEntry(const Walk& walk, ActionNode& node, const HandArray& reach, HandArray* values) {
  TurnWorkspace& w = GetTurnWorkspace();
  GameTree& tree = walk.tree;
  HandArray own;
  HandArray& out = values != nullptr ? *values : own;
  HandArray entryReach;
  if (node.kind == kFoldNode) {
    const BoardNode& turnNode = tree.boardRoot->turnNodes[walk.turn];
    int32_t count = turnNode.HandCount();
    if (reach.data == nullptr) {
      out.Release();
      out.count = count;
    } else {
      // A frame walked twice (node-EV queries) holds a lazy zero array of this count.
      SizeForWrite(out, count, /*usePool=*/false);
      ComputeFoldPayoff(out.data, reach.data, count, turnNode.packedHands.data(),
                        static_cast<float>(TerminalAmount(tree, node)));
    }
  } else {
    CopyHandArray(entryReach, reach, /*usePool=*/false);
  }
  w.entryReach.push_back(std::move(entryReach));
  w.entryValues.push_back(std::move(out));
  w.entries.push_back(&node);
}

void VisitNode(const Walk& walk, ActionNode& node, HandArray& reach, bool takeReach, HandArray* values);

// A child of a decision node: a queued terminal (most children of a river tree) without a call.
inline void VisitChild(const Walk& walk, ActionNode& node, HandArray& reach, bool takeReach) {
  if (Classify(walk, node) == NodeClass::kQueuedTerminal) {
    QueueTerminal(walk, node, reach, takeReach);
  } else {
    VisitNode(walk, node, reach, takeReach, nullptr);
  }
}

void VisitTraverserNode(const Walk& walk, const ActionNode& node, HandArray& reach, bool takeReach) {
  GameTree& tree = walk.tree;
  const size_t n = node.children.size();
  bool sharedPair = walk.river >= 0 && n >= 2 && tree.nodes[node.children[n - 1]].kind == kFoldNode &&
                    tree.nodes[node.children[n - 2]].kind == kShowdownNode;
  size_t walked = sharedPair ? n - 2 : n;
  // The opponent's reach does not change here: every child reads the node's own.
  for (size_t i = 0; i < walked; ++i) {
    VisitChild(walk, tree.nodes[node.children[i]], reach, takeReach && !sharedPair && i + 1 == n);
  }
  if (!sharedPair) return;
  // The showdown and the fold share one queued array.
  RiverWorkspace& w = walk.work;
  int32_t shared = QueueReach(w, reach, takeReach);
  for (size_t i = n - 2; i < n; ++i) {
    const ActionNode& child = tree.nodes[node.children[i]];
    w.terminals.push_back({TerminalAmount(tree, child), w.currentRoot, static_cast<int32_t>(child.kind)});
    w.terminalReach.push_back(shared);
  }
}

// The one-pass row operations of a storage (the float river storage of trees rooted on the
// turn or the river), which do the separate steps of a declined one-pass operation in one pass
// each; null for any other storage.
OnePassRiverRows* OnePassRowsOf(StorageInterface* storage) {
  return storage != nullptr ? storage->OnePassRows() : nullptr;
}

void VisitOpponentNode(const Walk& walk, ActionNode& node, HandArray& reach) {
  GameTree& tree = walk.tree;
  const size_t n = node.children.size();
  ActionArrays strategy(n);
  // A storage with one-pass rows is not asked for GetStrategyTimesReach (the float one declines it).
  bool split;
  if (OnePassRiverRows* rows = OnePassRowsOf(node.regretStorage.get())) {
    ActionShares defaults(n);
    CurrentStrategyDefaults(n, defaults.data());
    split = rows->SplitReachInOnePass(strategy.data(), reach, walk.turn, walk.river, defaults.data());
  } else {
    split = CurrentStrategy(node, strategy.data(), walk.turn, walk.river, &reach);
  }
  if (!split) {
    CurrentStrategy(node, strategy.data(), walk.turn, walk.river, nullptr);
    for (size_t a = 0; a < n; ++a) MultiplyDropNonpositive(strategy[a], reach);
  }
  bool averaging = AveragingBegun(tree) && node.averageStorage != nullptr &&
                   (node.street < 3 || (tree.walk.averageThisIteration && tree.walk.riverStrategy));
  if (averaging && tree.walk.passMode == kModeUpdate) {
    double w = ComputeAveragingWeight(tree.iteration);
    if (!BoardLocked(node, walk.turn, walk.river) && w > 0) {
      // A recording walk accumulates for the walk it stands in for, too.
      StorageInterface* average = node.averageStorage.get();
      if (walk.work.replay != RiverReplay::kRecord) {
        average->AccumulateStrategy(walk.turn, walk.river, strategy.data(), static_cast<float>(w));
      } else if (OnePassRiverRows* rows = OnePassRowsOf(average)) {
        rows->AccumulateStrategyTwice(walk.turn, walk.river, strategy.data(), static_cast<float>(w));
      } else {
        average->AccumulateStrategy(walk.turn, walk.river, strategy.data(), static_cast<float>(w));
        average->AccumulateStrategy(walk.turn, walk.river, strategy.data(), static_cast<float>(w));
      }
    }
  }
  for (size_t a = 0; a < n; ++a) {
    VisitChild(walk, tree.nodes[node.children[a]], strategy[a], /*takeReach=*/true);
    strategy[a].Release();
  }
}

void VisitNode(const Walk& walk, ActionNode& node, HandArray& reach, bool takeReach, HandArray* values) {
  switch (Classify(walk, node)) {
    case NodeClass::kTurnEntry:
      AppendTurnEntry(walk, node, reach, values);
      break;
    case NodeClass::kQueuedTerminal:
      QueueTerminal(walk, node, reach, takeReach);
      break;
    case NodeClass::kDecision:
      if (node.player == walk.tree.walk.traverser) {
        VisitTraverserNode(walk, node, reach, takeReach);
      } else {
        VisitOpponentNode(walk, node, reach);
      }
      break;
  }
}

// The traverser's regret update at the node from its children's values (read only); values
// become the node's values.
void UpdateTraverserFromChildren(const Walk& walk, ActionNode& node, HandArray& values,
                                 ActionArrays& childValues) {
  GameTree& tree = walk.tree;
  const size_t n = node.children.size();
  const std::vector<int16_t>* groups = nullptr;
  double scale = tree.storage.regretScale;
  if (node.street >= 3) {
    if (tree.iteration <= gHandGroupWindow)
      groups = &tree.boardRoot->turnNodes[walk.turn].rivers[walk.river].groupSizes;
    scale /= tree.maxRangeWeight[node.player ^ 1];
  }
  const bool locked = BoardLocked(node, walk.turn, walk.river);
  if (!locked) {
    ActionShares defaults(n);
    CurrentStrategyDefaults(n, defaults.data());
    // A storage with one-pass rows is not asked for UpdateRegretsFused (the float one declines it).
    OnePassRiverRows* rows = OnePassRowsOf(node.regretStorage.get());
    const bool updated =
        rows != nullptr
            ? rows->UpdateRegretsInOnePass(walk.turn, walk.river, values, childValues.data(), defaults.data())
            : node.regretStorage->UpdateRegretsFused(walk.turn, walk.river, values, childValues.data(),
                                                     groups, scale, defaults.data());
    if (updated) return;
  }
  ActionArrays strategy(n);
  CurrentStrategy(node, strategy.data(), walk.turn, walk.river, nullptr);
  values = std::move(strategy[0]);
  MultiplyBy(values, childValues[0]);
  for (size_t a = 1; a < n; ++a) {
    MultiplyAdd(values, strategy[a], childValues[a]);
    strategy[a].Release();
  }
  if (values.data == nullptr) {
    int32_t count = childValues[0].count;
    values.Release();
    values.count = count;
    return;
  }
  if (!locked) {
    node.regretStorage->UpdateRegrets(walk.turn, walk.river, values, childValues.data(), groups, scale);
  }
}

// Both walks' updates at a traverser's node: values from firsts, then second from the
// second walk's children (firsts[a] where sameAs[a], else seconds[a]). The float storage
// checks and looks up the node once for the two.
void UpdateTraverserTwice(const Walk& walk, ActionNode& node, HandArray& values, HandArray& second,
                          ActionArrays& firsts, ActionArrays& seconds, const uint8_t* sameAs) {
  const size_t n = node.children.size();
  OnePassRiverRows* rows = OnePassRowsOf(node.regretStorage.get());
  if (rows != nullptr && n <= static_cast<size_t>(kMaxFloatNodeActions) &&
      !BoardLocked(node, walk.turn, walk.river)) {
    const HandArray* firstValues[kMaxFloatNodeActions];
    const HandArray* secondValues[kMaxFloatNodeActions];
    for (size_t a = 0; a < n; ++a) {
      firstValues[a] = &firsts[a];
      secondValues[a] = sameAs[a] ? &firsts[a] : &seconds[a];
    }
    ActionShares defaults(n);
    CurrentStrategyDefaults(n, defaults.data());
    if (rows->UpdateRegretsTwiceInOnePass(walk.turn, walk.river, values, firstValues, second, secondValues,
                                          defaults.data())) {
      return;
    }
  }
  UpdateTraverserFromChildren(walk, node, values, firsts);
  for (size_t a = 0; a < n; ++a) {
    if (sameAs[a]) seconds[a] = std::move(firsts[a]);
  }
  UpdateTraverserFromChildren(walk, node, second, seconds);
}

void Collect(const Walk& walk, ActionNode& node, HandArray& values);

void UpdateTraverserNode(const Walk& walk, ActionNode& node, HandArray& values) {
  const size_t n = node.children.size();
  ActionArrays childValues(n);
  for (size_t a = 0; a < n; ++a) {
    ActionNode& child = walk.tree.nodes[node.children[a]];
    Collect(walk, child, childValues[a]);
    if (walk.tree.walk.passMode == kModeUpdate && child.evBoost != 0)
      ApplyEvBoost(node, child, childValues[a]);
  }
  UpdateTraverserFromChildren(walk, node, values, childValues);
}

// The values of both walks of a river-rooted update pass (RiverReplay) in one bottom-up walk:
// values get the first walk's, second the second walk's. Terminal values are the same in both
// walks; `same` says that second is left empty because it would equal values (which holds
// below a node only while no traverser's node lies between). Every storage sees its steps in
// the order of the two walks: a node's two updates only need its own children. Without
// valuesUsed an opponent's node leaves both empty. A worked example is in batched_passes.h.
void CollectBothWalks(const Walk& walk, ActionNode& node, HandArray& values, HandArray& second, bool& same,
                      bool valuesUsed = true) {
  switch (Classify(walk, node)) {
    case NodeClass::kTurnEntry:
      Fatal("turn entry below a river root");
    case NodeClass::kQueuedTerminal:
      TakeQueuedResult(walk.work, values);
      same = true;
      return;
    case NodeClass::kDecision:
      break;
  }
  GameTree& tree = walk.tree;
  const size_t n = node.children.size();
  const bool traverser = node.player == tree.walk.traverser;
  ActionArrays firsts(n);
  ActionArrays seconds(n);
  InlineActionArray<uint8_t, 8> sameAs(n);
  bool allSame = true;
  for (size_t a = 0; a < n; ++a) {
    ActionNode& child = tree.nodes[node.children[a]];
    bool childSame = false;
    // A terminal's values, the same in both walks, without a call.
    if (Classify(walk, child) == NodeClass::kQueuedTerminal) {
      TakeQueuedResult(walk.work, firsts[a]);
      childSame = true;
    } else {
      CollectBothWalks(walk, child, firsts[a], seconds[a], childSame);
    }
    if (traverser && child.evBoost != 0) {
      if (childSame) CopyHandArray(seconds[a], firsts[a], /*usePool=*/true);
      childSame = false;
      ApplyEvBoost(node, child, firsts[a]);
      ApplyEvBoost(node, child, seconds[a]);
    }
    sameAs[a] = childSame;
    allSame &= childSame;
  }
  if (traverser) {
    UpdateTraverserTwice(walk, node, values, second, firsts, seconds, sameAs.data());
    same = false;
    return;
  }
  // The opponent's node adds its children's values in child order, for each walk.
  if (!valuesUsed) {
    same = true;
    return;
  }
  same = allSame;
  if (!allSame) {
    if (sameAs[0]) {
      CopyHandArray(second, firsts[0], /*usePool=*/true);
    } else {
      second = std::move(seconds[0]);
    }
    for (size_t a = 1; a < n; ++a) Add(second, sameAs[a] ? firsts[a] : seconds[a]);
  }
  values.Release();
  values = std::move(firsts[0]);
  for (size_t a = 1; a < n; ++a) Add(values, firsts[a]);
}

void UpdateOpponentNode(const Walk& walk, const ActionNode& node, HandArray& values) {
  for (size_t a = 0; a < node.children.size(); ++a) {
    HandArray child;
    Collect(walk, walk.tree.nodes[node.children[a]], child);
    if (a == 0) {
      values.Release();
      values = std::move(child);
    } else {
      Add(values, child);
    }
  }
}

void Collect(const Walk& walk, ActionNode& node, HandArray& values) {
  switch (Classify(walk, node)) {
    case NodeClass::kTurnEntry: {
      TurnWorkspace& w = GetTurnWorkspace();
      if (w.nextEntry >= w.entryValues.size()) Fatal("turn entries out of step");
      values.Release();
      values = std::move(w.entryValues[w.nextEntry++]);
      break;
    }
    case NodeClass::kQueuedTerminal:
      TakeQueuedResult(walk.work, values);
      break;
    case NodeClass::kDecision:
      if (node.player == walk.tree.walk.traverser) {
        UpdateTraverserNode(walk, node, values);
      } else {
        UpdateOpponentNode(walk, node, values);
      }
      break;
  }
}

}  // namespace

void VisitNodeBatched(TraversalFrame& frame, bool takeReach) {
  VisitNode(WalkOf(frame), *frame.node, frame.reach, takeReach, &frame.values);
}

void CollectBatchedValues(TraversalFrame& frame) { Collect(WalkOf(frame), *frame.node, frame.values); }

void TraverseRiverSubgameBatched(TraversalFrame& frame) {
  const BoardNode& river = frame.tree->boardRoot->turnNodes[frame.turn].rivers[frame.river];
  const Walk walk = WalkOf(frame);
  VisitNode(walk, *frame.node, frame.reach, /*takeReach=*/true, &frame.values);
  EvaluateQueuedTerminals(river, frame.tree->walk.simdLevel);
  frame.reach.Release();
  RiverWorkspace& w = walk.work;
  if (w.replay == RiverReplay::kRecord) {
    // Where `same`, the first walk's values are the second's already.
    HandArray second;
    bool same = false;
    CollectBothWalks(walk, *frame.node, frame.values, second, same, !w.rootValuesUnused);
    if (!same) frame.values = std::move(second);
    w.replay = RiverReplay::kRecorded;
  } else {
    Collect(walk, *frame.node, frame.values);
  }
  if (w.nextResult != w.results.size()) Fatal("terminal queue out of step");
}
