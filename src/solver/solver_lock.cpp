#include "solver/solver_lock.h"

SolverMutex gSolverMutex;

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
