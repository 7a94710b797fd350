// Handlers of the solver commands: start, stop and wait for the solver thread.
#include <chrono>
#include <thread>

#include "model/game_tree.h"
#include "model/node_paths.h"
#include "shell/command_handlers.h"
#include "shell/options.h"
#include "shell/output.h"
#include "solver/engine_services.h"
#include "solver/progress.h"
#include "solver/solver_thread.h"

void CmdGo(const Tokens& tokens) {
  CheckTreePresent();
  if (IsSolverRunning()) ThrowCommandError("Can't do that when solver is running");
  if (!IsTreeComplete()) ThrowCommandError("incomplete tree");
  gReportedCount = 0;
  int64_t limit = 0;
  bool steps = false;
  // A bare "go" keeps limit 0, which StartSolver takes as no time limit; "go 30 seconds" or "go
  // 500 steps" gives limit 30 or 500, with the unit read from tokens[2].
  if (tokens.size() != 1) {
    if (tokens.size() < 3 || (tokens[2] != "seconds" && tokens[2] != "steps")) ThrowArgumentError(tokens);
    steps = tokens[2] == "steps";
    limit = ParseInt(tokens[1]);
  }
  // The checks above leave a failed storage allocation or thread creation as the ways StartSolver
  // can return false here.
  if (!StartSolver(limit, steps)) ThrowCommandError("out of memory");
  if (gVerbosity > 0) OutputPrintf("[go %d threads]\n", GetThreadCount());
  ReplyOk(tokens);
}

void CmdStop(const Tokens& tokens) {
  RequestSolverStop();
  ReplyOk(tokens);
}

void CmdTakeABreak(const Tokens& tokens) {
  // The stop is only requested: the sleep does not wait for the thread to end, and the reply comes
  // after the sleep.
  RequestSolverStop();
  int seconds = ParseInt(tokens[1]);
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ReplyOk(tokens);
}

// Sends no reply; it blocks until no solver thread exists.
void CmdWaitForSolver(const Tokens&) { WaitForSolver(); }
