// Progress records of a solve and the two printed forms of a result.
#pragma once

#include <cstdint>

class GameTree;

struct ProgressRecord {
  int32_t iteration = 0;
  double runningTime = 0;  // seconds, millisecond resolution; 0 outside the solver thread
  double evOop = 0;        // without the half-pot offset, like the MES figures
  double evIp = 0;
  double mesOop = 0;
  double mesIp = 0;
  double exploitability = 0;
};

// Records printed by ReportProgress in the current solve; reset by go. Solver thread and go
// (while no solver runs) only.
extern int32_t gReportedCount;

// solverForm: straight to standard output with the running time (one line under compactmsg),
// setting running_time (and cpu_time, peak_working_set when verbose); else the report form
// into the command's reply. Printed EVs carry half the pot the tree was built with.
void PrintResults(const ProgressRecord& record, bool solverForm);
// Prints the newest record of the solve if it was not printed yet.
void ReportProgress();
// Brings the tree's results cache up to date: evaluated afresh on a complete tree, or on an
// incomplete one whose stamp is not its iteration count (the passes also refresh the values
// at every split record). False when a storage cannot be allocated.
bool RefreshResultsCache(GameTree& tree);
// Fills out from the tree's results cache, evaluating afresh on a complete tree. False (out
// untouched) when a storage cannot be allocated.
bool ComputeResults(ProgressRecord& out);
// Re-evaluates the results cache when its stamp is not the iteration counter.
void RefreshResults(GameTree& tree);
// Makes the next refresh evaluate a complete tree afresh; an incomplete tree keeps its cache,
// which it could not recompute.
void MarkResultsStale(GameTree& tree);
// Allocates every unallocated storage in table order; false at the first failure.
bool AllocateAllStorages(GameTree& tree);
// Half the pot the tree was built with (0.5 x the current pot without a tree).
double HalfPot(const GameTree* tree);
