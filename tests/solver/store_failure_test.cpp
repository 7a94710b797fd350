// Allocation failures while the river groups of a compressed tree are opened or closed: every
// allocation through operator new in turn fails once, and the groups and streams must come
// out whole each time (nothing left open, every stream holding rows that decode to the same
// strategies).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "analysis/node_locks.h"
#include "analysis/query_paths.h"
#include "solver/river_row_groups.h"
#include "solver/solver_fixtures.h"

namespace {
// Allocations through operator new on this thread before one fails; -1: none fails. Other
// threads' allocations never fail.
thread_local long tAllocationsBeforeFailure = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (tAllocationsBeforeFailure == 0) {
    tAllocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using split_test::BuildTree;
using split_test::CurrentResults;
using split_test::Iterate;
using split_test::Results;

class StoreFailureTest : public split_test::SolverTest {};

// Runs step(k) for k = 0, 1, ..., where the step arms the k-th allocation after its own
// set-up to fail, and then `check`, until the k-th allocation is beyond the step; returns how
// many runs threw.
template <typename Step, typename Check>
int FailEachAllocation(Step step, Check check) {
  int failures = 0;
  for (long k = 0;; ++k) {
    bool failed = false;
    try {
      step(k);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    const bool beyond = tAllocationsBeforeFailure >= 0;
    tAllocationsBeforeFailure = -1;
    check();
    if (beyond) return failures;
    failures += failed ? 1 : 0;
  }
}

void ExpectSameResults(const Results& a, const Results& b) {
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(a.ev[p], b.ev[p]);
    EXPECT_EQ(a.mes[p], b.mes[p]);
  }
  EXPECT_EQ(a.exploitability, b.exploitability);
}

TEST_F(StoreFailureTest, GroupsAndStreamsComeOutWholeAtLevelMax) {
  GameTree& tree = BuildTree("Ks 9s 6s", split_test::FixtureLines());
  ReconfigureGame(2, 2);
  AllocateAllStorages(tree);
  Iterate(tree, 80);  // averaging has begun: both kinds hold rows
  const Results before = CurrentResults();
  ActionNode* root = nullptr;
  for (ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.street == 3 && node.parentNode->street < 3) root = &node;
  }
  ASSERT_NE(root, nullptr);
  TraversalFrame frame;
  frame.tree = &tree;
  frame.node = root;
  frame.turn = 0;
  // A failed open leaves nothing open: the next open would end the process otherwise.
  const int openFailures = FailEachAllocation(
      [&](long k) {
        tAllocationsBeforeFailure = k;
        OpenSubtreeGroups(frame, /*averages=*/true, /*force=*/true);
        DiscardRiverGroups(frame, StorageKind::kRegret);
        DiscardRiverGroups(frame, StorageKind::kAverage);
      },
      [] {});
  // A failed store keeps each stream's rows from before (here the same rows as it writes).
  const int storeFailures = FailEachAllocation(
      [&](long k) {
        OpenSubtreeGroups(frame, /*averages=*/true, /*force=*/true);
        tAllocationsBeforeFailure = k;
        CloseSubtreeGroups(frame, /*averages=*/true, /*force=*/true);
      },
      [&] { ExpectSameResults(CurrentResults(), before); });
  EXPECT_GT(openFailures, 0);
  EXPECT_GT(storeFailures, 0);
  // set_strategy writes its groups back before its lock goes: a failed store reaches the
  // command with every group closed, and the next walks read whole streams.
  const NodePosition river = ResolveQueryPath("r:0:c:c:Ah:c:c:Qd");
  ASSERT_EQ(tree.nodes[river.ActionIndex()].street, 3);
  const std::vector<double> always(kComboCount, 1.0);
  const int setFailures = FailEachAllocation(
      [&](long k) {
        tAllocationsBeforeFailure = k;
        SetNodeStrategy(river.ActionIndex(), 0, river.turn, river.river, always);
      },
      [] { CurrentResults(); });
  EXPECT_GT(setFailures, 0);
  Iterate(tree, 2);  // the solve goes on over the same streams
}

}  // namespace
