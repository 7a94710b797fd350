// The solver lock: one walk over the tree's storages at a time (traversal passes, split
// solving, re-solves and the queries that walk storages).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A ticket lock: waiters are served in arrival order, so a command waiting between two
// passes gets the lock before the solver thread's next pass. Lock order: the solver lock
// first, then a turn-card lock, then the merge lock.
class SolverMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;  // guarded by mutex_
  uint64_t serving_ = 0;     // guarded by mutex_
};

extern SolverMutex& gSolverMutex;

using SolverLockGuard = std::lock_guard<SolverMutex>;
