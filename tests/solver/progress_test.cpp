/*
 * Checks how solver progress is reported and computed: PrintResults in its shell form (through the
 * output buffer) and its solver form (to stdout, on one line or several depending on compactmsg),
 * and ComputeResults on complete and incomplete trees. Each test builds its tree through
 * solver_test::Build under a SettingsGuard, then restores the globals it changed and resets the
 * model at its end.
 */
#include "solver/progress.h"

#include <gtest/gtest.h>

#include "shell/options.h"
#include "shell/output.h"
#include "shell/variables.h"
#include "solver/solver_test_support.h"

namespace {

TEST(ProgressTest, BothFormsCarryHalfThePotTheTreeWasBuiltWith) {
  solver_test::SettingsGuard guard;
  solver_test::Build({"Ks Qd 7h 4c 2s",
                      solver_test::RangeOf({{"KhKc", 1}}),
                      solver_test::RangeOf({{"JhJd", 1}}),
                      {"0 0"},
                      100});
  gPot[2] = 40;  // a later set_pot does not move the offset of the built tree
  // Each printed EV and MES is the record's figure plus half the built pot of 100, so -10.5 + 50 =
  // 39.5 and -8 + 50 = 42; the exploitability of 2 is printed unchanged.
  ProgressRecord r{25, 1.5, -10.5, 10.5, -8, 12, 2};
  TakeOutput();
  PrintResults(r, /*solverForm=*/false);
  EXPECT_EQ(
      TakeOutput(),
      "EV OOP: 39.500\nEV IP: 60.500\nOOP's MES: 42.000\nIP's MES: 62.000\nExploitable for: 2.000\nEND\n");

  for (uint8_t compact : {0, 1}) {
    gShellOptions.compactmsg = compact;
    testing::internal::CaptureStdout();
    PrintResults(r, /*solverForm=*/true);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text,
              compact
                  ? "SOLVER: running time: 1.500 EV OOP: 39.500 EV IP: 60.500 OOP's MES: 42.000 IP's "
                    "MES: 62.000 Exploitable for: 2.000\n"
                  : "SOLVER:\nrunning time: 1.500\nEV OOP: 39.500\nEV IP: 60.500\nOOP's MES: 42.000\nIP's "
                    "MES: 62.000\nExploitable for: 2.000\nEND\n");
    // The solver form also stores the running time as a shell variable, printed with six decimals.
    EXPECT_EQ(FindVariable("running_time").value_or(""), "1.500000");
  }
  gShellOptions.compactmsg = 0;
  gPot[2] = 100;
  tree_test::ResetModel();
}

TEST(ProgressTest, CompleteTreesAreEvaluatedAfreshIncompleteOnesFromTheCache) {
  solver_test::SettingsGuard guard;
  GameTree& tree = solver_test::Build({"Ks Qd 7h 4c 2s",
                                       solver_test::RangeOf({{"KhKc", 1}, {"5d3c", 1}}),
                                       solver_test::RangeOf({{"JhJd", 1}}),
                                       {"0 0", "100"},
                                       100});
  ProgressRecord r;
  ASSERT_TRUE(ComputeResults(r));
  EXPECT_EQ(r.iteration, 0);
  EXPECT_NEAR(r.exploitability, 12.5, 1e-4);
  // An incomplete tree answers from a current cache without walking.
  tree.flags |= kIncompleteTreeFlag;
  tree.caches.cachedResults[0] = 7;
  tree.caches.resultsStamp = tree.iteration;
  ASSERT_TRUE(ComputeResults(r));
  EXPECT_EQ(r.exploitability, 7);
  tree.flags &= ~kIncompleteTreeFlag;
  ASSERT_TRUE(ComputeResults(r));
  EXPECT_NEAR(r.exploitability, 12.5, 1e-4);
  tree_test::ResetModel();
}

}  // namespace
