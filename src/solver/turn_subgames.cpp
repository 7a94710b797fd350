#include "solver/turn_subgames.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/game_tree.h"
#include "shell/output.h"
#include "solver/batched_passes.h"
#include "solver/board_transfers.h"
#include "solver/chance_nodes.h"
#include "solver/queued_terminals.h"
#include "solver/river_row_groups.h"
#include "solver/river_workspace.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"

namespace {

float RiverNormaliser(const GameTree& tree) {
  return 1.0f / static_cast<float>(UnseenCardCount(4, tree.rules.lowCard));
}

void AccumulateRootReach(const TraversalFrame& frame, ActionNode& node, const HandArray& reach) {
  GameTree& tree = *frame.tree;
  if (tree.walk.passMode != kModeUpdate || !node.IsDecision() || node.splitRecords.empty()) return;
  SplitRecord& record = node.splitRecords[node.splitRecords.size() == 1 ? 0 : frame.turn];
  AccumulateWeightedReach(record, tree.walk.traverser ^ 1, reach, SplitReachWeight(tree));
}

void PrefetchLines(const void* p, size_t bytes) {
  for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(static_cast<const char*>(p) + b);
}

// A river card's first steps read its board node's lists, which come cold from memory after
// the evaluation of the card before: that card starts loading the node's header early and,
// once done, the size list and the map table behind it.
void PrefetchNodeHeader(const BoardNode& node) {
  __builtin_prefetch(&node.handMasks);
  __builtin_prefetch(&node.parentMaps);
  __builtin_prefetch(&node.groupSizes);
}

void PrefetchNodeLists(const BoardNode& node) {
  __builtin_prefetch(node.parentMaps.data());
  PrefetchLines(node.groupSizes.data(), node.groupSizes.size() * sizeof(int16_t));
}

}  // namespace

void TraverseTurnSubgame(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  TurnWorkspace& w = GetTurnWorkspace();
  w.entries.clear();
  for (HandArray& array : w.entryReach) array.Release();
  for (HandArray& array : w.entryValues) array.Release();
  w.entryReach.clear();
  w.entryValues.clear();
  w.nextEntry = 0;

  VisitNodeBatched(frame, /*takeReach=*/true);

  int32_t roots = 0;
  int64_t terminals = 0;
  for (ActionNode* node : w.entries) {
    if (node->street < 3) continue;
    ++roots;
    terminals += CountTerminalNodes(tree, static_cast<int32_t>(node - tree.nodes.data()));
  }
  bool plainModes = tree.storage.compressionModes[0] == 0 &&
                    (tree.storage.compressionModes[1] == 0 || tree.storage.compressionModes[1] == 3);
  bool perCard = GetThreadCount() < 32 && plainModes && roots > 0 &&
                 static_cast<float>(terminals) / static_cast<float>(roots) < 7.0f;
  if (perCard) {
    const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
    for (size_t r = 0; r < turnNode.rivers.size(); ++r)
      TraverseRiverCard(frame, static_cast<int32_t>(r), terminals);
  } else {
    for (size_t i = 0; i < w.entries.size(); ++i) {
      if (w.entries[i]->street < 3) continue;
      TraversalFrame root;
      root.tree = &tree;
      root.node = w.entries[i];
      root.turn = frame.turn;
      root.reach = std::move(w.entryReach[i]);
      TraverseRiverSplit(root);
      w.entryValues[i].Release();
      w.entryValues[i] = std::move(root.values);
      root.FreeArrays();
    }
  }

  frame.reach.Release();
  CollectBatchedValues(frame);
  if (w.nextEntry != w.entries.size()) Fatal("turn entries out of step");
}

void TraverseRiverCard(TraversalFrame& frame, int32_t r, int64_t terminals) {
  GameTree& tree = *frame.tree;
  const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
  const BoardNode& river = turnNode.rivers[r];
  // Every line of map 0 at once: the first restriction below would wait on them in turn.
  if (!river.parentMaps.empty()) {
    PrefetchLines(river.parentMaps[0].data(), river.parentMaps[0].size() * sizeof(int16_t));
  }
  RiverWorkspace& rw = GetRiverWorkspace();
  ResetRiverWorkspace(rw, static_cast<size_t>(std::max<int64_t>(terminals, 0)));
  TurnWorkspace& tw = GetTurnWorkspace();
  const size_t n = tw.entries.size();
  const bool more = static_cast<size_t>(r) + 1 < turnNode.rivers.size();
  if (more) PrefetchNodeHeader(turnNode.rivers[r + 1]);
  std::vector<HandArray>& reach = tw.cardReach;
  for (HandArray& array : reach) array.Release();
  reach.resize(n);
  if (rw.rootMasks.size() < n) rw.rootMasks.resize(n);
  rw.rootMasksInUse = true;
  for (size_t i = 0; i < n; ++i) {
    ActionNode& node = *tw.entries[i];
    if (node.street < 3) continue;
    if (r == 0) {
      HandArray& values = tw.entryValues[i];
      values.Free();
      values.count = turnNode.HandCount();
      values.EnsureAllocated(/*zero=*/true);
      AccumulateRootReach(frame, node, tw.entryReach[i]);
    }
    RestrictReach(river, reach[i], tw.entryReach[i]);
    BuildGroupNonzeroMasks(rw.rootMasks[i], reach[i], river);
  }

  for (size_t i = 0; i < n; ++i) {
    if (tw.entries[i]->street < 3) continue;
    rw.currentRoot = static_cast<int32_t>(i);
    TraversalFrame root;
    root.tree = &tree;
    root.node = tw.entries[i];
    root.turn = frame.turn;
    root.river = r;
    root.reach = std::move(reach[i]);
    VisitNodeBatched(root, /*takeReach=*/true);
    root.FreeArrays();
  }
  EvaluateQueuedTerminals(river);
  rw.rootMasksInUse = false;

  std::vector<HandArray>& values = tw.cardValues;
  std::vector<HandArray*>& targets = tw.cardTargets;
  values.clear();
  targets.clear();
  for (size_t i = 0; i < n; ++i) {
    if (tw.entries[i]->street < 3) continue;
    TraversalFrame root;
    root.tree = &tree;
    root.node = tw.entries[i];
    root.turn = frame.turn;
    root.river = r;
    CollectBatchedValues(root);
    if (root.values.data != nullptr) {
      values.push_back(std::move(root.values));
      targets.push_back(&tw.entryValues[i]);
    }
    root.FreeArrays();
  }
  if (rw.nextResult != rw.results.size()) Fatal("terminal queue out of step");
  std::vector<const HandArray*>& sources = tw.cardSources;
  sources.resize(values.size());
  for (size_t j = 0; j < values.size(); ++j) sources[j] = &values[j];
  ScatterAddPermuted(river, targets.data(), sources.data(), static_cast<int>(values.size()));
  for (HandArray& array : values) array.Release();
  values.clear();
  if (more) PrefetchNodeLists(turnNode.rivers[r + 1]);

  if (static_cast<size_t>(r) + 1 == turnNode.rivers.size()) {
    float factor = RiverNormaliser(tree);
    for (size_t i = 0; i < n; ++i) {
      if (tw.entries[i]->street >= 3) Scale(tw.entryValues[i], factor);
    }
  }
}

void TraverseRiverSplit(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
  frame.values.Free();
  frame.values.count = turnNode.HandCount();
  frame.values.EnsureAllocated(/*zero=*/true);
  AccumulateRootReach(frame, *frame.node, frame.reach);
  if (frame.reach.data == nullptr) return;
  TraverseRiverCards(frame, turnNode);
  Scale(frame.values, RiverNormaliser(tree));
}
