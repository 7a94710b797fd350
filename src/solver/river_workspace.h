// Per-thread workspaces of the batched passes: the terminal queue of one river evaluation
// and what the first pass over a turn street leaves for the river phase. Made on first use,
// freed when their thread ends.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "model/hand_array.h"
#include "solver/group_masks.h"
#include "solver/traversal.h"

struct ActionNode;

enum class RiverReplay { kOff, kRecord, kRecorded };

struct QueuedTerminal {
  double amount = 0;  // signed for the traverser (negated where the traverser folded)
  int32_t root = 0;   // the TurnWorkspace entry whose subtree queued it (per-card route)
  int32_t kind = 0;   // 1 showdown, 2 fold
};

// The terminal queue. terminals, terminalReach and (after evaluation) results are indexed
// alike; terminalReach holds indices into reachArrays, where two terminals may share one array.
struct RiverWorkspace {
  std::vector<QueuedTerminal> terminals;
  std::vector<HandArray> reachArrays;
  std::vector<int32_t> terminalReach;
  std::vector<HandArray> results;
  // Per TurnWorkspace entry, read only while rootMasksInUse (inside TraverseRiverCard). The
  // records are kept from card to card: each card rebuilds those of its river roots, and
  // zeroing them all again for every card cost more than the masks themselves.
  std::vector<GroupMaskRecord> rootMasks;
  bool rootMasksInUse = false;
  size_t nextResult = 0;
  int32_t currentRoot = 0;
  // Queue indices of one evaluation by kind; kept here so evaluating allocates nothing.
  std::vector<int32_t> showdownList;
  std::vector<int32_t> foldList;
  // Per reach array, the listed terminals of the evaluation that have yet to read it: an array
  // goes back to the pool once none is left, for the next group's outputs.
  std::vector<int32_t> reachUses;
  // The last reservation's node and its terminal count: the same subtree is evaluated again in
  // every walk, and the count is only a capacity (the queue refers to arrays by index).
  const ActionNode* reservedNode = nullptr;
  const GameTree* reservedTree = nullptr;
  size_t reservedTreeNodes = 0;
  size_t reservedTerminals = 0;
  // An update pass of a river-rooted tree walks it twice while only the traverser's regrets
  // change: the opponent's reach, and so every terminal value, is the same in both walks. A
  // first walk set to kRecord therefore makes the second walk's updates too, right after its
  // own at each node, and accumulates the opponent's averages for both; it leaves the second
  // walk's root values in the root's frame and turns to kRecorded, and the pass makes no second
  // walk.
  RiverReplay replay = RiverReplay::kOff;
  // Set with kRecord when the pass discards its root's values (an iteration's passes): an
  // opponent's root then adds up neither walk's values.
  bool rootValuesUnused = false;
};

struct TurnWorkspace {
  std::vector<ActionNode*> entries;    // first-pass order: turn folds and river roots
  std::vector<HandArray> entryReach;   // river roots: the opponent's reach (turn hand order)
  std::vector<HandArray> entryValues;  // the traverser's values of each entry
  size_t nextEntry = 0;
  // Scratch of one river card of the per-card route, kept so that each card allocates nothing.
  std::vector<HandArray> cardReach;
  std::vector<HandArray> cardValues;
  std::vector<HandArray*> cardTargets;
  std::vector<const HandArray*> cardSources;
};

RiverWorkspace& GetRiverWorkspace();
TurnWorkspace& GetTurnWorkspace();

// Empties the queue for a new evaluation below frame.node and reserves it for every terminal
// there; with buildMasks, first builds the thread's group masks for the frame's reach on its
// river board.
void PrepareRiverWorkspace(RiverWorkspace& workspace, const TraversalFrame& frame, bool buildMasks);
// Empties the queue for a new evaluation and reserves it for `terminals` entries; the root
// masks are out of use until a river card walk marks them again.
void ResetRiverWorkspace(RiverWorkspace& workspace, size_t terminals);

// Releases every pool block the calling thread's workspaces hold into its current pool.
void ReleaseWorkspaceBlocks();

// Put where a walk draws on a pool (after the pool is installed): a walk that throws through
// it leaves no pool block in the thread's workspaces. Left behind, a block would go to the
// pool current at the next reset, which may be a later tree's pool of larger blocks.
class WorkspaceUnwindGuard {
 public:
  WorkspaceUnwindGuard() : exceptions_(std::uncaught_exceptions()) {}
  ~WorkspaceUnwindGuard() {
    if (std::uncaught_exceptions() > exceptions_) ReleaseWorkspaceBlocks();
  }
  WorkspaceUnwindGuard(const WorkspaceUnwindGuard&) = delete;
  WorkspaceUnwindGuard& operator=(const WorkspaceUnwindGuard&) = delete;

 private:
  int exceptions_;
};
