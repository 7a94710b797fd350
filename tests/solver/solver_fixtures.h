// Small solved trees for the tests of forgetting, split solving and re-solving: fixture
// ranges and lines, a build with chosen storages and a team of two, and results as
// calc_results gives them (from the tree's cache where it applies).
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "model/hand_array.h"
#include "model/tree_building.h"
#include "model/tree_test_support.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/solver_test_support.h"
#include "storage/storage_factory.h"

namespace split_test {

using solver_test::Iterate;
using solver_test::Results;

// A deck from the six up keeps the trees small.
inline void SetFixtureRanges() {
  gLowCard = 4;
  gRange[0] = solver_test::ClassRange({"AA", "KK", "AK", "KQ", "98", "76"});
  gRange[1] = solver_test::ClassRange({"QQ", "JJ", "AQ", "KJ", "T9", "87"});
}

// A flop bet, turn and river bets, check-downs.
inline const std::vector<std::string>& FixtureLines() {
  static const std::vector<std::string> lines = {"0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 0 50 50 50 50",
                                                 "50 50 50 50 50 50"};
  return lines;
}
// Bets on the river only: every hand reaches the river split.
inline const std::vector<std::string>& RiverBetLines() {
  static const std::vector<std::string> lines = {"0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 0 0 0 50 50",
                                                 "0 0 0 0 50 100 100"};
  return lines;
}
inline const std::vector<std::string>& TurnRootedLines() {
  static const std::vector<std::string> lines = {"0 0 0 0", "0 0 0 50 50", "50 50 50 50"};
  return lines;
}

// The current tree from the board and lines with storages of the mode pair (0, averageMode),
// allocated; averageMode 3 keeps 16-bit river averages (flop-rooted trees only). Two threads by
// default: the parallel paths run, and a loaded machine does not stall the team.
inline GameTree& BuildTree(const std::string& board, const std::vector<std::string>& lines,
                           int32_t averageMode = 0, int threads = 2) {
  SetThreadCount(threads);
  omp_set_num_threads(threads);
  tree_test::SetBoard(board);
  tree_test::SetLines(lines);
  BuildGameTree(/*withEstimate=*/false);
  ReconfigureGame(0, averageMode);
  AllocateAllStorages(*gGameTree);
  return *gGameTree;
}

// Runs a handler on the command's tokens; it must succeed.
inline void RunCommand(void (*handler)(const Tokens&), const std::string& line) {
  ASSERT_EQ(ErrorOf(handler, tree_test::Split(line)), "") << line;
}

// Runs a handler on the command's tokens with its buffer allocation number n (from 0) failing:
// whether it ran out of memory, which it must do exactly when the failure came.
inline bool RunsOutOfMemoryAt(void (*handler)(const Tokens&), const std::string& line, int64_t n) {
  FailAllocationAfterForTests(n);
  bool failed = false;
  try {
    handler(tree_test::Split(line));
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  const bool came = FailAllocationAfterForTests(-1) < 0;
  EXPECT_EQ(failed, came) << line;
  return failed;
}

// The figures calc_results prints (half the pot added to EVs and MES).
inline Results CurrentResults() {
  ProgressRecord record;
  EXPECT_TRUE(ComputeResults(record));
  double h = HalfPot(gGameTree);
  return {{record.evOop + h, record.evIp + h}, {record.mesOop + h, record.mesIp + h}, record.exploitability};
}

// A fresh model with the fixture ranges and the solver's default averaging delay; settings
// and re-solve targets back afterwards.
class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_test::ResetModel();
    SetFixtureRanges();
    gSolverSettings.averaging_delay = 60;
  }
  void TearDown() override {
    for (int street = 1; street <= 3; ++street) gSolverSettings.recalc_accuracy[street] = 0.0;
    tree_test::ResetModel();
  }

 private:
  solver_test::SettingsGuard settings_;
};

}  // namespace split_test
