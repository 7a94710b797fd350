// The storage factory: which storage variants hold a decision node's regrets and average
// strategy, and the walks that make and allocate the storages of a tree.
#pragma once

#include <cstdint>

struct ActionNode;
struct BoardRoot;
struct RiverLayout;
class GameTree;

// Replaces the storages of a decision node (other nodes are left alone) by new, unallocated
// ones of the variants that its street, the root street, the mode pair (regret, average) and
// the format-version tests call for, clears its `allocated` byte and adds the regret
// storage's entry count to totals[street]. Only river regrets count: flop and turn rows are
// empty until allocated. `layout` is the river layout of the node's action count. Regret mode
// 1 or 2 keeps river regrets in compressed river storages (fast or compressed streams), and
// average mode 1 or 2 the averages; average mode 3 keeps them in 16 bits.
void CreateStorages(ActionNode& node, const BoardRoot& boardRoot, const RiverLayout* layout,
                    uint64_t totals[4], bool keepAverage, int32_t rootStreet, const int32_t modes[2],
                    bool atLeast5, bool atLeast10);

// Re-creates the storages of every node before the forgotten street (every node when none is
// forgotten) and records the entry totals and the byte estimates by street (entries times 6
// with average strategies, else times 2). Restarts the iteration count.
void AllocateNodeStorages(GameTree& tree);

// After a street was forgotten: re-creates and allocates the storages of every decision node
// of the subtree that is not allocated (every one with force). Nothing when no street is
// forgotten. A failed allocation leaves the node's `allocated` byte clear.
void AllocateSubtreeStorages(GameTree& tree, ActionNode& node, bool force);

// Applies a mode pair to the current tree (nothing without one): solver parameters and new
// storages.
void ReconfigureGame(int32_t regretMode, int32_t averageMode);
