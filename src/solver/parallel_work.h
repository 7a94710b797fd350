// The guard around each piece of work of an OpenMP loop.
#pragma once

#include <atomic>
#include <exception>
#include <new>

#include "shell/output.h"

// What the pieces of one OpenMP loop report to the thread that encountered it: once a piece
// has run out of memory the rest are skipped, and Rethrow ends the whole loop the same way
// after the region.
class ParallelFailure {
 public:
  bool Failed() const { return outOfMemory_.load(std::memory_order_relaxed); }
  void SetOutOfMemory() { outOfMemory_.store(true, std::memory_order_relaxed); }
  // On the encountering thread, after the region: throws std::bad_alloc when a piece failed.
  void Rethrow() const {
    if (Failed()) throw std::bad_alloc();
  }

 private:
  std::atomic<bool> outOfMemory_{false};
};

// Runs one piece of work of an OpenMP loop. Nothing may leave the region (that would end the
// process without a word): an allocation failure is recorded in `failure`, anything else is
// fatal with its message.
template <typename Work>
void RunParallelWork(ParallelFailure& failure, Work&& work) {
  if (failure.Failed()) return;
  try {
    work();
  } catch (const std::bad_alloc&) {
    failure.SetOutOfMemory();
  } catch (const std::exception& e) {
    Fatal(e.what());
  }
}
