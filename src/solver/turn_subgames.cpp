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

// Whether the per-card route walks turn entry i: a river root the opponent reaches. A root
// without reach has no values and changes no row (the split route skips it as well).
bool Walked(const TurnWorkspace& w, size_t i) {
  return w.entries[i]->street >= 3 && w.entryReach[i].data != nullptr;
}

// The most bytes of decoded river rows that one run of the per-card route keeps per thread.
// Walking every river card across many roots at once is what makes the route fast: a run's
// terminals are evaluated in one batch per card. On flop-3bet-qsjh2h at 8 threads, level high
// is as fast with 1 MiB as with 2 MiB or a whole turn and holds 6 MiB more than the
// root-by-root route (512 KiB: 4% slower, 2 MiB: 24 MiB more). With FSE-coded regrets (level
// max) the codec bounds the speed and 512 KiB is as fast as 1 MiB, at 2 MiB over that route.
uint64_t DecodedRunBytes(const GameTree& tree) {
  constexpr int32_t kFseRegrets = 2;
  return tree.storage.compressionModes[0] == kFseRegrets ? uint64_t{512} << 10 : uint64_t{1} << 20;
}

// Which river rows of the tree the groups of a pass decode (the others are always there).
struct DecodedKinds {
  bool regrets;
  bool averages;
  bool averagesUsed;  // the pass opens average groups
};

DecodedKinds StreamKinds(const GameTree& tree) {
  const int32_t* modes = tree.storage.compressionModes;
  const bool used = RiverAverageRowsUsed(tree);
  return {modes[0] != 0, used && (modes[1] == 1 || modes[1] == 2), used};
}

// Decoded bytes of the stream-kept rows below a river root for the turn (16-bit entries).
uint64_t DecodedBytes(GameTree& tree, int32_t turn, ActionNode* root, const DecodedKinds& kinds) {
  TraversalFrame frame;
  frame.tree = &tree;
  frame.node = root;
  frame.turn = turn;
  uint64_t counts[2] = {0, 0};
  if (kinds.regrets) SumRiverEntryCounts(frame, StorageKind::kRegret, counts);
  if (kinds.averages) SumRiverEntryCounts(frame, StorageKind::kAverage, counts);
  return 2 * (counts[0] + counts[1]);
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
  bool perCard =
      GetThreadCount() < 32 && roots > 0 && static_cast<float>(terminals) / static_cast<float>(roots) < 7.0f;
  if (perCard) {
    const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
    const DecodedKinds kinds = StreamKinds(tree);
    // Runs of entries, each walked over every river card with the compressed rows of its
    // reached roots decoded once for the run.
    const uint64_t runBytes = DecodedRunBytes(tree);
    for (size_t begin = 0; begin < w.entries.size();) {
      std::vector<ActionNode*> reached;
      uint64_t bytes = 0;
      size_t end = begin;
      for (; end < w.entries.size(); ++end) {
        if (!Walked(w, end)) continue;
        const uint64_t more = DecodedBytes(tree, frame.turn, w.entries[end], kinds);
        if (!reached.empty() && bytes + more > runBytes) break;
        bytes += more;
        reached.push_back(w.entries[end]);
      }
      RiverGroupsScope groups(tree, frame.turn, reached, kinds.averagesUsed, /*force=*/false);
      for (size_t r = 0; r < turnNode.rivers.size(); ++r)
        TraverseRiverCard(frame, static_cast<int32_t>(r), terminals, begin, end);
      begin = end;
    }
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

void TraverseRiverCard(TraversalFrame& frame, int32_t r, int64_t terminals, size_t begin, size_t end) {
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
  for (size_t i = begin; i < end; ++i) {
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

  for (size_t i = begin; i < end; ++i) {
    if (!Walked(tw, i)) continue;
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
  EvaluateQueuedTerminals(river, tree.walk.simdLevel);
  rw.rootMasksInUse = false;

  std::vector<HandArray>& values = tw.cardValues;
  std::vector<HandArray*>& targets = tw.cardTargets;
  values.clear();
  targets.clear();
  for (size_t i = begin; i < end; ++i) {
    if (!Walked(tw, i)) continue;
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
    for (size_t i = begin; i < end; ++i) {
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
