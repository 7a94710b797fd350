#include "solver/solver_thread.h"

#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "model/game_tree.h"
#include "model/node_paths.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/thread_teams.h"
#include "solver/engine_services.h"
#include "solver/forget_streets.h"
#include "solver/progress.h"
#include "solver/solver_lock.h"
#include "solver/traversal.h"

namespace {
// True from before the thread starts until its run ends, just before its stopped line.
// Written under gSolverEndedMutex; read anywhere.
std::atomic<bool> gSolverRunning{false};
// The stop request; set only while a solver runs (under gSolverEndedMutex), cleared by the
// thread at its end under the same mutex.
std::atomic<bool> gStopRequested{false};
// The synchronisation objects and records shared with the solver thread are never destroyed:
// a process that ends through exit() while the solver thread runs (the OpenMP runtime's own
// fatal errors do) must not block destroying a condition variable that a waiter holds.
std::mutex& gSolverEndedMutex = *new std::mutex;
std::condition_variable& gSolverEnded = *new std::condition_variable;

int64_t gSolveLimit = 0;  // written by StartSolver before the thread exists
bool gStepsMode = false;

// Guards gProgressRecords.
std::mutex& gProgressMutex = *new std::mutex;
std::vector<ProgressRecord>& gProgressRecords = *new std::vector<ProgressRecord>;
std::atomic<double> gCpuSeconds{0};

using Clock = std::chrono::steady_clock;

double ProcessUserSeconds() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

int64_t MillisSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

void SolverThreadMain() {
  PrintSolverMessage("SOLVER: started\n");
  GameTree* tree = gGameTree;
  const int64_t t0 = tree->iteration;
  const double cpuStart = ProcessUserSeconds();
  const Clock::time_point start = Clock::now();
  gCpuSeconds = 0;
  int64_t gapMillis = 0;
  Clock::time_point lastReport = start;
  const char* reason = "requested";

  // Memory that cannot be had ends the solve, not the process: the interrupted iteration is
  // not counted (its passes may have changed some rows) and the tree stays usable.
  // The team is sized once per solve and again when the thread setting changes: a team that
  // came up short would otherwise repeat its thread trial on every iteration.
  std::optional<int> teamSetting;
  try {
    if (!gStopRequested) {
      while (tree->iteration < gIterationCap) {
        if (teamSetting != SolverTeamSize()) {
          teamSetting = SolverTeamSize();
          omp_set_num_threads(UsableTeamSize(*teamSetting));
        }
        RunIteration(tree);
        int64_t t = tree->iteration;
        if (gUiNotifications) LockedPrintf("#iterations %d\n", static_cast<int>(t));
        int64_t f = gSolverSettings.info_frequency;
        Clock::time_point now = Clock::now();
        if (t % f == 0 && MillisSince(lastReport, now) >= gapMillis) {
          gapMillis = t < 4 * f ? 250 : 500;
          lastReport = now;
          ProgressRecord record;
          double pair0[2];
          double pair1[2];
          ExploitabilityResult result = ComputeExploitability(tree, pair0, pair1);
          record.iteration = static_cast<int32_t>(t);
          record.runningTime = static_cast<double>(MillisSince(start, now)) / 1000.0;
          record.evOop = pair0[1];
          record.evIp = pair1[1];
          record.mesOop = pair0[0];
          record.mesIp = pair1[0];
          record.exploitability = result.exploitability;
          {
            std::lock_guard<std::mutex> guard(gProgressMutex);
            gProgressRecords.push_back(record);
          }
          gCpuSeconds = ProcessUserSeconds() - cpuStart;
          ReportProgress();
          if (gSolverSettings.accuracy >= result.exploitability) {
            reason = "required accuracy reached";
            break;
          }
        }
        if (gStepsMode) {
          if (t >= t0 + gSolveLimit) {
            reason = "required number of steps done";
            break;
          }
        } else if (gSolveLimit > 0 &&
                   std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() >=
                       gSolveLimit) {
          reason = "timeout reached";
          break;
        }
        if (gStopRequested) break;
      }
    }
  } catch (const std::bad_alloc&) {
    PrintSolverMessage("ERROR: go out of memory\n");
    reason = "requested";
  }

  // The end of the run, the stopped line and the wake-up happen together under the mutex, so
  // a waiter that wakes has seen the line and a later go starts without a stale request. The
  // run ends before the line is printed: a go sent on seeing the line is never refused.
  std::lock_guard<std::mutex> guard(gSolverEndedMutex);
  gStopRequested = false;
  gSolverRunning = false;
  // Formatted without the heap: the solve may have ended for want of memory.
  char line[96];
  snprintf(line, sizeof line, "SOLVER: stopped (%s)\n", reason);
  PrintSolverMessage(line);
  gSolverEnded.notify_all();
}
}  // namespace

bool IsSolverRunning() { return gSolverRunning; }

bool IsTreeComplete() { return !gGameTree->HasFlag(kIncompleteTreeFlag); }

double SolverCpuSeconds() { return gCpuSeconds; }

void ClearProgressRecords() {
  std::lock_guard<std::mutex> guard(gProgressMutex);
  gProgressRecords.clear();
}

bool StartSolver(int64_t limit, bool stepsMode) {
  if (gSolverRunning || gGameTree == nullptr || gGameTree->HasFlag(kIncompleteTreeFlag)) return false;
  GameTree& tree = *gGameTree;
  gSolveLimit = limit;
  gStepsMode = stepsMode;
  ClearProgressRecords();
  if (!AllocateAllStorages(tree)) return false;
  if (tree.iteration <= 0) {
    int delay = 60;
    if (gSolverSettings.accuracy > 0 && tree.kindCounts[kDecisionNode] >= 1000) {
      if (gSolverSettings.accuracy_fraction <= 0.0015001) {
        delay = 360;
      } else if (gSolverSettings.accuracy_fraction <= 0.0025001) {
        delay = 260;
      }
    }
    gSolverSettings.averaging_delay = delay;
    if (gVerbosity > 0) OutputPrintf("[avg delay %d]\n", delay);
  }
  SplitThaws thaws;
  if (tree.forgottenStreet >= 0) thaws = PrepareEndOfForgottenStreets(tree);
  // The thread is made under the solver lock, which its first pass waits for: the forgotten
  // streets end only once it exists, so a go that cannot make it changes nothing.
  SolverLockGuard solverLock(gSolverMutex);
  {
    std::lock_guard<std::mutex> guard(gSolverEndedMutex);
    gSolverRunning = true;
    try {
      std::thread(SolverThreadMain).detach();
    } catch (const std::system_error&) {
      gSolverRunning = false;
      return false;
    } catch (...) {
      gSolverRunning = false;
      throw;
    }
  }
  // A rebuilt street is solved by the iterations from here on, not by re-solves from the split
  // records, which would otherwise overwrite what the solver finds with their older reach.
  if (tree.forgottenStreet >= 0) EndForgottenStreets(tree, thaws);
  return true;
}

void WaitForSolver() {
  std::unique_lock<std::mutex> guard(gSolverEndedMutex);
  gSolverEnded.wait(guard, [] { return !gSolverRunning; });
}

void RequestSolverStop() {
  std::lock_guard<std::mutex> guard(gSolverEndedMutex);
  if (gSolverRunning) gStopRequested = true;
}

ProgressRecord* CopyProgressRecords(int* count) {
  *count = 0;
  if (!gSolverRunning) return nullptr;
  std::lock_guard<std::mutex> guard(gProgressMutex);
  if (gProgressRecords.empty()) return nullptr;
  auto* copy = new (std::nothrow) ProgressRecord[gProgressRecords.size()];
  if (copy == nullptr) return nullptr;
  std::copy(gProgressRecords.begin(), gProgressRecords.end(), copy);
  *count = static_cast<int>(gProgressRecords.size());
  return copy;
}

ScopedTimer::ScopedTimer(const char* label) {
  if (gVerbosity > 0) {
    label_ = label;
    startNanos_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  }
}

ScopedTimer::~ScopedTimer() {
  if (gVerbosity <= 0 || label_.empty()) return;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  OutputPrintf("[%s: %gms]\n", label_.c_str(), static_cast<double>((now - startNanos_) / 1000000));
}

// Commands.
