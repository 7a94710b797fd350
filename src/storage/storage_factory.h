// The storage factory: which storage variants hold a decision node's regrets and average
// strategy, and the walks that make and allocate the storages of a tree.
#pragma once

#include <cstdint>

struct ActionNode;
struct BoardRoot;
struct RiverLayout;
class GameTree;

// Whether every storage a mode pair can call for exists in this build: the stream-kept river
// storages (any nonzero regret mode, average mode 1 or 2) do not yet.
bool StorageModesAvailable(int32_t regretMode, int32_t averageMode);
// The same for one tree, which may need more: a flop-rooted tree loaded from a file older than
// format version 10 keeps fast-level averages in the adaptive storage, not built yet either.
bool StorageModesAvailableFor(const GameTree& tree, int32_t regretMode, int32_t averageMode);

// Replaces the storages of a decision node (other nodes are left alone) by new, unallocated
// ones of the variants that its street, the root street, the mode pair (regret, average) and
// the format-version tests call for, clears its `allocated` byte and adds the regret
// storage's entry count to totals[street]. Only river regrets count: flop and turn rows are
// empty until allocated. `layout` is the river layout of the node's action count. A river
// node whose rules call for a storage this build lacks (stream-kept ones, or the adaptive
// averages of a file older than version 10) is refused with a command error before it changes.
void CreateStorages(ActionNode& node, const BoardRoot& boardRoot, const RiverLayout* layout,
                    uint64_t totals[4], bool keepAverage, int32_t rootStreet, const int32_t modes[2],
                    bool atLeast5, bool atLeast10);

// Re-creates the storages of every node before the forgotten street (every node when none is
// forgotten) and records the entry totals and the byte estimates by street (entries times 6
// with average strategies, else times 2). Restarts the iteration count. Refuses, before any
// node changes, when a river node would need a storage this build lacks.
void AllocateNodeStorages(GameTree& tree);

// After a street was forgotten: re-creates and allocates the storages of every decision node
// of the subtree that is not allocated (every one with force). Nothing when no street is
// forgotten. A failed allocation leaves the node's `allocated` byte clear.
void AllocateSubtreeStorages(GameTree& tree, ActionNode& node, bool force);

// Applies a mode pair to the current tree (nothing without one): solver parameters and new
// storages. Refuses a pair whose storages this build does not have, before changing anything.
void ReconfigureGame(int32_t regretMode, int32_t averageMode);
