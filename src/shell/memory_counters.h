// A copy of the current tree's memory counters, handed to the compression choice and the
// tree-size estimate.
#pragma once

#include <cstdint>
#include <memory>

struct MemoryCounterSnapshot {
  uint64_t entryTotals[4];    // stored regret entries by street 0..3
  uint64_t memoryFigures[4];  // estimated bytes by street 0..3
};

// Null without a tree or when the copy cannot be allocated.
std::unique_ptr<MemoryCounterSnapshot> SnapshotMemoryCounters();
// Sum of the estimated bytes of the flop, turn and river; 0 without a snapshot.
int64_t EstimatedStorageBytes(const MemoryCounterSnapshot* snapshot);
