// Node-EV and line-frequency queries below a forgotten street re-solve the subgame first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "query_test_support.h"

namespace {

using namespace query_test;

std::vector<std::vector<double>> EvLines(const std::string& command) {
  std::vector<std::vector<double>> rows;
  std::vector<std::string> lines = Lines(Command(command));
  for (const std::string& line : lines) {
    // nan texts read as NaN.
    std::vector<double> row;
    std::istringstream in(line);
    std::vector<double> byPosition;
    for (std::string t; in >> t;) byPosition.push_back(t == "nan" ? NAN : std::stod(t));
    EXPECT_EQ(byPosition.size(), static_cast<size_t>(kComboCount));
    row.assign(kComboCount, 0.0);
    for (int p = 0; p < kComboCount && p < static_cast<int>(byPosition.size()); ++p) {
      row[gPositionToComboIndex[p]] = byPosition[p];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(ForgottenQueriesTest, RiverQueriesResolveAndMatchTheSolvedTree) {
  BuildFlopGame(/*isomorphism=*/true);
  Command("set_recalc_accuracy 0.05 0.05 0.05");
  ASSERT_EQ(Command("go 300 steps"), "go ok!\n");
  WaitForSolver();
  TakeOutput();
  const std::string river = "r:0:c:c:Qs:c:c:Js";
  std::vector<std::vector<double>> before = EvLines("calc_ev OOP " + river);
  double globalBefore = std::stod(Command("calc_global_freq " + river + ":b100"));
  ASSERT_EQ(Command("forget rivers"), "forget ok!\n");
  // calc_line_freq answers 1 for every valid path, and still refuses an invalid one.
  EXPECT_EQ(Command("calc_line_freq r:0:c:c:Qs:b50"), "1\n");
  EXPECT_EQ(Command("calc_line_freq r:0:x"), "ERROR: calc_line_freq incorrect path\n");
  std::vector<std::vector<double>> after = EvLines("calc_ev OOP " + river);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  // Per combo the equilibria of a subgame may differ; its value to each player does not.
  double sum[2] = {0, 0};
  double total[2] = {0, 0};
  for (int c = 0; c < kComboCount; ++c) {
    EXPECT_EQ(std::isnan(after[0][c]), std::isnan(before[0][c])) << c;
    if (std::isnan(before[0][c])) continue;
    EXPECT_NEAR(after[1][c], before[1][c], 1e-3 * std::max(1.0, before[1][c])) << c;
    sum[0] += before[0][c] * before[1][c];
    total[0] += before[1][c];
    sum[1] += after[0][c] * after[1][c];
    total[1] += after[1][c];
  }
  ASSERT_GT(total[0], 0.0);
  EXPECT_NEAR(sum[1] / total[1], sum[0] / total[0], 0.5);  // chips of a 100 pot
  // The line's share of all deals, re-solved: both near zero or close.
  double globalAfter = std::stod(Command("calc_global_freq " + river + ":b100"));
  EXPECT_NEAR(globalAfter, globalBefore, 1e-4);
  ResetGame();
}

}  // namespace
