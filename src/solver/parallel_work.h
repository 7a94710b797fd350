// The guard around each piece of work of an OpenMP loop.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "codecs/codec_interface.h"
#include "shell/output.h"

// What the pieces of one OpenMP loop report to the thread that encountered it: once a piece
// has run out of memory or met rows it cannot decode, the rest are skipped, and Rethrow ends
// the whole loop with the first such failure after the region.
class ParallelFailure {
 public:
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  // Keeps the first failure of the loop; later ones are dropped.
  void Keep(std::exception_ptr failure) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!first_) first_ = std::move(failure);
    failed_.store(true, std::memory_order_relaxed);
  }
  // On the encountering thread, after the region: throws the first failure kept.
  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> failed_{false};
  // Written under mutex_ inside the region, read by the encountering thread after it.
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Runs one piece of work of an OpenMP loop. Nothing may leave the region (that would end the
// process without a word): an allocation failure or damaged rows are kept in `failure`,
// anything else is fatal with its message.
template <typename Work>
void RunParallelWork(ParallelFailure& failure, Work&& work) {
  if (failure.Failed()) return;
  try {
    work();
  } catch (const std::bad_alloc&) {
    failure.Keep(std::current_exception());
  } catch (const CodecError&) {
    failure.Keep(std::current_exception());
  } catch (const std::exception& e) {
    Fatal(e.what());
  }
}
