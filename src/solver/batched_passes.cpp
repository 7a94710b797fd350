#include "solver/batched_passes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <typeinfo>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "shell/output.h"
#include "solver/fold_kernels.h"
#include "solver/queued_terminals.h"
#include "solver/river_workspace.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"
#include "storage/river_storage.h"
#include "storage/storage_interface.h"

namespace {

enum class NodeClass { kTurnEntry, kQueuedTerminal, kDecision };

NodeClass Classify(const TraversalFrame& frame) {
  const ActionNode& node = *frame.node;
  if (frame.river < 0 && (node.kind != kDecisionNode || node.street >= 3)) return NodeClass::kTurnEntry;
  if (node.kind != kDecisionNode) return NodeClass::kQueuedTerminal;
  return NodeClass::kDecision;
}

TraversalFrame ChildFrame(const TraversalFrame& frame, int32_t child) {
  TraversalFrame c;
  c.tree = frame.tree;
  c.node = &frame.tree->nodes[child];
  c.turn = frame.turn;
  c.river = frame.river;
  return c;
}

// The queue's own array for the frame's reach: the reach itself when it may be taken, else a
// pooled copy (the frame's owner still needs it). Returns its index.
int32_t QueueReach(RiverWorkspace& w, TraversalFrame& frame, bool takeReach) {
  if (takeReach) {
    w.reachArrays.push_back(std::move(frame.reach));
  } else {
    HandArray copy;
    CopyHandArray(copy, frame.reach, /*usePool=*/true);
    w.reachArrays.push_back(std::move(copy));
  }
  return static_cast<int32_t>(w.reachArrays.size() - 1);
}

void QueueTerminal(TraversalFrame& frame, bool takeReach) {
  RiverWorkspace& w = GetRiverWorkspace();
  w.terminals.push_back({TerminalAmount(*frame.tree, *frame.node), w.currentRoot, static_cast<int32_t>(frame.node->kind)});
  w.terminalReach.push_back(QueueReach(w, frame, takeReach));
}

// The frame takes the next evaluated terminal's values (the queue is read in walk order).
void TakeQueuedResult(TraversalFrame& frame) {
  RiverWorkspace& w = GetRiverWorkspace();
  if (w.nextResult >= w.results.size()) Fatal("terminal queue out of step");
  frame.values = std::move(w.results[w.nextResult++]);
}

void AppendTurnEntry(TraversalFrame& frame) {
  TurnWorkspace& w = GetTurnWorkspace();
  GameTree& tree = *frame.tree;
  const ActionNode& node = *frame.node;
  HandArray reach;
  if (node.kind == kFoldNode) {
    const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
    int32_t count = turnNode.HandCount();
    if (frame.reach.data == nullptr) {
      frame.values.Release();
      frame.values.count = count;
    } else {
      // A frame walked twice (node-EV queries) holds a lazy zero array of this count.
      SizeForWrite(frame.values, count, /*usePool=*/false);
      ComputeFoldPayoff(frame.values.data, frame.reach.data, count, turnNode.packedHands.data(),
                        static_cast<float>(TerminalAmount(tree, node)));
    }
  } else {
    CopyHandArray(reach, frame.reach, /*usePool=*/false);
  }
  w.entryReach.push_back(std::move(reach));
  w.entryValues.push_back(std::move(frame.values));
  w.entries.push_back(frame.node);
}

void VisitTraverserNodeBatched(TraversalFrame& frame, bool takeReach) {
  const ActionNode& node = *frame.node;
  GameTree& tree = *frame.tree;
  const size_t n = node.children.size();
  bool sharedPair = frame.river >= 0 && n >= 2 && tree.nodes[node.children[n - 1]].kind == kFoldNode &&
                    tree.nodes[node.children[n - 2]].kind == kShowdownNode;
  size_t walked = sharedPair ? n - 2 : n;
  for (size_t i = 0; i < walked; ++i) {
    TraversalFrame child = ChildFrame(frame, node.children[i]);
    child.reach = std::move(frame.reach);
    VisitNodeBatched(child, takeReach && !sharedPair && i + 1 == n);
    frame.reach = std::move(child.reach);
    child.FreeArrays();
  }
  if (!sharedPair) return;
  // The showdown and the fold share one queued array.
  RiverWorkspace& w = GetRiverWorkspace();
  int32_t shared = QueueReach(w, frame, takeReach);
  for (size_t i = n - 2; i < n; ++i) {
    const ActionNode& child = tree.nodes[node.children[i]];
    w.terminals.push_back({TerminalAmount(tree, child), w.currentRoot, static_cast<int32_t>(child.kind)});
    w.terminalReach.push_back(shared);
  }
}

// The float river storage (trees rooted on the turn or the river), which does the separate
// steps of a declined one-pass operation in one pass each; null for any other storage.
RiverStorage* FloatRiverStorage(StorageInterface* storage) {
  return storage != nullptr && typeid(*storage) == typeid(RiverStorage) ? static_cast<RiverStorage*>(storage)
                                                                         : nullptr;
}

void VisitOpponentNodeBatched(TraversalFrame& frame) {
  ActionNode& node = *frame.node;
  GameTree& tree = *frame.tree;
  const size_t n = node.children.size();
  ActionArrays strategy(n);
  // The float storage declines GetStrategyTimesReach, so it is not asked.
  bool split;
  if (RiverStorage* rows = FloatRiverStorage(node.regretStorage.get())) {
    ActionShares defaults(n);
    CurrentStrategyDefaults(n, defaults.data());
    split = rows->SplitReachInOnePass(strategy.data(), frame.reach, frame.turn, frame.river, defaults.data());
  } else {
    split = CurrentStrategy(node, strategy.data(), frame.turn, frame.river, &frame.reach);
  }
  if (!split) {
    CurrentStrategy(node, strategy.data(), frame.turn, frame.river, nullptr);
    for (size_t a = 0; a < n; ++a) MultiplyDropNonpositive(strategy[a], frame.reach);
  }
  bool averaging = AveragingBegun(tree) && node.averageStorage != nullptr &&
                   (node.street < 3 || (tree.averageThisIteration && tree.riverStrategy));
  if (averaging && tree.passMode == kModeUpdate) {
    double w = tree.averagingMode == 1 ? ComputeAveragingWeight(tree.iteration) : 1.0;
    if ((node.regretStorage->LockRecord(frame.turn, frame.river)->flags & StorageLockRecord::kLocked) == 0 && w > 0) {
      // A recording walk accumulates for the walk it stands in for, too.
      StorageInterface* average = node.averageStorage.get();
      if (GetRiverWorkspace().replay != RiverReplay::kRecord) {
        average->AccumulateStrategy(frame.turn, frame.river, strategy.data(), static_cast<float>(w));
      } else if (RiverStorage* rows = FloatRiverStorage(average)) {
        rows->AccumulateStrategyTwice(frame.turn, frame.river, strategy.data(), static_cast<float>(w));
      } else {
        average->AccumulateStrategy(frame.turn, frame.river, strategy.data(), static_cast<float>(w));
        average->AccumulateStrategy(frame.turn, frame.river, strategy.data(), static_cast<float>(w));
      }
    }
  }
  for (size_t a = 0; a < n; ++a) {
    TraversalFrame child = ChildFrame(frame, node.children[a]);
    child.reach = std::move(strategy[a]);
    VisitNodeBatched(child, /*takeReach=*/true);
    child.FreeArrays();
  }
}

// The traverser's regret update at the frame's node from its children's values (read only);
// frame.values becomes the node's values.
void UpdateTraverserFromChildren(TraversalFrame& frame, ActionArrays& childValues) {
  ActionNode& node = *frame.node;
  GameTree& tree = *frame.tree;
  const size_t n = node.children.size();
  const std::vector<int16_t>* groups = nullptr;
  double scale = tree.regretScale;
  if (node.street >= 3) {
    if (tree.iteration <= gHandGroupWindow) groups = &tree.boardRoot->turnNodes[frame.turn].rivers[frame.river].groupSizes;
    scale /= tree.maxRangeWeight[node.player ^ 1];
  }
  const bool locked = (node.regretStorage->LockRecord(frame.turn, frame.river)->flags & StorageLockRecord::kLocked) != 0;
  if (!locked) {
    ActionShares defaults(n);
    CurrentStrategyDefaults(n, defaults.data());
    // The float storage declines UpdateRegretsFused, so it is not asked.
    RiverStorage* rows = FloatRiverStorage(node.regretStorage.get());
    const bool updated =
        rows != nullptr
            ? rows->UpdateRegretsInOnePass(frame.turn, frame.river, frame.values, childValues.data(), defaults.data())
            : node.regretStorage->UpdateRegretsFused(frame.turn, frame.river, frame.values, childValues.data(),
                                                     groups, scale, defaults.data());
    if (updated) return;
  }
  ActionArrays strategy(n);
  CurrentStrategy(node, strategy.data(), frame.turn, frame.river, nullptr);
  frame.values = std::move(strategy[0]);
  MultiplyBy(frame.values, childValues[0]);
  for (size_t a = 1; a < n; ++a) {
    MultiplyAdd(frame.values, strategy[a], childValues[a]);
    strategy[a].Release();
  }
  if (frame.values.data == nullptr) {
    int32_t count = childValues[0].count;
    frame.values.Release();
    frame.values.count = count;
    return;
  }
  if (!locked) {
    node.regretStorage->UpdateRegrets(frame.turn, frame.river, frame.values, childValues.data(), groups, scale);
  }
}

void UpdateTraverserNodeBatched(TraversalFrame& frame) {
  const ActionNode& node = *frame.node;
  const size_t n = node.children.size();
  ActionArrays childValues(n);
  for (size_t a = 0; a < n; ++a) {
    TraversalFrame child = ChildFrame(frame, node.children[a]);
    CollectBatchedValues(child);
    if (frame.tree->passMode == kModeUpdate && child.node->evBoost != 0) ApplyEvBoost(node, *child.node, child.values);
    childValues[a] = std::move(child.values);
    child.FreeArrays();
  }
  UpdateTraverserFromChildren(frame, childValues);
}

// The values of both walks of a river-rooted update pass (RiverReplay) in one bottom-up walk:
// frame.values gets the first walk's, second the second walk's. Terminal values are the same
// in both walks; `same` says that second is left empty because it would equal frame.values
// (which holds below a node only while no traverser's node lies between). Every storage sees
// its steps in the order of the two walks: a node's two updates only need its own children.
void CollectBothWalks(TraversalFrame& frame, HandArray& second, bool& same) {
  switch (Classify(frame)) {
    case NodeClass::kTurnEntry:
      Fatal("turn entry below a river root");
    case NodeClass::kQueuedTerminal:
      TakeQueuedResult(frame);
      same = true;
      return;
    case NodeClass::kDecision:
      break;
  }
  const ActionNode& node = *frame.node;
  const size_t n = node.children.size();
  ActionArrays firsts(n);
  ActionArrays seconds(n);
  InlineActionArray<uint8_t, 8> sameAs(n);
  bool allSame = true;
  for (size_t a = 0; a < n; ++a) {
    TraversalFrame child = ChildFrame(frame, node.children[a]);
    bool childSame = false;
    CollectBothWalks(child, seconds[a], childSame);
    firsts[a] = std::move(child.values);
    child.FreeArrays();
    if (node.player == frame.tree->traverser && child.node->evBoost != 0) {
      if (childSame) CopyHandArray(seconds[a], firsts[a], /*usePool=*/true);
      childSame = false;
      ApplyEvBoost(node, *child.node, firsts[a]);
      ApplyEvBoost(node, *child.node, seconds[a]);
    }
    sameAs[a] = childSame;
    allSame &= childSame;
  }
  if (node.player == frame.tree->traverser) {
    UpdateTraverserFromChildren(frame, firsts);
    HandArray first = std::move(frame.values);
    for (size_t a = 0; a < n; ++a) {
      if (sameAs[a]) seconds[a] = std::move(firsts[a]);
    }
    UpdateTraverserFromChildren(frame, seconds);
    second = std::move(frame.values);
    frame.values = std::move(first);
    same = false;
    return;
  }
  // The opponent's node adds its children's values in child order, for each walk.
  same = allSame;
  if (!allSame) {
    if (sameAs[0]) {
      CopyHandArray(second, firsts[0], /*usePool=*/true);
    } else {
      second = std::move(seconds[0]);
    }
    for (size_t a = 1; a < n; ++a) Add(second, sameAs[a] ? firsts[a] : seconds[a]);
  }
  frame.values.Release();
  frame.values = std::move(firsts[0]);
  for (size_t a = 1; a < n; ++a) Add(frame.values, firsts[a]);
}

void UpdateOpponentNodeBatched(TraversalFrame& frame) {
  const ActionNode& node = *frame.node;
  for (size_t a = 0; a < node.children.size(); ++a) {
    TraversalFrame child = ChildFrame(frame, node.children[a]);
    CollectBatchedValues(child);
    if (a == 0) {
      frame.values.Release();
      frame.values = std::move(child.values);
    } else {
      Add(frame.values, child.values);
    }
    child.FreeArrays();
  }
}

}  // namespace

void VisitNodeBatched(TraversalFrame& frame, bool takeReach) {
  switch (Classify(frame)) {
    case NodeClass::kTurnEntry:
      AppendTurnEntry(frame);
      break;
    case NodeClass::kQueuedTerminal:
      QueueTerminal(frame, takeReach);
      break;
    case NodeClass::kDecision:
      if (frame.node->player == frame.tree->traverser) {
        VisitTraverserNodeBatched(frame, takeReach);
      } else {
        VisitOpponentNodeBatched(frame);
      }
      break;
  }
}

void CollectBatchedValues(TraversalFrame& frame) {
  switch (Classify(frame)) {
    case NodeClass::kTurnEntry: {
      TurnWorkspace& w = GetTurnWorkspace();
      if (w.nextEntry >= w.entryValues.size()) Fatal("turn entries out of step");
      frame.values.Release();
      frame.values = std::move(w.entryValues[w.nextEntry++]);
      break;
    }
    case NodeClass::kQueuedTerminal:
      TakeQueuedResult(frame);
      break;
    case NodeClass::kDecision:
      if (frame.node->player == frame.tree->traverser) {
        UpdateTraverserNodeBatched(frame);
      } else {
        UpdateOpponentNodeBatched(frame);
      }
      break;
  }
}

void TraverseRiverSubgameBatched(TraversalFrame& frame) {
  const BoardNode& river = frame.tree->boardRoot->turnNodes[frame.turn].rivers[frame.river];
  VisitNodeBatched(frame, /*takeReach=*/true);
  EvaluateQueuedTerminals(river);
  frame.reach.Release();
  RiverWorkspace& w = GetRiverWorkspace();
  if (w.replay == RiverReplay::kRecord) {
    // Where `same`, the first walk's values are the second's already.
    HandArray second;
    bool same = false;
    CollectBothWalks(frame, second, same);
    if (!same) frame.values = std::move(second);
    w.replay = RiverReplay::kRecorded;
  } else {
    CollectBatchedValues(frame);
  }
  if (w.nextResult != w.results.size()) Fatal("terminal queue out of step");
}
