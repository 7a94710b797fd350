/*
 * Copies the current tree's per-street entry and scaled memory totals into a heap snapshot, then
 * sums its street 1 to 3 figures into one byte estimate.
 */
#include "shell/memory_counters.h"

#include <new>

#include "model/game_tree.h"
#include "model/game_tree_state.h"
#include "model/ranges.h"
#include "shell/compression.h"
#include "shell/output.h"

std::unique_ptr<MemoryCounterSnapshot> SnapshotMemoryCounters() {
  const GameTree* tree = gGameTree;
  if (tree == nullptr) return nullptr;
  // nothrow: an allocation failure returns null instead of throwing.
  std::unique_ptr<MemoryCounterSnapshot> snapshot(new (std::nothrow) MemoryCounterSnapshot);
  if (!snapshot) return nullptr;
  for (int street = 0; street < 4; ++street) {
    snapshot->entryTotals[street] = tree->storage.entryTotals[street];
    snapshot->memoryFigures[street] = tree->storage.scaledTotals[street];
  }
  return snapshot;
}

int64_t EstimatedStorageBytes(const MemoryCounterSnapshot* snapshot) {
  if (snapshot == nullptr) return 0;
  int64_t sum = 0;
  // Street 0 is left out: figures {5, 100, 200, 300} sum to 600.
  for (int street = 1; street <= 3; ++street) sum += static_cast<int64_t>(snapshot->memoryFigures[street]);
  return sum;
}
