#include "solver/forget_streets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

#include "model/hand_array.h"
#include "shell/command_handlers.h"
#include "solver/engine_services.h"
#include "solver/resolve_subgame.h"
#include "solver/solver_fixtures.h"
#include "solver/solver_thread.h"
#include "solver/split_solving.h"
#include "storage/storage_interface.h"

namespace {

using split_test::BuildTree;
using split_test::CurrentResults;
using split_test::Iterate;
using split_test::Results;
using split_test::RunCommand;

class ForgetStreetsTest : public split_test::SolverTest {};

// A solve that only a stop request ends: these trees reach exploitability 0 at the first
// report, and a fast solver would otherwise stop before the commands under test are sent.
class NoAccuracyStop {
 public:
  NoAccuracyStop() { gSolverSettings.accuracy = -1.0; }
  ~NoAccuracyStop() { gSolverSettings.accuracy = saved_; }

 private:
  double saved_ = gSolverSettings.accuracy;
};

std::string Error(void (*handler)(const Tokens&), const std::string& line) {
  return ErrorOf(handler, tree_test::Split(line));
}

// The commands that change the tree's storages.
struct TreeCommand {
  void (*handler)(const Tokens&);
  const char* line;
};
const TreeCommand kTreeCommands[] = {
    {CmdForget, "forget rivers"},           {CmdRebuildForgottenStreets, "rebuild_forgotten_streets"},
    {CmdRebuildAll, "rebuild_all"},         {CmdSolveAllSplits, "solve_all_splits rivers"},
    {CmdSolvePartial, "solve_partial r:0"}, {CmdExploPartial, "explo_partial r:0"},
};
std::string NameOf(const TreeCommand& c) { return tree_test::Split(c.line)[0]; }

float Sum(const HandArray& array) {
  float sum = 0;
  for (int32_t i = 0; array.data != nullptr && i < array.count; ++i) sum += array.data[i];
  return sum;
}

TEST_F(ForgetStreetsTest, ForgottenTreeAnswersResultsFromTheCacheAndRefusesGo) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 30);
  Results solved = CurrentResults();
  RunCommand(CmdForget, "forget rivers");
  EXPECT_EQ(tree.forgottenStreet, 3);
  EXPECT_TRUE(tree.HasFlag(kIncompleteTreeFlag));
  EXPECT_FALSE(tree.HasFlag(kNewTreeFlag));
  EXPECT_EQ(tree.caches.resultsStamp, 30);
  for (const ActionNode& node : tree.nodes) {
    if (!node.IsDecision()) continue;
    EXPECT_EQ(node.regretStorage == nullptr, node.street == 3);
    if (node.street == 3) {
      EXPECT_EQ(node.allocated, 0);
    }
  }
  // The figures forget computed (the same strategies; the team may add in another order).
  const double h = 0.5 * tree.pot;
  Results cached = CurrentResults();
  EXPECT_EQ(cached.ev[0], tree.caches.cachedEvs[0][1] + h);
  EXPECT_EQ(cached.mes[1], tree.caches.cachedEvs[1][0] + h);
  EXPECT_EQ(cached.exploitability, tree.caches.cachedResults[0]);
  EXPECT_NEAR(cached.ev[0], solved.ev[0], 1e-4);
  EXPECT_NEAR(cached.ev[1], solved.ev[1], 1e-4);
  EXPECT_NEAR(cached.mes[0], solved.mes[0], 1e-4);
  EXPECT_NEAR(cached.mes[1], solved.mes[1], 1e-4);
  EXPECT_NEAR(cached.exploitability, solved.exploitability, 1e-4);
  EXPECT_EQ(Error(CmdGo, "go"), "ERROR: go incomplete tree\n");

  // A second forget finds the results current and does not evaluate again.
  tree.caches.cachedResults[0] = 1234.5;
  RunCommand(CmdForget, "forget rivers");
  EXPECT_EQ(tree.caches.cachedResults[0], 1234.5);
}

TEST_F(ForgetStreetsTest, ForgetTurnsFixesTheTurnSplitsAndLeavesTheRiverRecords) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 10);
  ActionNode* riverSplit = nullptr;
  for (ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.street == 3 && !node.splitRecords.empty()) riverSplit = &node;
  }
  ASSERT_NE(riverSplit, nullptr);
  std::vector<float> riverReach(
      riverSplit->splitRecords[0].arrays[0].data,
      riverSplit->splitRecords[0].arrays[0].data + riverSplit->splitRecords[0].arrays[0].count);
  RunCommand(CmdForget, "forget turns");
  EXPECT_EQ(tree.forgottenStreet, 2);
  for (const ActionNode& node : tree.nodes) {
    if (node.IsDecision()) {
      EXPECT_EQ(node.regretStorage == nullptr, node.street >= 2);
    }
    if (node.IsDecision() && node.street == 2 && !node.splitRecords.empty()) {
      EXPECT_NEAR(Sum(node.splitRecords[0].arrays[0]), 200.0f, 1e-3f);
      EXPECT_EQ(node.splitRecords[0].splitState, 1);
    }
  }
  const HandArray& after = riverSplit->splitRecords[0].arrays[0];
  ASSERT_EQ(static_cast<size_t>(after.count), riverReach.size());
  for (int32_t i = 0; i < after.count; ++i) ASSERT_EQ(after.data[i], riverReach[i]);
  EXPECT_EQ(riverSplit->splitRecords[0].splitState, 0);

  // The rivers went with the turns: forgetting them too changes nothing.
  tree.caches.cachedResults[0] = 1234.5;
  RunCommand(CmdForget, "forget rivers");
  EXPECT_EQ(tree.forgottenStreet, 2);
  EXPECT_EQ(tree.caches.cachedResults[0], 1234.5);
}

// After forget every fixed reach array sums to 200, and it is recomputed from the strategies
// (not stored) exactly when its collected sum is above 1% of the largest of any split.
TEST_F(ForgetStreetsTest, SplitReachSumsTo200AndIsRecomputedAboveOnePercent) {
  // Nine raises before the river split of the second line leave it well below 1% of the
  // check-down's reach under uniform strategies.
  GameTree& tree = BuildTree("Qs Td 6c", {"0 0 0 0 0 0", "5 10 15 20 25 30 35 40 45 50 50 50 50 50 50"});
  // Reach sums as the solver would have gathered them.
  for (ActionNode& node : tree.nodes) {
    if (!node.IsDecision() || node.street != 3) continue;
    for (size_t t = 0; t < node.splitRecords.size() && t < tree.boardRoot->turnNodes.size(); ++t) {
      for (int k = 0; k < 2; ++k) {
        HandArray& sums = node.splitRecords[t].arrays[k];
        sums.count = tree.boardRoot->turnNodes[t].HandCount();
        sums.EnsureAllocated(/*zero=*/false);
        for (int32_t i = 0; i < sums.count; ++i) sums.data[i] = 0.5f + static_cast<float>(i % 3);
      }
    }
  }
  SplitSubgameList collected = CollectRootSubgames(tree, 3);
  double largest = 0;
  for (const auto& subgame : collected) {
    largest = std::max(largest, static_cast<double>(std::max(Sum(subgame->reach), Sum(subgame->ownReach))));
  }
  RunCommand(CmdForget, "forget rivers");
  int flagged[2] = {0, 0};
  for (const auto& subgame : collected) {
    const SplitRecord& record = *SubgameRecord(*subgame->node, 3, subgame->turn);
    const HandArray* reach[2] = {&subgame->ownReach, &subgame->reach};
    const uint8_t notStored[2] = {record.reach0Missing, record.reach1Missing};
    for (int k = 0; k < 2; ++k) {
      bool above = Sum(*reach[k]) > 0.01 * largest;
      EXPECT_EQ(notStored[k], above ? 1 : 0);
      ++flagged[notStored[k]];
      EXPECT_NEAR(Sum(record.arrays[k]), 200.0f, 2e-3f);
    }
    EXPECT_EQ(record.splitState, 1);
  }
  EXPECT_GT(flagged[0], 0);
  EXPECT_GT(flagged[1], 0);
}

TEST_F(ForgetStreetsTest, RefusalsComeInOrderAndChangeNothing) {
  for (const TreeCommand& c : kTreeCommands) {
    EXPECT_EQ(Error(c.handler, c.line), "ERROR: " + NameOf(c) + " missing/incorrect tree\n");
  }
  // Words are compared exactly; the root street of a tree has no split to keep.
  GameTree* tree = &BuildTree("Qs Td 6c", split_test::FixtureLines());
  for (const char* line : {"forget river", "forget Rivers", "forget flop"}) {
    EXPECT_EQ(Error(CmdForget, line), "ERROR: forget incorrect or missing argument\n") << line;
  }
  tree = &BuildTree("Qs Td 6c 8h", split_test::TurnRootedLines());
  EXPECT_EQ(Error(CmdForget, "forget turns"), "ERROR: forget incorrect or missing argument\n");
  EXPECT_EQ(tree->forgottenStreet, -1);
  tree = &BuildTree("Qs Td 6c 8h 9c", {"0 0", "50 50"});
  EXPECT_EQ(Error(CmdForget, "forget rivers"), "ERROR: forget incorrect or missing argument\n");
  EXPECT_EQ(Error(CmdForget, "forget turns"), "ERROR: forget incorrect or missing argument\n");
  EXPECT_EQ(tree->forgottenStreet, -1);
  EXPECT_FALSE(tree->HasFlag(kIncompleteTreeFlag));
}

TEST_F(ForgetStreetsTest, RebuildMakesTheForgottenStreetsAgainAndKeepsTheStreet) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  // Nothing forgotten: nothing to do.
  std::vector<const StorageInterface*> storages;
  for (const ActionNode& node : tree.nodes) storages.push_back(node.regretStorage.get());
  RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
  for (size_t i = 0; i < tree.nodes.size(); ++i) EXPECT_EQ(tree.nodes[i].regretStorage.get(), storages[i]);

  Iterate(tree, 10);
  RunCommand(CmdForget, "forget turns");
  RunCommand(CmdRebuildAll, "rebuild_all");
  EXPECT_EQ(tree.forgottenStreet, 2);
  EXPECT_TRUE(IsTreeComplete());
  uint64_t riverEntries = 0;
  for (const ActionNode& node : tree.nodes) {
    if (!node.IsDecision()) continue;
    ASSERT_NE(node.regretStorage, nullptr);
    EXPECT_EQ(node.allocated, 1);
    if (node.street == 3) riverEntries += static_cast<uint64_t>(node.regretStorage->EntryCount(-1));
  }
  EXPECT_EQ(tree.storage.entryTotals[3], riverEntries);
  EXPECT_EQ(tree.storage.scaledTotals[3], riverEntries * 6);  // averages kept on the river
}

// A forget whose n-th buffer allocation fails leaves the tree as it was: nothing forgotten,
// every storage in place, the same results; the tree then forgets and solves on. The points
// sampled are a few in forget's results walk and forty over the reach collection after it
// (deleting the river storages before that collection left a tree that called itself
// complete without them).
TEST_F(ForgetStreetsTest, ForgetThatRunsOutOfMemoryLeavesTheTreeAsItWas) {
  // One thread: the walks allocate as many buffers each time.
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines(), /*averageMode=*/0, /*threads=*/1);
  Iterate(tree, 5);
  CurrentResults();
  // The buffers of forget's results walk (the results are made anew on a complete tree) and
  // of its reach collection.
  constexpr int64_t kMany = int64_t{1} << 40;
  FailAllocationAfterForTests(kMany);
  const Results before = CurrentResults();
  const int64_t walk = kMany - FailAllocationAfterForTests(kMany);
  CollectRootSubgames(tree, 3);
  const int64_t collection = kMany - FailAllocationAfterForTests(-1);
  ASSERT_GT(walk, 100);
  ASSERT_GT(collection, 40);
  std::vector<int64_t> points = {0, walk / 2, walk - 1};
  for (int64_t i = 0; i < 40; ++i) points.push_back(walk + i * collection / 40);
  for (int64_t n = walk + collection - 2; n < walk + collection + 100; ++n) points.push_back(n);
  int failures = 0;
  for (int64_t n : points) {
    SCOPED_TRACE(n);
    if (!split_test::RunsOutOfMemoryAt(CmdForget, "forget rivers", n)) break;
    ++failures;
    ASSERT_EQ(tree.forgottenStreet, -1);
    ASSERT_FALSE(tree.HasFlag(kIncompleteTreeFlag));
    for (const ActionNode& node : tree.nodes) {
      if (node.IsDecision()) {
        ASSERT_TRUE(node.regretStorage != nullptr && node.allocated == 1);
      }
    }
    const Results after = CurrentResults();
    for (int p = 0; p < 2; ++p) {
      EXPECT_NEAR(after.ev[p], before.ev[p], 1e-9);
      EXPECT_NEAR(after.mes[p], before.mes[p], 1e-9);
    }
  }
  EXPECT_GT(failures, 40);
  ASSERT_EQ(tree.forgottenStreet, 3);  // the last point was past forget's allocations
  RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
  Iterate(tree, 1);
}

// While a solve runs every command that would touch the storages refuses, and a re-solve that
// a query would start changes nothing. A river-rooted tree with a river marked forgotten (as a
// loaded file can be).
TEST_F(ForgetStreetsTest, RefusalsAndQueryResolvesTouchNothingWhileSolving) {
  GameTree& tree = BuildTree("Qs Td 6c 8h 9c", {"0 0", "50 50"});
  tree.forgottenStreet = 3;
  ActionNode& root = tree.nodes[0];
  const StorageInterface* storage = root.regretStorage.get();
  NoAccuracyStop runsUntilStopped;
  ASSERT_TRUE(StartSolver(0, /*stepsMode=*/false));
  for (const TreeCommand& c : kTreeCommands) {
    EXPECT_EQ(Error(c.handler, c.line), "ERROR: " + NameOf(c) + " Can't do that when solver is running\n");
  }
  EXPECT_EQ(ResolveSubgame(tree, root, tree.turnIndex, tree.riverIndex, /*force=*/true), 0.0);
  EXPECT_EQ(root.regretStorage.get(), storage);
  EXPECT_EQ(root.splitRecords[tree.turnIndex].splitValue, 0u);
  RequestSolverStop();
  WaitForSolver();
  EXPECT_FALSE(tree.HasFlag(kIncompleteTreeFlag));
}

// The same on a forgotten and rebuilt turn-rooted tree, with the subgame's river split.
TEST_F(ForgetStreetsTest, RefusalsAndQueryResolvesTouchNothingAsTheSolverRuns) {
  GameTree& tree = BuildTree("Qs Td 6c 8h", split_test::TurnRootedLines());
  Iterate(tree, 10);
  RunCommand(CmdForget, "forget rivers");
  RunCommand(CmdRebuildAll, "rebuild_all");
  ActionNode* riverSplit = nullptr;
  for (ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.street == 3 && !node.splitRecords.empty()) riverSplit = &node;
  }
  ASSERT_NE(riverSplit, nullptr);
  const StorageInterface* storage = riverSplit->regretStorage.get();
  NoAccuracyStop runsUntilStopped;
  ASSERT_TRUE(StartSolver(0, /*stepsMode=*/false));
  for (const TreeCommand& c : kTreeCommands) {
    EXPECT_EQ(Error(c.handler, c.line), "ERROR: " + NameOf(c) + " Can't do that when solver is running\n");
  }
  const int32_t turn = tree.turnIndex;
  EXPECT_EQ(ResolveSubgame(tree, *riverSplit, turn, 0, /*force=*/false), 0.0);
  EXPECT_EQ(ResolveSubgame(tree, *riverSplit, turn, 0, /*force=*/true), 0.0);
  EXPECT_EQ(riverSplit->regretStorage.get(), storage);
  EXPECT_FALSE(IsSubgameSolved(riverSplit->splitRecords[turn], 0));
  RequestSolverStop();
  WaitForSolver();
  // The solver solves the rebuilt street itself: nothing counts as forgotten any more.
  EXPECT_EQ(tree.forgottenStreet, -1);
  EXPECT_FALSE(tree.HasFlag(kIncompleteTreeFlag));
}

}  // namespace
