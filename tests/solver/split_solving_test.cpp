#include "solver/split_solving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "model/hand_array.h"
#include "shell/command_handlers.h"
#include "shell/options.h"
#include "solver/forget_streets.h"
#include "solver/solver_fixtures.h"
#include "solver/vector_ops.h"
#include "storage/storage_interface.h"
#include "storage/storage_test_support.h"

namespace {

using split_test::BuildTree;
using split_test::CurrentResults;
using split_test::Iterate;
using split_test::Results;
using split_test::RunCommand;
using split_test::RunsOutOfMemoryAt;

class SplitSolvingTest : public split_test::SolverTest {};

// Forgetting a street, rebuilding it and solving its splits again ends near the full solve:
// each EV within 2 x (exploitability before + after) + 0.1% of the pot, the exploitability
// after no worse than 3 x before + 0.2% of the pot.
void ExpectCloseToFullSolve(const Results& before, const Results& after, double pot) {
  double slack = 2 * (before.exploitability + after.exploitability) + 0.001 * pot;
  EXPECT_NEAR(after.ev[0], before.ev[0], slack);
  EXPECT_NEAR(after.ev[1], before.ev[1], slack);
  EXPECT_LE(after.exploitability, 3 * before.exploitability + 0.002 * pot);
  EXPECT_GE(after.exploitability, 0.0);
}

// Whether the first river split holds average strategies on the first river of its turn.
bool FirstRiverSplitHasAverages(GameTree& tree) {
  for (ActionNode& node : tree.nodes) {
    if (!node.IsDecision() || node.street != 3 || node.averageStorage == nullptr) continue;
    int32_t turn = tree.turnIndex >= 0 ? tree.turnIndex : 0;
    std::vector<HandArray> rows(node.children.size());
    std::vector<float> zeros(node.children.size(), 0.0f);
    node.averageStorage->GetStrategy(rows.data(), turn, 0, zeros.data());
    bool any = false;
    for (const HandArray& row : rows) {
      for (int32_t h = 0; row.data != nullptr && h < row.count; ++h) any = any || row.data[h] > 0;
    }
    DestroyHandArrays(rows);
    return any;
  }
  return false;
}

struct RoundTripCase {
  const char* board;
  const std::vector<std::string>& lines;
  int32_t averageMode;
  const char* street;
  int iterations;
};

// Subgames are solved again from the reach under the strategies in force: on these trees every
// hand that could reach a split with weight does, so the re-solve is as good as the solve.
TEST_F(SplitSolvingTest, ForgetRebuildAndSolveSplitsEndsNearTheFullSolve) {
  const RoundTripCase cases[] = {
      {"Ks 9s 6s", split_test::RiverBetLines(), 0, "rivers", 200},
      // 16-bit river averages: the resolve counter picks the averaging iterations.
      {"Ks 9s 6s", split_test::RiverBetLines(), 3, "rivers", 200},
      {"Qs Td 6c", split_test::FixtureLines(), 3, "turns", 200},
      // Turn-rooted: the river splits are solved through river tasks.
      {"Qs Td 6c 8h", split_test::TurnRootedLines(), 0, "rivers", 300},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + c.street + " averages " + std::to_string(c.averageMode));
    GameTree& tree = BuildTree(c.board, c.lines, c.averageMode);
    Iterate(tree, c.iterations);
    Results before = CurrentResults();
    RunCommand(CmdForget, std::string("forget ") + c.street);
    RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
    // Until they are solved again the rebuilt streets' empty storages stand for nothing: the
    // results are still those of the split records.
    Results rebuilt = CurrentResults();
    EXPECT_NEAR(rebuilt.exploitability, before.exploitability, 1e-6 * tree.pot);
    EXPECT_NEAR(rebuilt.ev[0], before.ev[0], 1e-6 * tree.pot);
    RunCommand(CmdSolveAllSplits, std::string("solve_all_splits ") + c.street);
    EXPECT_EQ(tree.iteration, c.iterations);
    EXPECT_EQ(tree.forgottenStreet, -1);
    EXPECT_FALSE(tree.HasFlag(kIncompleteTreeFlag));
    EXPECT_TRUE(FirstRiverSplitHasAverages(tree));
    ExpectCloseToFullSolve(before, CurrentResults(), tree.pot);
  }
}

// Flop bets, and turn and river bets after the flop check and bet: the strategies seldom
// reach the turn after OOP checks and calls.
const std::vector<std::string>& CheckBetLines() {
  static const std::vector<std::string> lines = {
      "0 0 0 0 0 0",         "0 0 0 0 0 50 50",          "0 0 0 0 50 50",
      "0 50 50 50 50 50 50", "0 50 50 50 50 50 100 100", "0 50 50 50 50 100 100",
      "50 50 50 50 50 50",   "50 50 50 50 100 100"};
  return lines;
}

// Solving the turns over rebuilt rivers trains every river node below them. Below a turn split
// the strategies seldom reach, the reach once stayed too small to move the rebuilt rivers'
// empty 16-bit rows (or was none at all), and they kept the default strategy: 0.008 to 2.248.
TEST_F(SplitSolvingTest, TurnSolveOverRebuiltRiversTrainsSeldomReachedRivers) {
  for (int32_t averageMode : {0, 3}) {
    SCOPED_TRACE("averages " + std::to_string(averageMode));
    GameTree& tree = BuildTree("Ks 9s 6s", CheckBetLines(), averageMode);
    Iterate(tree, 100);
    Results before = CurrentResults();
    RunCommand(CmdForget, "forget rivers");
    RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
    RunCommand(CmdSolveAllSplits, "solve_all_splits turns");
    EXPECT_EQ(tree.forgottenStreet, -1);
    EXPECT_LE(CurrentResults().exploitability, 1.5 * before.exploitability + 0.002 * tree.pot);
  }
}

TEST_F(SplitSolvingTest, VerboseRunsNameEachResolveIteration) {
  for (const char* street : {"rivers", "turns"}) {
    GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
    Iterate(tree, 3);
    int verbosity = gVerbosity;
    gVerbosity = 1;
    testing::internal::CaptureStdout();
    RunCommand(CmdSolveAllSplits, std::string("solve_all_splits ") + street);
    std::string printed = testing::internal::GetCapturedStdout();
    gVerbosity = verbosity;
    std::string name = street[0] == 'r' ? "river" : "turn";
    std::string expected;
    for (int r = 1; r <= 3; ++r) expected += "[resolve " + name + " iteration " + std::to_string(r) + "/3]\n";
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(tree.iteration, 3);
  }
}

TEST_F(SplitSolvingTest, CollectFindsOneSubgamePerSplitAndDealtCards) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  int turnSplits = 0;
  int riverSplits = 0;
  for (const ActionNode& node : tree.nodes) {
    if (!node.IsDecision() || node.splitRecords.empty()) continue;
    (node.street == 2 ? turnSplits : riverSplits)++;
  }
  ASSERT_EQ(turnSplits, 2);  // after the flop check-down and after the flop bet-call
  const size_t turnCards = tree.boardRoot->turnNodes.size();
  SplitSubgameList turns = CollectRootSubgames(tree, 2);
  SplitSubgameList rivers = CollectRootSubgames(tree, 3);
  EXPECT_EQ(turns.size(), 2u);
  EXPECT_EQ(rivers.size(), riverSplits * turnCards);
  for (const auto& subgame : turns) {
    EXPECT_EQ(subgame->turn, -1);
    EXPECT_EQ(subgame->reach.count, tree.boardRoot->HandCount());
  }
  // Reach under uniform strategies: OOP halves its reach at each choice between a bet and a
  // check (at most one before a river split after the flop bet, two on the other lines); IP
  // checks through the check-down line without a choice.
  float rootWeight = 0;
  for (float w : tree.rangeWeights[0]) rootWeight = std::max(rootWeight, w);
  float maxOwn = 0;
  float maxReach = 0;
  for (const auto& subgame : rivers) {
    ASSERT_EQ(subgame->reach.count, tree.boardRoot->turnNodes[subgame->turn].HandCount());
    for (int32_t i = 0; i < subgame->ownReach.count; ++i)
      maxOwn = std::max(maxOwn, subgame->ownReach.data[i]);
    for (int32_t i = 0; i < subgame->reach.count; ++i) maxReach = std::max(maxReach, subgame->reach.data[i]);
  }
  EXPECT_FLOAT_EQ(maxOwn, rootWeight * 0.5f);
  EXPECT_FLOAT_EQ(maxReach, rootWeight);
}

TEST_F(SplitSolvingTest, StreetWordIsComparedExactlyAndChecksComeInOrder) {
  const char* noTree = "ERROR: solve_all_splits missing/incorrect tree\n";
  EXPECT_EQ(ErrorOf(CmdSolveAllSplits, tree_test::Split("solve_all_splits rivers")), noTree);
  EXPECT_EQ(ErrorOf(CmdSolveAllSplits, tree_test::Split("solve_all_splits river")), noTree);
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  for (const char* word : {"river", "Rivers", "TURNS", "flop"}) {
    EXPECT_EQ(ErrorOf(CmdSolveAllSplits, {"solve_all_splits", word}),
              "ERROR: solve_all_splits incorrect or missing argument\n");
  }
  // A forgotten street that was not rebuilt has nothing to solve into.
  Iterate(tree, 20);
  RunCommand(CmdForget, "forget rivers");
  EXPECT_EQ(ErrorOf(CmdSolveAllSplits, tree_test::Split("solve_all_splits rivers")),
            "ERROR: solve_all_splits incomplete tree\n");
  EXPECT_EQ(ErrorOf(CmdSolveAllSplits, tree_test::Split("solve_all_splits turns")),
            "ERROR: solve_all_splits incomplete tree\n");
  EXPECT_EQ(tree.forgottenStreet, 3);
}

TEST_F(SplitSolvingTest, NothingToSolveLeavesTheTreeAsItWas) {
  // No iteration yet: no split has gathered reach, so nothing is solved and a forgotten
  // street stays forgotten.
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  RunCommand(CmdSolveAllSplits, "solve_all_splits turns");
  EXPECT_EQ(tree.iteration, 0);
  EXPECT_EQ(tree.forgottenStreet, -1);
  for (const ActionNode& node : tree.nodes) {
    for (const SplitRecord& record : node.splitRecords) EXPECT_EQ(record.arrays[0].data, nullptr);
  }
}

TEST_F(SplitSolvingTest, SolvingRiversWhileTurnsAreForgottenKeepsTheTurnsForgotten) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 30);
  RunCommand(CmdForget, "forget turns");
  RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
  RunCommand(CmdSolveAllSplits, "solve_all_splits rivers");
  EXPECT_EQ(tree.forgottenStreet, 2);
  RunCommand(CmdSolveAllSplits, "solve_all_splits turns");
  EXPECT_EQ(tree.forgottenStreet, -1);
  EXPECT_EQ(tree.iteration, 30);
}

// A turn split solve that runs out of memory partway leaves no task queued: the passes after
// it (results, another solve) walk an empty queue.
TEST_F(SplitSolvingTest, OutOfMemoryDuringASplitSolveLeavesNoTaskQueued) {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines());
  Iterate(tree, 30);
  Results before = CurrentResults();
  RunCommand(CmdForget, "forget turns");
  RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
  for (int64_t n : {40, 400, 4000}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(RunsOutOfMemoryAt(CmdSolveAllSplits, "solve_all_splits turns", n))
        << "the failure never came";
    EXPECT_EQ(tree.iteration, 30);
    CurrentResults();
  }
  RunCommand(CmdSolveAllSplits, "solve_all_splits turns");
  EXPECT_EQ(tree.forgottenStreet, -1);
  ExpectCloseToFullSolve(before, CurrentResults(), tree.pot);
}

// What a failed command must leave of the split records: each record's state and reach sums,
// and the forgotten street.
struct SplitState {
  int32_t forgottenStreet = -1;
  std::vector<std::tuple<uint8_t, double, double, std::vector<float>, std::vector<float>>> records;
  bool operator==(const SplitState&) const = default;
};

SplitState SplitStateOf(GameTree& tree) {
  SplitState state{tree.forgottenStreet, {}};
  for (ActionNode& node : tree.nodes) {
    for (SplitRecord& record : node.splitRecords) {
      state.records.emplace_back(record.splitState, record.keptReach[0], record.keptReach[1],
                                 ValuesOf(record.arrays[0]), ValuesOf(record.arrays[1]));
    }
  }
  return state;
}

// OOP always checks at the locked root: the records of the flop bet's line never gather
// reach, so after forget they stay frozen through the split solve and the end of the
// forgotten streets collects them. Rivers forgotten and rebuilt; one thread, so that every
// run allocates alike.
GameTree& RiversForgottenUnderALockedRoot() {
  GameTree& tree = BuildTree("Qs Td 6c", split_test::FixtureLines(), /*averageMode=*/0, /*threads=*/1);
  std::string checks = "set_strategy r:0 0";
  for (int i = 0; i < 1326; ++i) checks += " 1";
  RunCommand(CmdSetStrategy, checks);
  RunCommand(CmdLockNode, "lock_node r:0");
  Iterate(tree, 10);
  RunCommand(CmdForget, "forget rivers");
  RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
  return tree;
}

// A solve_all_splits whose last allocations fail (those of the end of the forgotten streets)
// leaves every split record and the forgotten street as they were: a solved record thawed
// before them let later re-solves take its gathered sums as fixed.
TEST_F(SplitSolvingTest, SolveAllSplitsThatRunsOutOfMemoryAtItsEndLeavesTheRecordsAsTheyWere) {
  constexpr int64_t kMany = int64_t{1} << 40;
  // The command's allocations, counted on its second run: the first in the process makes a
  // few buffers once.
  int64_t total = 0;
  for (int run = 0; run < 2; ++run) {
    GameTree& tree = RiversForgottenUnderALockedRoot();
    FailAllocationAfterForTests(kMany);
    RunCommand(CmdSolveAllSplits, "solve_all_splits rivers");
    total = kMany - FailAllocationAfterForTests(-1);
    ASSERT_EQ(tree.forgottenStreet, -1);
  }
  int failures = 0;
  for (int64_t n : {total - 1, total - 2, total / 2}) {
    SCOPED_TRACE(n);
    GameTree& tree = RiversForgottenUnderALockedRoot();
    const SplitState before = SplitStateOf(tree);
    bool frozen = false;
    for (const auto& record : before.records) frozen = frozen || std::get<0>(record) != 0;
    ASSERT_TRUE(frozen);
    if (!RunsOutOfMemoryAt(CmdSolveAllSplits, "solve_all_splits rivers", n)) continue;
    ++failures;
    EXPECT_TRUE(SplitStateOf(tree) == before);
    // The command goes through afterwards and ends the forgotten streets.
    RunCommand(CmdSolveAllSplits, "solve_all_splits rivers");
    EXPECT_EQ(tree.forgottenStreet, -1);
  }
  EXPECT_EQ(failures, 3);
}

}  // namespace
