/*
 * Restores the process to its start-up state before each test. ResetModelState stops the solver
 * and clears the tree, build rules, ranges, board and trie. ResetProcessState runs that first,
 * then resets settings, shell state and test hooks. A listener appended during static
 * initialization calls ResetProcessState at every test start.
 */
#include "support/process_state.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>

#include "model/cards.h"
#include "model/game_tree.h"
#include "model/hand_array.h"
#include "model/hand_evaluator.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/compression.h"
#include "shell/interpreter.h"
#include "shell/memory_probe.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "shell/thread_teams.h"
#include "shell/variables.h"
#include "solver/engine_services.h"
#include "solver/progress.h"
#include "solver/solver_thread.h"
#include "storage/short_river_storage.h"

void ResetModelState() {
  // The stop request comes first and the wait second, so a running solve has ended before FreeTree
  // releases the tree.
  RequestSolverStop();
  WaitForSolver();
  FreeTree();
  ResetSolverState();

  // The rules a tree is built under.
  gMustUseHoleCards = 0;
  gLowCard = 0;
  gPot[0] = 0.0;
  gPot[1] = 0.0;
  gPot[2] = 100.0;
  gIsomorphismSettings[0] = 0;
  gIsomorphismSettings[1] = 1;
  gIsomorphismSettings[2] = 0;
  gIsomorphismSettings[3] = 0;

  // No ranges, board or lines, as before the first command.
  BuildComboOrderTables();
  for (int p = 0; p < 2; ++p) {
    gRange[p].clear();
    gBuiltRange[p].clear();
  }
  gFlopMask = gTurnMask = gRiverMask = 0;
  gBuiltFlopMask = gBuiltTurnMask = gBuiltRiverMask = 0;
  ClearLines();
  gTreeInfoLines.clear();
  gEffectiveStack = 0;
  gFileResultsFlag = 0;
  gCompletedIterations = 0;
  gReportedCount = 0;
}

void ResetProcessState() {
  ResetModelState();

  // Settings: every field back to its initial value, then the thread count as start-up sets it.
  std::destroy_at(&gSolverSettings);
  std::construct_at(&gSolverSettings);
  // Both the program's own thread count and OpenMP's are set to the same maximum.
  SetThreadCount(MaxThreadCount());
  omp_set_num_threads(MaxThreadCount());
  gAvx512Enabled = 0;
  gUiNotifications = 0;
  gAccuracySetting = 0.0;
  gAccuracyIsFraction = 0;
  gCompressionSetting = -1;
  gActualCompression = 0;
  gIterationCap = 9000;
  gAveragingExponent = 1.5;
  gAveragingCap = 262143.0;
  gHandGroupWindow = 0;
  // This is the identity permutation: category c keeps position c.
  uint8_t naturalOrder[kHandCategoryCount];
  for (int c = 0; c < kHandCategoryCount; ++c) naturalOrder[c] = static_cast<uint8_t>(c);
  InstallHandCategoryOrder(naturalOrder);

  // Shell state.
  gShellOptions = ShellOptions{};
  gVerbosity = 0;
  gCurrentCommand.clear();
  gSkipLabel.clear();
  gMemInfoBuffers = 0;
  gMemInfoCached = 0;
  SetOutputPassThrough(false);
  TakeOutput();
  ClearVariables();
  gStartTime = std::chrono::system_clock::now();

  // Test hooks: no allocation fails, trial threads are not limited.
  FailAllocationAfterForTests(-1);
  LimitTrialThreadsForTests(0);
}

namespace {

class FreshProcessState : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { ResetProcessState(); }
};

// Runs during static initialization, before any test starts; gtest's listener list takes ownership
// of the listener.
const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState);
  return true;
}();

}  // namespace
