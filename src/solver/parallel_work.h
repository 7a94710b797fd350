// The guard around each piece of work of an OpenMP loop.
#pragma once

#include <exception>
#include <new>

#include "shell/output.h"

// Runs one piece of work of an OpenMP loop. Nothing may leave the region (that would end the
// process without a word): an allocation failure prints "out of memory" and aborts, anything
// else is fatal with its message.
template <typename Work>
void RunParallelWork(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (const std::exception& e) {
    Fatal(e.what());
  }
}
