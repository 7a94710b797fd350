/*
 * Engine services for the shell: a parallel warm-up loop that starts the thread team, the idle
 * check for tree-changing commands, and a state reset.
 */
#include "solver/engine_services.h"

#include <omp.h>

#include <atomic>

#include "model/node_paths.h"
#include "shell/output.h"
#include "shell/thread_teams.h"
#include "solver/chance_nodes.h"
#include "solver/solver_thread.h"

namespace {
int gInitValue = 0;          // stored, read by nothing
long long gWarmupTotal = 0;  // keeps the warm-up loop from being optimised away
}  // namespace

void corvane_init(int value) {
  gInitValue = value;
  long long total = 0;
#pragma omp parallel for num_threads(UsableTeamSize(omp_get_max_threads())) schedule(dynamic, 1) reduction(+ : total)
  for (int i = 0; i < 1000; ++i) total += i;
  gWarmupTotal += total;
}

void CheckTreeIdle() {
  // The missing-tree refusal comes first, so a command without a tree never reaches the
  // running-solver check.
  CheckTreePresent();
  if (IsSolverRunning()) ThrowCommandError("Can't do that when solver is running");
}

void ResetSolverState() {
  ClearProgressRecords();
  ReleaseSubgameTasks();
}
