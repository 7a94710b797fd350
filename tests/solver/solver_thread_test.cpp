#include "solver/solver_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/game_tree.h"
#include "model/hand_array.h"
#include "shell/command_handlers.h"
#include "shell/compression.h"
#include "shell/interpreter.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/thread_teams.h"
#include "solver/engine_services.h"
#include "solver/progress.h"
#include "solver/solver_test_support.h"
#include "support/command_errors.h"

namespace {

using solver_test::Build;
using solver_test::ClassRange;
using solver_test::Iterate;
using solver_test::RangeOf;
using solver_test::SettingsGuard;
using solver_test::Spot;

// The toy game of the solver transcripts, on the one thread their verbose lines name.
GameTree& BuildToy() {
  SetThreadCount(1);
  return Build(
      {"Ks Qd 7h 4c 2s", RangeOf({{"KhKc", 1}, {"5d3c", 1}}), RangeOf({{"JhJd", 1}}), {"0 0", "100"}, 100});
}

// A turn-rooted spot: every pass runs subgame tasks on the team.
GameTree& BuildTurnSpot() {
  return Build(
      {"Ks Qd 7h 4c", ClassRange({"AK", "T9s", "55"}), ClassRange({"KQ", "JT", "A4s"}), {"0 0 0 0"}, 100});
}

void WaitUntilStopped() {
  WaitForSolver();
  EXPECT_FALSE(IsSolverRunning());
}

TEST(SolverThreadTest, GoStopAndWaitInLoops) {
  SettingsGuard guard;
  BuildToy();
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "");
    EXPECT_TRUE(IsSolverRunning());
    EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "ERROR: go Can't do that when solver is running\n");
    ProgressRecord record;
    EXPECT_TRUE(ComputeResults(record));
    EXPECT_NEAR(record.evOop + record.evIp, 0.0, 1e-3);
    CmdStop({"stop"});
    WaitUntilStopped();
  }
  TakeOutput();
  tree_test::ResetModel();
}

TEST(SolverThreadTest, StepsLimitAndCap) {
  SettingsGuard guard;
  GameTree& tree = BuildToy();
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "0", "steps"}), "");
  WaitUntilStopped();
  EXPECT_EQ(tree.iteration, 1);
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "5", "steps", "ignored"}), "");
  WaitUntilStopped();
  EXPECT_EQ(tree.iteration, 6);
  // A tree at its cap starts and stops without iterating.
  tree.iteration = gIterationCap;
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "5", "steps"}), "");
  WaitUntilStopped();
  EXPECT_EQ(tree.iteration, gIterationCap);
  TakeOutput();
  tree_test::ResetModel();
}

TEST(SolverThreadTest, StopWithoutSolverLeavesNoRequest) {
  SettingsGuard guard;
  GameTree& tree = BuildToy();
  CmdStop({"stop"});
  CmdTakeABreak({"take_a_break", "-5"});
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "3", "steps"}), "");
  WaitUntilStopped();
  EXPECT_EQ(tree.iteration, 3);
  TakeOutput();
  tree_test::ResetModel();
}

TEST(SolverThreadTest, RefusalsInOrder) {
  SettingsGuard guard;
  tree_test::ResetModel();
  EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "ERROR: go missing/incorrect tree\n");
  GameTree& tree = BuildToy();
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "5"}), "ERROR: go incorrect or missing argument\n");
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "5", "minutes"}), "ERROR: go incorrect or missing argument\n");
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "x", "steps"}), "ERROR: Invalid value\n");
  tree.flags |= kIncompleteTreeFlag;
  EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "ERROR: go incomplete tree\n");
  tree.flags &= ~kIncompleteTreeFlag;
  EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "");
  // A running solver is reported before an incomplete tree.
  tree.flags |= kIncompleteTreeFlag;
  EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "ERROR: go Can't do that when solver is running\n");
  tree.flags &= ~kIncompleteTreeFlag;
  CmdStop({"stop"});
  WaitUntilStopped();
  TakeOutput();
  tree_test::ResetModel();
}

TEST(SolverThreadTest, CommandsDuringASolve) {
  SettingsGuard guard;
  BuildToy();
  EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "");
  for (int i = 0; i < 50; ++i) {
    SetThreadCount(1);
    SetInfoFrequency(1 + i % 3);
    ProgressRecord record;
    ComputeResults(record);
    EXPECT_GE(record.exploitability, -1e-3);
    int count = 0;
    delete[] CopyProgressRecords(&count);
  }
  EXPECT_EQ(ErrorOf(CmdCalcResults, {"calc_results"}), "");
  CmdTakeABreak({"take_a_break", "0"});
  WaitUntilStopped();
  // The solve ended on the request; the next one starts without it.
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "2", "steps"}), "");
  WaitUntilStopped();
  TakeOutput();
  tree_test::ResetModel();
}

// Standard output into a pipe for the guard's life; failures print after it is restored.
class StdoutPipe {
 public:
  StdoutPipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fflush(stdout);
    saved_ = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    read_ = fds[0];
  }
  ~StdoutPipe() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
    if (read_ >= 0) close(read_);
  }
  // Reads until the text holds `line`; drops the text up to its end. False on a read failure.
  bool ReadPast(const std::string& line) { return ReadThrough(line) != nullptr; }
  // The same, and the dropped text is returned (null on a read failure).
  std::unique_ptr<std::string> ReadThrough(const std::string& line) {
    size_t at;
    while ((at = text_.find(line)) == std::string::npos) {
      char chunk[256];
      ssize_t n = read(read_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      text_.append(chunk, static_cast<size_t>(n));
    }
    auto dropped = std::make_unique<std::string>(text_.substr(0, at + line.size()));
    text_.erase(0, at + line.size());
    return dropped;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
  std::string text_;
};

// A front end that sends go as soon as it reads the stopped line is never refused: the run
// has ended before the line is written. Each go comes the moment the line arrives, while
// the solver thread may still be printing it.
TEST(SolverThreadTest, GoOnTheStoppedLineWhileSolvingEnds) {
  SettingsGuard guard;
  BuildToy();
  std::string failure;
  {
    StdoutPipe out;
    failure = ErrorOf(CmdGo, {"go", "0", "steps"});
    for (int round = 0; round < 2000 && failure.empty(); ++round) {
      if (!out.ReadPast("SOLVER: stopped")) {
        failure = "no stopped line";
      } else if (std::string error = ErrorOf(CmdGo, {"go", "0", "steps"}); !error.empty()) {
        failure = "round " + std::to_string(round) + ": " + error;
      }
    }
    WaitUntilStopped();
  }
  EXPECT_EQ(failure, "");
  TakeOutput();
  tree_test::ResetModel();
}

// The river-strategy switch written while the solver runs takes effect from the next iteration
// or progress report: both evaluation passes of a report go by one value, so its EVs add up to
// the pot. (Read by each pass, a toggle between the two mixed two profiles in one report.)
TEST(SolverThreadTest, RiverStrategySwitchToggledWhileSolvingKeepsEachReportToThePot) {
  SettingsGuard guard;
  const std::vector<double> everything(kComboCount, 1.0);
  GameTree& tree =
      Build({"Ks 9s 6s 8d 7c",
             everything,
             everything,
             {"0 0", "0 50 50", "50 50", "50 100 100", "0 50 100 100", "0 25 25", "25 25", "25 75 75"},
             100});
  gSolverSettings.averaging_delay = 2;
  Iterate(tree, 4);  // river averages in use from here on
  SetInfoFrequency(1);
  constexpr int kRounds = 40;
  int reports = 0;
  std::vector<std::string> failures;
  {
    StdoutPipe out;
    for (int round = 0; round < kRounds; ++round) {
      // Each go reports after its one iteration, whatever the time since the last report.
      ASSERT_EQ(ErrorOf(CmdGo, {"go", "1", "steps"}), "");
      int flips = 0;
      do {
        CmdEnableRiverStrategy({"enable_river_strategy", ++flips % 2 ? "0" : "1"});
      } while (IsSolverRunning());
      TakeOutput();
      std::unique_ptr<std::string> text = out.ReadThrough("SOLVER: stopped");
      ASSERT_NE(text, nullptr);
      double ev[2];
      if (std::sscanf(text->c_str() + std::min(text->find("EV OOP: "), text->size()),
                      "EV OOP: %lf\nEV IP: %lf", &ev[0], &ev[1]) != 2) {
        continue;
      }
      ++reports;
      // Two values printed to three decimals.
      if (std::fabs(ev[0] + ev[1] - 100.0) > 0.0025) {
        failures.push_back("round " + std::to_string(round) + ": " + std::to_string(ev[0]) + " + " +
                           std::to_string(ev[1]));
      }
    }
    WaitUntilStopped();
  }
  CmdEnableRiverStrategy({"enable_river_strategy", "1"});
  TakeOutput();
  EXPECT_EQ(reports, kRounds);
  EXPECT_TRUE(failures.empty()) << failures.size() << " reports off the pot, first " << failures[0];
  tree_test::ResetModel();
}

TEST(SolverThreadTest, AveragingDelayOfTheFirstGoAndVerboseLines) {
  SettingsGuard guard;
  int verbosity = gVerbosity;
  gVerbosity = 1;
  struct Case {
    double accuracyFraction;
    int32_t decisionNodes;
    int delay;
  } cases[] = {{0.001, 1000, 360}, {0.002, 1000, 260}, {0.003, 1000, 60}, {0.001, 999, 60}, {0.0, 5000, 60}};
  for (const Case& c : cases) {
    GameTree& tree = BuildToy();
    SetAccuracy(c.accuracyFraction * 100, c.accuracyFraction);
    tree.kindCounts[kDecisionNode] = c.decisionNodes;
    TakeOutput();
    EXPECT_EQ(ErrorOf(CmdGo, {"go", "1", "steps"}), "");
    WaitUntilStopped();
    EXPECT_EQ(gSolverSettings.averaging_delay, c.delay);
    EXPECT_EQ(TakeOutput(), "[avg delay " + std::to_string(c.delay) + "]\n[go 1 threads]\ngo ok!\n");
    // A tree that has iterated keeps the delay in force.
    gSolverSettings.averaging_delay = 17;
    EXPECT_EQ(ErrorOf(CmdGo, {"go", "1", "steps"}), "");
    WaitUntilStopped();
    EXPECT_EQ(gSolverSettings.averaging_delay, 17);
    EXPECT_EQ(TakeOutput(), "[go 1 threads]\ngo ok!\n");
  }
  SetAccuracy(0, 0);
  gVerbosity = verbosity;
  tree_test::ResetModel();
}

// A solve of 1000 steps whose n-th buffer allocation fails ends with the error line, then the
// stopped line; the next solve counts every step.
void GoOutOfMemoryThenSolve(GameTree& tree, int64_t n) {
  const int32_t before = tree.iteration;
  std::unique_ptr<std::string> text;
  {
    StdoutPipe out;
    FailAllocationAfterForTests(n);
    EXPECT_EQ(ErrorOf(CmdGo, {"go", "1000", "steps"}), "");
    text = out.ReadThrough("SOLVER: stopped");
    WaitUntilStopped();
  }
  ASSERT_LT(FailAllocationAfterForTests(-1), 0) << "the failure never came";
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->find("ERROR: go out of memory\nSOLVER: stopped"), std::string::npos) << *text;
  EXPECT_LT(tree.iteration, before + 1000);
  // The interrupted iteration is not counted.
  const int32_t stopped = tree.iteration;
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "2", "steps"}), "");
  WaitUntilStopped();
  EXPECT_EQ(tree.iteration, stopped + 2);
}

// The results of the tree hold together (EVs sum to zero, exploitability not negative); the
// accuracy setting and the model are reset after.
void ExpectResultsThenReset() {
  ProgressRecord record;
  EXPECT_TRUE(ComputeResults(record));
  EXPECT_NEAR(record.evOop + record.evIp, 0.0, 1e-3);
  EXPECT_GE(record.exploitability, -1e-3);
  SetAccuracy(0, 0);
  TakeOutput();
  tree_test::ResetModel();
}

// Memory that cannot be had ends the solve (its error line, then the stopped line) or the
// command (its error line), never the process, and the tree solves and answers afterwards. The
// failure is injected at the n-th buffer allocation: on the walking thread or inside a subgame
// task of the team.
TEST(SolverThreadTest, OutOfMemoryDuringASolveEndsOnlyTheSolve) {
  SettingsGuard guard;
  GameTree& tree = BuildTurnSpot();
  SetAccuracy(-1, 0);  // the spot solves exactly: no stop on accuracy
  SetThreadCount(4);
  for (int64_t n : {0, 5, 60, 400}) {
    SCOPED_TRACE(n);
    GoOutOfMemoryThenSolve(tree, n);
  }
  TakeOutput();
  for (int64_t n : {0, 30}) {
    FailAllocationAfterForTests(n);
    ExecuteCommandLine(TokenizeLine("calc_results"));
    EXPECT_LT(FailAllocationAfterForTests(-1), 0);
    EXPECT_EQ(TakeOutput(), "ERROR: calc_results out of memory\n");
  }
  ExpectResultsThenReset();
}

// A flop tree whose river rows are coded: a solve that runs out of memory inside a turn task
// (a per-hand buffer, a group's working buffer, at level low also a stream's block) leaves no
// river row group open, so the next solve and the results open them again.
TEST(SolverThreadTest, OutOfMemoryDuringACodedFlopSolveLeavesNoRowGroupOpen) {
  // Level low codes the averages only, in fast streams; level medium the regrets as well.
  for (int32_t level : {1, 2}) {
    SCOPED_TRACE(level);
    SettingsGuard guard;
    tree_test::ResetModel();
    gLowCard = 4;  // a deck from the six up keeps the tree small
    GameTree& tree = solver_test::BuildWithCurrentSettings({"Qs Td 6c",
                                                            ClassRange({"AA", "KK", "AK", "98"}),
                                                            ClassRange({"QQ", "JJ", "AQ", "T9"}),
                                                            {"0 0 0 0 0 0", "0 0 0 0 50 50"},
                                                            100});
    ApplyCompressionLevel(level);
    AllocateAllStorages(tree);
    SetAccuracy(-1, 0);
    SetThreadCount(2);
    // The first allocations of a pass fall inside the turn tasks' river walks.
    for (int64_t n = 0; n < 60; n += 2) {
      SCOPED_TRACE(n);
      GoOutOfMemoryThenSolve(tree, n);
    }
    TakeOutput();
    ExecuteCommandLine(TokenizeLine("calc_results"));
    EXPECT_EQ(TakeOutput().rfind("ERROR", 0), std::string::npos);
    ExpectResultsThenReset();
  }
}

// A team whose threads cannot all be made runs with the threads that could be; the solve and
// its answers are those of any team size.
TEST(SolverThreadTest, TeamCutShortDuringASolve) {
  SettingsGuard guard;
  GameTree& tree = BuildTurnSpot();
  SetAccuracy(-1, 0);  // the spot solves exactly: no stop on accuracy
  LimitTrialThreadsForTests(2);
  std::thread([] {
    // Two of seven more threads made: one is left as room for the runtime's own.
    EXPECT_EQ(UsableTeamSize(8), 2);
    EXPECT_EQ(UsableTeamSize(2), 2);
    EXPECT_EQ(UsableTeamSize(0), 1);
  }).join();
  SetThreadCount(8);
  EXPECT_EQ(ErrorOf(CmdGo, {"go", "3", "steps"}), "");
  WaitUntilStopped();
  LimitTrialThreadsForTests(0);
  SetAccuracy(0, 0);
  EXPECT_EQ(tree.iteration, 3);
  TakeOutput();
  tree_test::ResetModel();
}

}  // namespace
