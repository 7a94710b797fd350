/*
 * Prints the results of a solve and keeps a tree's results cache current. ComputeResults allocates
 * every storage, marks the cache stale and re-evaluates it through ComputeExploitability, then
 * copies the cached EVs, MES figures and exploitability into a ProgressRecord. PrintResults adds
 * half the pot to each EV and MES figure before printing. ReportProgress prints the newest record
 * only when it is past gReportedCount. The cache is current while its resultsStamp equals the
 * tree's iteration counter.
 */
#include "solver/progress.h"

#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>

#include "model/game_tree.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/variables.h"
#include "solver/solver_thread.h"
#include "solver/traversal.h"
#include "storage/storage_interface.h"

// ReportProgress compares the copied record count against this, so each newest record is printed
// once.
int32_t gReportedCount = 0;

namespace {
std::string FormatFixed(double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}
}  // namespace

double HalfPot(const GameTree* tree) { return 0.5 * (tree != nullptr ? tree->pot : CurrentPot()); }

void PrintResults(const ProgressRecord& r, bool solverForm) {
  // Example: with a pot of 100 and evOop of 10, the printed EV OOP is 60.000.
  double h = HalfPot(gGameTree);
  if (!solverForm) {
    OutputPrintf("EV OOP: %.3f\nEV IP: %.3f\nOOP's MES: %.3f\nIP's MES: %.3f\nExploitable for: %.3f\nEND\n",
                 r.evOop + h, r.evIp + h, r.mesOop + h, r.mesIp + h, r.exploitability);
    return;
  }
  if (gShellOptions.compactmsg) {
    LockedPrintf(
        "SOLVER: running time: %.3f EV OOP: %.3f EV IP: %.3f OOP's MES: %.3f IP's MES: %.3f Exploitable for: "
        "%.3f\n",
        r.runningTime, r.evOop + h, r.evIp + h, r.mesOop + h, r.mesIp + h, r.exploitability);
  } else {
    LockedPrintf(
        "SOLVER:\nrunning time: %.3f\nEV OOP: %.3f\nEV IP: %.3f\nOOP's MES: %.3f\nIP's MES: "
        "%.3f\nExploitable "
        "for: %.3f\nEND\n",
        r.runningTime, r.evOop + h, r.evIp + h, r.mesOop + h, r.mesIp + h, r.exploitability);
  }
  SetVariable("running_time", FormatFixed(r.runningTime));
  if (gVerbosity > 0) {
    struct rusage usage {};
    // A failed getrusage reports 0; the division by 1024 truncates to whole megabytes.
    long peakKb = getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
    int peakMb = static_cast<int>(peakKb / 1024);
    double cpu = SolverCpuSeconds();
    SetVariable("cpu_time", FormatFixed(cpu));
    SetVariable("peak_working_set", std::to_string(peakMb));
    LockedPrintf("[%d iterations | cpu time %.1fs | peak working set %d MB]\n", r.iteration, cpu, peakMb);
  }
}

void ReportProgress() {
  int count = 0;
  std::unique_ptr<ProgressRecord[]> copy(CopyProgressRecords(&count));
  // A null copy or no new record prints nothing and leaves gReportedCount as it was.
  if (copy == nullptr || count <= gReportedCount) return;
  gReportedCount = count;
  PrintResults(copy[count - 1], /*solverForm=*/true);
  std::fflush(stdout);
  std::this_thread::yield();
}

bool AllocateAllStorages(GameTree& tree) {
  if (tree.storage.storagesReady) return true;
  for (ActionNode& node : tree.nodes) {
    // A node's allocated flag is set only after both of its storages succeed, so after a failure a
    // later call visits that node again.
    if (node.regretStorage == nullptr || node.allocated) continue;
    if (!node.regretStorage->Allocate()) return false;
    if (node.averageStorage != nullptr && !node.averageStorage->Allocate()) return false;
    node.allocated = 1;
  }
  // Set only once every node has passed, so later calls return at once.
  tree.storage.storagesReady = 1;
  return true;
}

void RefreshResults(GameTree& tree) {
  // A stamp equal to the iteration counter means the cached values are current, so nothing is
  // re-evaluated.
  if (tree.caches.resultsStamp == tree.iteration) return;
  ExploitabilityResult result =
      ComputeExploitability(&tree, tree.caches.cachedEvs[0], tree.caches.cachedEvs[1]);
  tree.caches.resultsStamp = result.iteration;
  tree.caches.cachedResults[0] = result.exploitability;
  tree.caches.cachedResults[1] = result.meanEv;
}

void MarkResultsStale(GameTree& tree) {
  // An incomplete tree keeps its stamp, and with it the cache that could not be rebuilt.
  if (!tree.HasFlag(kIncompleteTreeFlag)) tree.caches.resultsStamp = -1;
}

bool RefreshResultsCache(GameTree& tree) {
  // Unallocated storages cannot be evaluated: the caller reports it.
  if (!AllocateAllStorages(tree)) return false;
  // Marking stale first forces a complete tree to be evaluated afresh even when its stamp already
  // matches.
  MarkResultsStale(tree);
  RefreshResults(tree);
  return true;
}

bool ComputeResults(ProgressRecord& out) {
  GameTree& tree = *gGameTree;
  if (!RefreshResultsCache(tree)) return false;
  out.iteration = tree.caches.resultsStamp;
  out.runningTime = 0;
  // Index 1 of each player's cached pair holds the EV and index 0 the MES.
  out.evOop = tree.caches.cachedEvs[0][1];
  out.evIp = tree.caches.cachedEvs[1][1];
  out.mesOop = tree.caches.cachedEvs[0][0];
  out.mesIp = tree.caches.cachedEvs[1][0];
  out.exploitability = tree.caches.cachedResults[0];
  return true;
}
