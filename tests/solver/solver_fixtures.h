// Small solved trees for the solver tests: ranges by hand class, a build with storages, a
// number of iterations run straight on the command thread, and the results of the tree.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "model/tree_building.h"
#include "model/tree_test_support.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/traversal.h"
#include "storage/storage_factory.h"

namespace solver_test {

inline int RankIndex(char c) { return static_cast<int>(std::strchr(kRankChars, c) - kRankChars); }

// Every combo of the given rank pairs ("AA", "KQ", "76") at weight 1, all suits: a range that
// suit isomorphism accepts on any board.
inline void SetClassRange(int player, std::initializer_list<const char*> classes) {
  gRange[player].assign(kComboCount, 0.0);
  for (const char* cls : classes) {
    int r1 = RankIndex(cls[0]);
    int r2 = RankIndex(cls[1]);
    for (Card a = 0; a < kCardCount; ++a) {
      for (Card b = a + 1; b < kCardCount; ++b) {
        bool match = (RankOf(a) == r1 && RankOf(b) == r2) || (RankOf(a) == r2 && RankOf(b) == r1);
        if (match) gRange[player][ComboIndexOf(a, b)] = 1.0;
      }
    }
  }
}

// The current tree built from the board and lines with uncompressed storages, allocated.
// Two threads: the parallel paths run, and a loaded machine does not stall the team.
// `averageMode` 3 keeps 16-bit river averages (flop-rooted trees only).
inline GameTree& BuildTree(const std::string& board, const std::vector<std::string>& lines,
                           int32_t averageMode = 0) {
  SetThreadCount(2);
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

inline void Iterate(GameTree& tree, int iterations) {
  omp_set_num_threads(GetThreadCount());

  for (int i = 0; i < iterations; ++i) RunIteration(&tree);
}

// Results as calc_results prints them (half the pot added to EVs and MES).
struct Results {
  double ev[2] = {0, 0};
  double mes[2] = {0, 0};
  double exploitability = 0;
  int32_t iteration = 0;
};

inline Results CurrentResults() {
  ProgressRecord record;
  ComputeResults(record);
  double h = HalfPot(gGameTree);
  Results r;
  r.ev[0] = record.evOop + h;
  r.ev[1] = record.evIp + h;
  r.mes[0] = record.mesOop + h;
  r.mes[1] = record.mesIp + h;
  r.exploitability = record.exploitability;
  r.iteration = record.iteration;
  return r;
}

// The ranges and lines of the fixtures: a flop bet, turn and river bets, check-downs.
// A deck from the six up keeps the trees small.
inline void SetFixtureRanges() {
  gLowCard = 4;
  SetClassRange(0, {"AA", "KK", "AK", "KQ", "98", "76"});
  SetClassRange(1, {"QQ", "JJ", "AQ", "KJ", "T9", "87"});
}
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

// A fresh model with the fixture ranges and the solver's default averaging delay; the
// re-solve targets back at 0 afterwards.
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
};

}  // namespace solver_test
