#include "analysis/node_locks.h"

#include <algorithm>

#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/solver_lock.h"
#include "solver/traversal_support.h"
#include "solver/vector_ops.h"
#include "storage/storage_interface.h"

namespace {

// The block indices exist for the node's street: a turn node needs the turn index, a river
// node both.
bool BlockNamed(const ActionNode& node, const BoardIndices& indices) {
  return (node.street < 2 || indices.turn >= 0) && (node.street < 3 || indices.river >= 0);
}

// The lock records the commands change: the regret storage's and, where kept, the average's.
template <typename F>
void ForEachLockRecord(ActionNode& node, const BoardIndices& indices, F&& change) {
  for (StorageInterface* storage : {node.regretStorage.get(), node.averageStorage.get()}) {
    if (storage != nullptr) change(*storage->LockRecord(indices.turn, indices.river), *storage);
  }
}

// Lock and override commands re-solve nothing: a node of a forgotten street without storages
// is refused.
void RequireStorages(const ActionNode& node, bool rows) {
  if (!node.IsDecision() || node.regretStorage == nullptr || (rows && !node.allocated)) {
    ThrowCommandError("incomplete tree");
  }
}

}  // namespace

void SetNodeLock(int32_t nodeIndex, Card turn, Card river, bool lock) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  ActionNode& node = tree->nodes[nodeIndex];
  BoardIndices indices = ResolveBoardIndices(turn, river);
  RequireStorages(node, /*rows=*/false);
  NodeRowsLock guard(*tree, node, indices.turn, /*write=*/true);
  ForEachLockRecord(node, indices, [lock](StorageLockRecord& record, StorageInterface&) {
    record.DropMask();
    if (lock) {
      record.flags |= StorageLockRecord::kLocked;
    } else {
      record.flags &= ~StorageLockRecord::kLocked;
    }
  });
}

std::string FormatLockFlags(int32_t nodeIndex, Card turn, Card river) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return "";
  ActionNode& node = tree->nodes[nodeIndex];
  if (node.regretStorage == nullptr) return "";
  BoardIndices indices = ResolveBoardIndices(turn, river);
  if (!BlockNamed(node, indices)) return "";
  // The flags word is written only by the command thread (these commands), so it is read
  // without a lock.
  uint32_t flags = node.regretStorage->LockRecord(indices.turn, indices.river)->flags;
  std::string text;
  if ((flags & StorageLockRecord::kLocked) != 0) text = "LOCKED";
  if ((flags & StorageLockRecord::kComboLocked) != 0) text += text.empty() ? "COMBO_LOCKED" : " COMBO_LOCKED";
  return text;
}

void LockNodeCombos(int32_t nodeIndex, Card turn, Card river, const std::vector<double>& values) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  ActionNode& node = tree->nodes[nodeIndex];
  BoardIndices indices = ResolveBoardIndices(turn, river);
  RequireStorages(node, /*rows=*/true);
  HandArray hands;
  CombosToHandValues(*tree, values, turn, river, indices, hands);
  hands.EnsureAllocated(/*zero=*/true);
  RiverSubtreeAccess access(*tree, node, indices.turn, /*write=*/true);
  ForEachLockRecord(node, indices, [&](StorageLockRecord& record, StorageInterface& storage) {
    // Sized by the block's hand count, whatever an earlier mask (or a loaded file) held, so
    // no kernel reads past it.
    int32_t count = storage.HandCount(indices.turn, indices.river);
    if (record.mask == nullptr || record.maskLength != count) {
      delete[] record.mask;
      record.mask = new uint8_t[count];
      record.maskLength = count;
    }
    for (int32_t i = 0; i < count; ++i) record.mask[i] = i < hands.count && hands.data[i] != 0 ? 1 : 0;
    record.flags = (record.flags & ~StorageLockRecord::kLocked) | StorageLockRecord::kComboLocked;
  });
}

void SetNodeStrategy(int32_t nodeIndex, int32_t child, Card turn, Card river,
                     const std::vector<double>& values) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  ActionNode& node = tree->nodes[nodeIndex];
  BoardIndices indices = ResolveBoardIndices(turn, river);
  RequireStorages(node, /*rows=*/true);
  HandArray row;
  CombosToHandValues(*tree, values, turn, river, indices, row);
  Scale(row, 1000.0f);
  RiverSubtreeAccess access(*tree, node, indices.turn, /*write=*/true);
  node.regretStorage->SetRow(indices.turn, indices.river, child, row);
  if (AveragingBegun(*tree) && node.averageStorage != nullptr) {
    HandArray zeros;
    zeros.count = node.averageStorage->HandCount(indices.turn, indices.river);
    zeros.EnsureAllocated(/*zero=*/true);
    node.averageStorage->SetRow(indices.turn, indices.river, child, zeros);
  }
  // The cached results and the split values that EV queries read above a chance point came
  // from the old strategy under the same iteration count.
  MarkResultsStale(*tree);
  // Rows set in a compressed river group stay stored only when the group is written back.
  access.WriteBack();
}

void SetEvBoost(int32_t nodeIndex, float boost) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  // Every pass reads the boost of any node, whatever its board, under the solver lock.
  SolverLockGuard guard(gSolverMutex);
  tree->nodes[nodeIndex].evBoost = boost;
}
