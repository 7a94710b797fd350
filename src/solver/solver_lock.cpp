#include "solver/solver_lock.h"

// Never destroyed, like the solver thread's other synchronisation objects.
SolverMutex& gSolverMutex = *new SolverMutex;

void SolverMutex::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void SolverMutex::unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}
