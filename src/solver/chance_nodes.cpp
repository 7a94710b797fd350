#include "solver/chance_nodes.h"

#include <numa.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "shell/output.h"
#include "shell/thread_teams.h"
#include "solver/board_transfers.h"
#include "solver/ev_query_context.h"
#include "solver/parallel_work.h"
#include "solver/river_row_groups.h"
#include "solver/river_workspace.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"

namespace {

// The arrays all tasks of one chance point share: the opponent's reach (and the traverser's
// own reach) they gather from, and the sums they add into. Owned here, one record per chance
// point queued in the first walk; tasks hold plain pointers into it.
struct ChanceShared {
  HandArray reach;
  HandArray ownReach;
  HandArray values;
  HandArray bestResponse;
  bool hasOwnReach = false;
  bool hasBestResponse = false;
  // Tasks add into the sums in queue order, whatever order they finish in, so the sums are
  // the same for any team size and schedule (float addition is not associative). A task that
  // finishes early keeps its results until those before it are in. Under gMergeMutex.
  size_t firstTask = 0;           // position of the chance point's first task in the queue
  std::vector<uint8_t> finished;  // per task of the chance point, in queue order
  size_t nextMerge = 0;           // tasks before it have been added
};

struct QueuedTask {
  std::unique_ptr<SubgameTask> task;
  ChanceShared* shared;
  size_t slot;  // index among its chance point's tasks
};

// Queue of the pass in progress; touched only by the walking thread outside phase 1.
std::vector<QueuedTask> gSubgameTasks;
std::vector<std::unique_ptr<ChanceShared>> gChanceShared;
size_t gTaskCollectCursor = 0;

// Guards the additions of finished tasks into their chance point's sums and the merge
// order state of the chance points. Taken after a turn-card lock has been released, never
// while holding one. Never destroyed (a process may end while a team runs).
std::mutex& gMergeMutex = *new std::mutex;

void MakeZeros(HandArray& array, int32_t count) {
  array.Release();
  array.count = count;
}

// A real zero-filled buffer: tasks add into it from many threads.
void MakeZeroFilled(HandArray& array, int32_t count) {
  array.Free();
  array.count = count;
  array.EnsureAllocated(/*zero=*/true);
}

int LowCardRanks(const GameTree& tree) { return tree.rules.lowCard; }

// Whether the chance point answers from its split record instead of descending.
bool UsesStoredSplit(const GameTree& tree, const ActionNode& node, bool turnChance) {
  if (!node.IsDecision() || node.splitRecords.empty()) return false;
  // A rebuilt street holds empty or partly re-solved storages until it is solved again: the
  // results stay those of the split records while it counts as forgotten.
  if (tree.walk.passMode == kModeEvaluate) {
    return tree.walk.resolvingSubgame == 0 &&
           (tree.forgottenStreet >= 0 || tree.HasFlag(kIncompleteTreeFlag));
  }
  if (tree.walk.passMode != kModeNodeEv || tree.walk.partialSolve == nullptr) return false;
  const EvQueryContext& query = *tree.walk.partialSolve;
  int targetStreet = query.node->street;
  if (turnChance) return targetStreet == 1 || (targetStreet == 2 && query.turn < 0);
  // Below a forgotten turn the river split values come from the re-solve's own passes, in the
  // units of the reach it started from, not the tree's: a query in that subgame walks the rivers.
  if (tree.forgottenStreet == 2 && query.turn >= 0) return false;
  return targetStreet <= 2 || (targetStreet == 3 && query.river < 0);
}

SplitRecord* RecordOf(ActionNode& node, int index) {
  if (!node.IsDecision() || node.splitRecords.empty()) return nullptr;
  return &node.splitRecords[node.splitRecords.size() == 1 ? 0 : index];
}

// First walk: the shared arrays of the chance point and one task per chosen card.
void QueueTasks(TraversalFrame& frame, int32_t turn, const std::vector<int32_t>& rivers, int32_t turnCount) {
  auto shared = std::make_unique<ChanceShared>();
  CopyHandArray(shared->reach, frame.reach, /*usePool=*/false);
  MakeZeroFilled(shared->values, frame.values.count);
  if (frame.ownReach.count != 0) {
    shared->hasOwnReach = true;
    CopyHandArray(shared->ownReach, frame.ownReach, /*usePool=*/false);
  }
  if (frame.tree->walk.passMode == kModeEvaluate) {
    shared->hasBestResponse = true;
    MakeZeroFilled(shared->bestResponse, frame.values.count);
  }
  shared->firstTask = gSubgameTasks.size();
  auto add = [&](int32_t t, int32_t r) {
    auto task = std::make_unique<SubgameTask>();
    task->tree = frame.tree;
    task->node = frame.node;
    task->turn = t;
    task->river = r;
    task->reachSource = &shared->reach;
    task->valuesDestination = &shared->values;
    task->ownReachSource = shared->hasOwnReach ? &shared->ownReach : nullptr;
    task->bestResponseDestination = shared->hasBestResponse ? &shared->bestResponse : nullptr;
    size_t slot = gSubgameTasks.size() - shared->firstTask;
    gSubgameTasks.push_back({std::move(task), shared.get(), slot});
  };
  if (turn < 0) {
    for (int32_t t = 0; t < turnCount; ++t) add(t, -1);
  } else if (rivers.empty()) {
    add(turn, -1);
  } else {
    for (int32_t r : rivers) add(turn, r);
  }
  shared->finished.assign(gSubgameTasks.size() - shared->firstTask, 0);
  gChanceShared.push_back(std::move(shared));
}

// Second walk: the sums of the chance point whose tasks start at the cursor.
void CollectTasks(TraversalFrame& frame, size_t queued) {
  if (gTaskCollectCursor + queued > gSubgameTasks.size() || queued == 0) Fatal("task queue out of step");
  QueuedTask& first = gSubgameTasks[gTaskCollectCursor];
  if (first.task->node != frame.node) Fatal("task queue out of step");
  ChanceShared* shared = first.shared;
  for (size_t i = 0; i < queued; ++i) {
    if (gSubgameTasks[gTaskCollectCursor + i].shared != shared) Fatal("task queue out of step");
  }
  if (shared->nextMerge != queued) Fatal("task results missing");
  CopyHandArray(frame.values, shared->values, /*usePool=*/false);
  if (shared->hasBestResponse) CopyHandArray(frame.bestResponse, shared->bestResponse, /*usePool=*/false);
  shared->reach.Free();
  shared->ownReach.Free();
  shared->values.Free();
  shared->bestResponse.Free();
  for (size_t i = 0; i < queued; ++i) {
    SubgameTask& task = *gSubgameTasks[gTaskCollectCursor + i].task;
    task.reachSource = task.valuesDestination = task.ownReachSource = task.bestResponseDestination = nullptr;
  }
  gTaskCollectCursor += queued;
}

void ScaleResults(TraversalFrame& frame, float factor) {
  Scale(frame.values, factor);
  if (frame.bestResponse.data != nullptr) Scale(frame.bestResponse, factor);
}

void StoreSplitValues(TraversalFrame& frame, SplitRecord* record) {
  if (frame.tree->walk.passMode != kModeEvaluate || record == nullptr) return;
  int p = frame.tree->walk.traverser;
  CopyHandArray(record->Values(p), frame.values, /*usePool=*/false);
  CopyHandArray(record->BestResponse(p), frame.bestResponse, /*usePool=*/false);
}

void AnswerFromSplit(TraversalFrame& frame, SplitRecord& record) {
  int p = frame.tree->walk.traverser;
  CopyHandArray(frame.values, record.Values(p), /*usePool=*/false);
  CopyHandArray(frame.bestResponse, record.BestResponse(p), /*usePool=*/false);
}

// The board node of a task's card: its arrays are in that node's hand order.
const BoardNode& TaskBoardNode(const SubgameTask& task) {
  const BoardNode& turnNode = task.tree->boardRoot->turnNodes[task.turn];
  return task.river >= 0 ? turnNode.rivers[task.river] : turnNode;
}

// Adds, in queue order, every finished task of the chance point whose predecessors are all
// in, and releases their result arrays. Caller holds gMergeMutex.
void MergeFinishedRun(ChanceShared& shared) {
  while (shared.nextMerge < shared.finished.size() && shared.finished[shared.nextMerge] != 0) {
    SubgameTask& task = *gSubgameTasks[shared.firstTask + shared.nextMerge].task;
    const BoardNode& node = TaskBoardNode(task);
    ScatterAddToParent(node, *task.valuesDestination, task.values);
    if (task.bestResponseDestination != nullptr) {
      ScatterAddToParent(node, *task.bestResponseDestination, task.bestResponse);
    }
    task.values.Release();
    task.bestResponse.Release();
    ++shared.nextMerge;
  }
}

// A result that waits for another thread to add it leaves the scratch pool: a pooled block
// released by that thread would go to its pool, and pools would grow on one side.
void MoveOutOfPool(HandArray& array) {
  if (!array.pooled) return;
  HandArray copy;
  CopyHandArray(copy, array, /*usePool=*/false);
  array = std::move(copy);
}

// The task's results go into its chance point's sums in queue order: at once when every
// task before it is in, else they wait for the task that closes the gap.
void MergeInQueueOrder(const QueuedTask& queued) {
  ChanceShared& shared = *queued.shared;
  SubgameTask& task = *queued.task;
  {
    std::lock_guard<std::mutex> merge(gMergeMutex);
    if (shared.nextMerge == queued.slot) {
      shared.finished[queued.slot] = 1;
      MergeFinishedRun(shared);
      return;
    }
  }
  MoveOutOfPool(task.values);
  MoveOutOfPool(task.bestResponse);
  std::lock_guard<std::mutex> merge(gMergeMutex);
  shared.finished[queued.slot] = 1;
  MergeFinishedRun(shared);
}

// One task: gather its card's reach, walk, add the results into the chance point's sums.
void RunTaskBody(const QueuedTask& queued) {
  SubgameTask& task = *queued.task;
  auto start = std::chrono::steady_clock::now();
  GameTree& tree = *task.tree;
  EnsureThreadPool(tree.boardRoot->HandCount());
  // The task's pool is current until it ends, also when it ends by running out of memory.
  struct TaskPoolScope {
    TaskPoolScope() { gThreadScratch.currentPool = gThreadScratch.ownPool; }
    ~TaskPoolScope() { gThreadScratch.currentPool = nullptr; }
  } poolScope;
  WorkspaceUnwindGuard unwind;
  const BoardNode& turnNode = tree.boardRoot->turnNodes[task.turn];
  if (task.river >= 0) {
    const BoardNode& riverNode = turnNode.rivers[task.river];
    RestrictReach(riverNode, task.reach, *task.reachSource);
    if (task.ownReachSource != nullptr) RestrictReach(riverNode, task.ownReach, *task.ownReachSource);
    TraverseNode(task);
  } else {
    auto gather = [&](HandArray& dst, const HandArray& src) {
      dst.Free();
      dst.count = turnNode.HandCount();
      if (src.data == nullptr) return;
      dst.EnsureAllocated(/*zero=*/false);
      GatherByMap(dst, src, turnNode.parentMaps[0].data());
    };
    gather(task.reach, *task.reachSource);
    if (task.ownReachSource != nullptr) gather(task.ownReach, *task.ownReachSource);
    if (task.node->turnLocks != nullptr) {
      std::lock_guard<std::mutex> turnLock(task.node->turnLocks[task.turn]);
      TraverseNode(task);
    } else {
      TraverseNode(task);
    }
  }
  task.reach.Release();
  task.ownReach.Release();
  MergeInQueueOrder(queued);
  if (tree.walk.passMode == kModeUpdate) {
    int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Read only by the sort between passes; tasks of one node store concurrently.
    std::atomic_ref<int32_t>(task.node->lastTaskMicros[tree.walk.traverser])
        .store(static_cast<int32_t>(std::min<int64_t>(micros, std::numeric_limits<int32_t>::max())),
               std::memory_order_relaxed);
  }
}

void RunTask(ParallelFailure& failure, const QueuedTask& queued) {
  RunParallelWork(failure, [&] { RunTaskBody(queued); });
}

// Longest first by the last update pass of the same player; equal times keep queue order.
void SortLongestFirst(std::vector<const QueuedTask*>& list, const GameTree& tree) {
  if (tree.walk.passMode != kModeUpdate) return;
  int p = tree.walk.traverser;
  auto time = [p](const QueuedTask* queued) {
    return std::atomic_ref<int32_t>(queued->task->node->lastTaskMicros[p]).load(std::memory_order_relaxed);
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const QueuedTask* a, const QueuedTask* b) { return time(a) > time(b); });
}

bool UseNumaSchedule(const GameTree& tree) {
  int mode = tree.walk.numaMode;
  if (mode == 2) return true;
  return mode == 1 && numa_available() != -1 && numa_num_configured_nodes() >= 2;
}

void TraverseSubgamesNuma(const GameTree& tree) {
  std::vector<const QueuedTask*> lists[2];
  for (const QueuedTask& queued : gSubgameTasks) lists[queued.task->turn & 1].push_back(&queued);
  SortLongestFirst(lists[0], tree);
  SortLongestFirst(lists[1], tree);
  std::atomic<int64_t> counters[2];
  counters[0] = -1;
  counters[1] = -1;
  int mode = tree.walk.numaMode;
  ParallelFailure failure;
  OnTeam(UsableTeamSize(omp_get_max_threads()), [&] {
    int cpu = sched_getcpu();
    int own;
    if (mode == 1) {
      int node = cpu >= 0 ? numa_node_of_cpu(cpu) : -1;
      own = node < 0 ? 1 : node & 1;
    } else {
      own = cpu < 0 ? 0 : (cpu / 2) & 1;
    }
    for (int m : {own, own ^ 1}) {
      const std::vector<const QueuedTask*>& list = lists[m];
      for (int64_t i = ++counters[m]; i < static_cast<int64_t>(list.size()); i = ++counters[m])
        RunTask(failure, *list[i]);
    }
  });
  failure.Rethrow();
}

}  // namespace

void TraverseRiverCards(TraversalFrame& frame, const BoardNode& turnNode) {
  GameTree& tree = *frame.tree;
  RiverGroupsScope groups(frame, /*averages=*/RiverAverageRowsUsed(tree), /*force=*/false);
  for (size_t j = 0; j < turnNode.rivers.size(); ++j) {
    const BoardNode& riverNode = turnNode.rivers[j];
    TraversalFrame sub;
    sub.tree = &tree;
    sub.node = frame.node;
    sub.turn = frame.turn;
    sub.river = static_cast<int32_t>(j);
    RestrictReach(riverNode, sub.reach, frame.reach);
    if (frame.ownReach.data != nullptr) RestrictReach(riverNode, sub.ownReach, frame.ownReach);
    TraverseNode(sub);
    ScatterAddToParent(riverNode, frame.values, sub.values);
    if (frame.bestResponse.data != nullptr)
      ScatterAddToParent(riverNode, frame.bestResponse, sub.bestResponse);
    sub.FreeArrays();
  }
}

void TraverseSubgames(GameTree* tree) {
  if (gSubgameTasks.empty()) return;
  if (UseNumaSchedule(*tree)) {
    TraverseSubgamesNuma(*tree);
    return;
  }
  std::vector<const QueuedTask*> list;
  list.reserve(gSubgameTasks.size());
  for (const QueuedTask& queued : gSubgameTasks) list.push_back(&queued);
  SortLongestFirst(list, *tree);
  int64_t n = static_cast<int64_t>(list.size());
  ParallelFailure failure;
  ForEachOnTeam(UsableTeamSize(omp_get_max_threads()), n, [&](int64_t i) { RunTask(failure, *list[i]); });
  failure.Rethrow();
}

void BeginTaskCollection() { gTaskCollectCursor = 0; }

void ReleaseSubgameTasks() {
  for (QueuedTask& queued : gSubgameTasks) queued.task->FreeArrays();
  gSubgameTasks.clear();
  gChanceShared.clear();
  gTaskCollectCursor = 0;
}

void VisitTurnChance(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  int p = tree.walk.traverser;
  SplitRecord* record = RecordOf(node, 0);
  int32_t rootHands = tree.boardRoot->HandCount();
  if (UsesStoredSplit(tree, node, /*turnChance=*/true)) {
    if (tree.walk.passPhase == kPhaseCollect) {
      AnswerFromSplit(frame, *record);
    } else {
      MakeZeros(frame.values, rootHands);
      if (tree.walk.passMode == kModeEvaluate) MakeZeros(frame.bestResponse, rootHands);
    }
    return;
  }
  MakeZeros(frame.values, rootHands);
  if (tree.walk.passMode == kModeEvaluate) MakeZeros(frame.bestResponse, rootHands);
  int32_t queryTurn = tree.walk.passMode == kModeNodeEv && tree.walk.partialSolve != nullptr
                          ? tree.walk.partialSolve->turn
                          : -1;
  if (tree.walk.passPhase == kPhaseQueue) {
    if (tree.walk.passMode == kModeUpdate && record != nullptr)
      AccumulateWeightedReach(*record, p ^ 1, frame.reach, SplitReachWeight(tree));
    QueueTasks(frame, queryTurn, {}, static_cast<int32_t>(tree.boardRoot->turnNodes.size()));
  } else if (tree.walk.passPhase == kPhaseCollect) {
    CollectTasks(frame, queryTurn >= 0 ? 1 : tree.boardRoot->turnNodes.size());
  }
  ScaleResults(frame, 1.0f / static_cast<float>(UnseenCardCount(3, LowCardRanks(tree))));
  StoreSplitValues(frame, record);
}

void VisitRiverChance(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  ActionNode& node = *frame.node;
  int p = tree.walk.traverser;
  SplitRecord* record = RecordOf(node, frame.turn);
  const BoardNode& turnNode = tree.boardRoot->turnNodes[frame.turn];
  if (UsesStoredSplit(tree, node, /*turnChance=*/false)) {
    AnswerFromSplit(frame, *record);
    return;
  }
  MakeZeros(frame.values, turnNode.HandCount());
  if (tree.walk.passMode == kModeEvaluate) MakeZeros(frame.bestResponse, turnNode.HandCount());
  if (tree.walk.passMode == kModeUpdate && record != nullptr)
    AccumulateWeightedReach(*record, p ^ 1, frame.reach, SplitReachWeight(tree));
  if (tree.RootStreet() < 2) {
    if (frame.reach.data != nullptr) {
      // Inside a turn task: sums are written by this thread alone, into real buffers.
      frame.values.EnsureAllocated(/*zero=*/true);
      if (tree.walk.passMode == kModeEvaluate) frame.bestResponse.EnsureAllocated(/*zero=*/true);
      TraverseRiverCards(frame, turnNode);
    }
  } else if (tree.walk.passPhase == kPhaseQueue) {
    std::vector<int32_t> rivers(turnNode.rivers.size());
    for (size_t j = 0; j < rivers.size(); ++j) rivers[j] = static_cast<int32_t>(j);
    QueueTasks(frame, frame.turn, rivers, 0);
  } else if (tree.walk.passPhase == kPhaseCollect) {
    CollectTasks(frame, turnNode.rivers.size());
  }
  ScaleResults(frame, 1.0f / static_cast<float>(UnseenCardCount(4, LowCardRanks(tree))));
  StoreSplitValues(frame, record);
}

void SumCompatibleRange(HandArray& ev, HandArray& weight, const HandArray& values, const HandArray& reach,
                        const HandArray& ownReach, const std::vector<CardMask>& hands, double x) {
  const int32_t n = static_cast<int32_t>(hands.size());
  ev.Free();
  ev.count = values.count;
  ev.EnsureAllocated(/*zero=*/true);
  weight.Free();
  weight.count = ownReach.count;
  weight.EnsureAllocated(/*zero=*/true);
  for (int32_t i = 0; i < n; ++i) {
    double a = 0;
    if (reach.data != nullptr) {
      for (int32_t j = 0; j < n; ++j) {
        if ((hands[i] & hands[j]) == 0) a += reach.data[j];
      }
    }
    if (i < ev.count)
      ev.data[i] = a > 0 && values.data != nullptr ? static_cast<float>(values.data[i] / a) : 0.0f;
    if (i < weight.count && ownReach.data != nullptr)
      weight.data[i] = static_cast<float>((x * ownReach.data[i]) * a);
  }
}

void CaptureNodeEv(TraversalFrame& frame) {
  GameTree& tree = *frame.tree;
  EvQueryContext& query = *tree.walk.partialSolve;
  if (frame.node != query.node || frame.turn != query.turn || frame.river != query.river) return;
  const BoardRoot& root = *tree.boardRoot;
  const int k = LowCardRanks(tree);
  const std::vector<CardMask>* hands = &root.handMasks;
  double x = static_cast<double>(UnseenCardCount(3, k)) * static_cast<double>(UnseenCardCount(4, k));
  if (frame.river >= 0) {
    hands = &root.turnNodes[frame.turn].rivers[frame.river].handMasks;
    x = 1.0;
  } else if (frame.turn >= 0) {
    hands = &root.turnNodes[frame.turn].handMasks;
    x = UnseenCardCount(4, k);
  }
  SumCompatibleRange(query.ev, query.weight, frame.values, frame.reach, frame.ownReach, *hands, x);
}
