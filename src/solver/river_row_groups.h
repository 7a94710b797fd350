// Opening and closing the river row groups of a subtree for one turn index, so that each
// player's rows of the subtree pass through one shared stream in a fixed depth-first order.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "solver/traversal.h"

class StorageStreamInterface;

enum class StorageKind { kRegret, kAverage };

// counts[player] += entry counts of the subtree's river storages of `kind` for frame.turn.
void SumRiverEntryCounts(const TraversalFrame& frame, StorageKind kind, uint64_t counts[2]);
// Opens (load) or closes (store) every river group of the subtree; `counts` sizes new
// streams on load (null on store). Not forced, exactly the groups a pass reads and writes.
void TransferRiverStrategies(bool load, const TraversalFrame& frame, StorageStreamInterface* streams[2],
                             StorageKind kind, const uint64_t* counts, bool force);

// The caller protocol: sum, load and end the reads (Open); store and finish the writes (Close).
// A Close that fails drops the writes it began, and the groups it had not closed stay open.
void OpenRiverGroups(const TraversalFrame& frame, StorageKind kind, bool force);
void CloseRiverGroups(const TraversalFrame& frame, StorageKind kind, bool force);
// Closes every group of the subtree without writing anything back (a read-only query).
void DiscardRiverGroups(const TraversalFrame& frame, StorageKind kind);
// Both kinds at once: the regret groups, then the average groups where `averages`. An open or
// a close that fails leaves no group of the subtree open (what it had not closed is
// discarded) and throws on.
void OpenSubtreeGroups(const TraversalFrame& frame, bool averages, bool force);
void CloseSubtreeGroups(const TraversalFrame& frame, bool averages, bool force);
// Both kinds without writing anything back, which cannot fail.
void DiscardSubtreeGroups(const TraversalFrame& frame, bool averages);

// The river groups of one or more subtrees of one turn index open for one walk: regret rows,
// and average rows where `averages`. They are closed when the scope ends, and discarded
// (nothing written back) when it is left by an exception, so that no group stays open for the
// next walk. A close that fails discards what it left open and throws on.
class RiverGroupsScope {
 public:
  // The subtree of the frame's tree, node and turn.
  RiverGroupsScope(const TraversalFrame& frame, bool averages, bool force);
  // Every subtree rooted at `roots` (river nodes of the tree) for one turn, opened in that
  // order: the per-card route walks all of them for each river card, and each group is then
  // decoded once for the turn rather than once per walk over it.
  RiverGroupsScope(GameTree& tree, int32_t turn, const std::vector<ActionNode*>& roots, bool averages,
                   bool force);
  ~RiverGroupsScope() noexcept(false);
  RiverGroupsScope(const RiverGroupsScope&) = delete;
  RiverGroupsScope& operator=(const RiverGroupsScope&) = delete;

 private:
  void Open();
  TraversalFrame Root(size_t i) const;
  // Discards the groups of roots [from, opened_).
  void Discard(size_t from);

  GameTree* tree_;
  int32_t turn_;
  int32_t river_;
  std::vector<ActionNode*> roots_;
  size_t opened_ = 0;  // roots whose groups are all open
  bool averages_;
  bool force_;
  int pending_ = std::uncaught_exceptions();
};

// Opens and discards every river group of the tree, reading each stream as the walks read it,
// subtrees and turns on the OpenMP team. Damaged rows throw CodecError with every group closed:
// a load calls this so that no walk or query meets rows it cannot decode (OpenRiverGroups ends
// the process on them). Only while no solver runs.
void DecodeEveryRiverGroup(GameTree& tree);
