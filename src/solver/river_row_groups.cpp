#include "solver/river_row_groups.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "codecs/codec_interface.h"
#include "model/board_tree.h"
#include "model/game_tree.h"
#include "shell/settings.h"
#include "shell/thread_teams.h"
#include "solver/parallel_work.h"
#include "solver/traversal_support.h"
#include "storage/storage_interface.h"
#include "storage/storage_streams.h"

namespace {
StorageInterface* StorageOf(ActionNode& node, StorageKind kind) {
  return kind == StorageKind::kRegret ? node.regretStorage.get() : node.averageStorage.get();
}

void SumCounts(GameTree& tree, ActionNode& node, int32_t turn, StorageKind kind, uint64_t counts[2]) {
  if (!node.IsDecision()) return;
  StorageInterface* storage = StorageOf(node, kind);
  if (node.street == 3 && storage != nullptr) counts[node.player & 1] += storage->EntryCount(turn);
  for (int32_t child : node.children) SumCounts(tree, tree.nodes[child], turn, kind, counts);
}

// What a store writes back: what the pass in progress changed, every group, or nothing.
enum class StoreRule { kPass, kAll, kNone };

void Transfer(bool load, GameTree& tree, ActionNode& node, int32_t turn, StorageStreamInterface* streams[2],
              StorageKind kind, const uint64_t* counts, StoreRule rule) {
  if (!node.IsDecision()) return;
  StorageInterface* storage = StorageOf(node, kind);
  const bool force = rule == StoreRule::kAll;
  // A node made without an average storage has no group to open.
  if (node.street == 3 && storage != nullptr) {
    int p = node.player & 1;
    // The pass fields are read only for the pass rule: a query holding a turn-card lock (not
    // the solver lock) never reads what the solver thread writes.
    int q = rule == StoreRule::kPass ? tree.walk.traverser : 0;
    bool update = rule == StoreRule::kPass && tree.walk.passMode == kModeUpdate;
    if (load) {
      bool open =
          force || kind == StorageKind::kRegret || (AveragingBegun(tree) && (!update || p == (q ^ 1)));
      // A hint beyond 32 bits saturates.
      uint32_t hint = static_cast<uint32_t>(std::min<uint64_t>(counts[p], UINT32_MAX));
      if (open) streams[p] = storage->OpenGroup(streams[p], turn, hint);
    } else {
      bool write;
      if (rule != StoreRule::kPass) {
        write = force;
      } else if (kind == StorageKind::kRegret) {
        write = update && p == q;
      } else {
        write = update && AveragingBegun(tree) && p == (q ^ 1);
      }
      streams[p] = storage->CloseGroup(streams[p], turn, write);
    }
  }
  for (int32_t child : node.children)
    Transfer(load, tree, tree.nodes[child], turn, streams, kind, counts, rule);
}
}  // namespace

void SumRiverEntryCounts(const TraversalFrame& frame, StorageKind kind, uint64_t counts[2]) {
  SumCounts(*frame.tree, *frame.node, frame.turn, kind, counts);
}

void TransferRiverStrategies(bool load, const TraversalFrame& frame, StorageStreamInterface* streams[2],
                             StorageKind kind, const uint64_t* counts, bool force) {
  Transfer(load, *frame.tree, *frame.node, frame.turn, streams, kind, counts,
           force ? StoreRule::kAll : StoreRule::kPass);
}

namespace {
void EndReads(StorageStreamInterface* streams[2]) {
  for (int p = 0; p < 2; ++p) {
    if (streams[p] != nullptr) streams[p]->EndRead();
  }
}

// Damaged rows throw CodecError, and a failed allocation bad_alloc, with every group of the
// subtree closed and no read left begun.
void OpenOrThrow(const TraversalFrame& frame, StorageKind kind, bool force) {
  uint64_t counts[2] = {0, 0};
  SumRiverEntryCounts(frame, kind, counts);
  StorageStreamInterface* streams[2] = {nullptr, nullptr};
  try {
    // The two players' streams are read side by side once every group is open.
    DeferredRowReads deferred;
    TransferRiverStrategies(/*load=*/true, frame, streams, kind, counts, force);
    ReadDeferredRows(streams[0], streams[1]);
  } catch (...) {
    DiscardRiverGroups(frame, kind);
    EndReads(streams);
    throw;
  }
  EndReads(streams);
}
}  // namespace

void OpenRiverGroups(const TraversalFrame& frame, StorageKind kind, bool force) {
  try {
    OpenOrThrow(frame, kind, force);
  } catch (const CodecError& error) {
    // The rows are the program's own or were decoded once when their file was loaded.
    ExitOnCodecError(error);
  }
}

RiverGroupsScope::RiverGroupsScope(const TraversalFrame& frame, bool averages, bool force)
    : tree_(frame.tree),
      turn_(frame.turn),
      river_(frame.river),
      roots_{frame.node},
      averages_(averages),
      force_(force) {
  Open();
}

RiverGroupsScope::RiverGroupsScope(GameTree& tree, int32_t turn, const std::vector<ActionNode*>& roots,
                                   bool averages, bool force)
    : tree_(&tree), turn_(turn), river_(-1), roots_(roots), averages_(averages), force_(force) {
  Open();
}

TraversalFrame RiverGroupsScope::Root(size_t i) const {
  TraversalFrame frame;
  frame.tree = tree_;
  frame.node = roots_[i];
  frame.turn = turn_;
  frame.river = river_;
  return frame;
}

void RiverGroupsScope::Open() {
  for (; opened_ < roots_.size(); ++opened_) {
    try {
      OpenSubtreeGroups(Root(opened_), averages_, force_);
    } catch (...) {
      Discard(0);
      throw;
    }
  }
}

RiverGroupsScope::~RiverGroupsScope() noexcept(false) {
  if (std::uncaught_exceptions() > pending_) {
    Discard(0);
    return;
  }
  for (size_t i = 0; i < opened_; ++i) {
    try {
      CloseSubtreeGroups(Root(i), averages_, force_);
    } catch (...) {
      Discard(i + 1);
      throw;
    }
  }
}

void RiverGroupsScope::Discard(size_t from) {
  for (size_t i = from; i < opened_; ++i) DiscardSubtreeGroups(Root(i), averages_);
}

void DecodeEveryRiverGroup(GameTree& tree) {
  if (tree.boardRoot == nullptr) return;
  std::vector<ActionNode*> roots;
  for (ActionNode& node : tree.nodes) {
    const bool subtreeRoot = node.street == 3 && (node.parentNode == nullptr || node.parentNode->street < 3);
    if (node.IsDecision() && subtreeRoot) roots.push_back(&node);
  }
  const int64_t turns = static_cast<int64_t>(tree.boardRoot->turnRiverHandCounts.size());
  const int64_t units = static_cast<int64_t>(roots.size()) * turns;
  // One unit is one subtree and one turn index: its groups and streams are its own, so units
  // run on the team at once. The first failure is thrown after the loop; nothing leaves the
  // region.
  ParallelFailure failure;
  // Decoding gains nothing from more threads than processors.
  const int team = UsableTeamSize(std::max(1, std::min(SolverTeamSize(), omp_get_num_procs())));
  ForEachOnTeam(team, units, [&](int64_t unit) {
    RunParallelWork(failure, [&] {
      TraversalFrame frame;
      frame.tree = &tree;
      frame.node = roots[static_cast<size_t>(unit / turns)];
      frame.turn = static_cast<int32_t>(unit % turns);
      for (StorageKind kind : {StorageKind::kRegret, StorageKind::kAverage}) {
        OpenOrThrow(frame, kind, /*force=*/true);
        DiscardRiverGroups(frame, kind);
      }
    });
  });
  failure.Rethrow();
}

void CloseRiverGroups(const TraversalFrame& frame, StorageKind kind, bool force) {
  StorageStreamInterface* streams[2] = {nullptr, nullptr};
  try {
    TransferRiverStrategies(/*load=*/false, frame, streams, kind, nullptr, force);
  } catch (...) {
    // One player's write may have begun when the other's could not: the rows already closed
    // into it are dropped with it, so its stream still matches its groups.
    for (StorageStreamInterface* stream : streams) {
      if (stream != nullptr) stream->AbandonWrite();
    }
    throw;
  }
  for (StorageStreamInterface* stream : streams) {
    if (stream != nullptr) stream->FinishWrite();
  }
}

void OpenSubtreeGroups(const TraversalFrame& frame, bool averages, bool force) {
  OpenRiverGroups(frame, StorageKind::kRegret, force);
  if (!averages) return;
  try {
    OpenRiverGroups(frame, StorageKind::kAverage, force);
  } catch (...) {
    DiscardRiverGroups(frame, StorageKind::kRegret);
    throw;
  }
}

void CloseSubtreeGroups(const TraversalFrame& frame, bool averages, bool force) {
  try {
    CloseRiverGroups(frame, StorageKind::kRegret, force);
    if (averages) CloseRiverGroups(frame, StorageKind::kAverage, force);
  } catch (...) {
    DiscardSubtreeGroups(frame, averages);
    throw;
  }
}

void DiscardSubtreeGroups(const TraversalFrame& frame, bool averages) {
  DiscardRiverGroups(frame, StorageKind::kRegret);
  if (averages) DiscardRiverGroups(frame, StorageKind::kAverage);
}

void DiscardRiverGroups(const TraversalFrame& frame, StorageKind kind) {
  StorageStreamInterface* streams[2] = {nullptr, nullptr};
  Transfer(/*load=*/false, *frame.tree, *frame.node, frame.turn, streams, kind, nullptr, StoreRule::kNone);
}
