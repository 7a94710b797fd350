// The one solver thread: start, stop rules, waiting and the progress records of a solve.
#pragma once

#include <cstdint>
#include <string>

struct ProgressRecord;

// Starts a solve of the current tree; false when a solver runs, the tree is incomplete, a
// storage cannot be allocated or the thread cannot be created. limit counts seconds, or
// iterations in steps mode; 0 or less sets no time limit.
bool StartSolver(int64_t limit, bool stepsMode);
// Returns once no solver thread exists.
void WaitForSolver();
// Sets the stop request if and only if a solver thread exists.
void RequestSolverStop();
bool IsTreeComplete();
// A copy of the progress records of the current solve (caller frees with delete[]); null
// without a solver thread or records.
ProgressRecord* CopyProgressRecords(int* count);
// Process user CPU seconds used since the solver thread started, as of its last report.
double SolverCpuSeconds();
// Forgets the progress records of the last solve (a reconfigured tree starts afresh).
void ClearProgressRecords();

// Reports the elapsed time of a labelled operation at verbosity > 0.
class ScopedTimer {
 public:
  explicit ScopedTimer(const char* label);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  std::string label_;
  int64_t startNanos_ = 0;
};
