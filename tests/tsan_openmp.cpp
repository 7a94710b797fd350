// Linked only into the ThreadSanitizer build, with the link option --wrap=GOMP_parallel. libgomp
// is not instrumented: the wake-up of a team's threads and the barrier that ends a parallel
// region are invisible, so what the encountering thread wrote before a region and what the team
// wrote inside it look racy against each other. Every region of the code (parallel and parallel
// for, any schedule, reductions included) enters libgomp through GOMP_parallel; this wrapper
// states the region's two edges to ThreadSanitizer:
//   fork: the encountering thread releases before the team starts, each member acquires first;
//   join: each member releases when its share is done, the encountering thread acquires after.
// Nothing inside a region may rely on another libgomp sync point (barrier, single, critical,
// task, ordered, GOMP_atomic): those edges are not stated here, and scripts/test.sh refuses a
// build that imports one.

extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __real_GOMP_parallel(void (*fn)(void*), void* data, unsigned numThreads, unsigned flags);
void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned numThreads, unsigned flags);
}

namespace {

struct Region {
  void (*fn)(void*);
  void* data;
  char joined;  // the join's sync address; the record's own address is the fork's
};

void RunMember(void* record) {
  __tsan_acquire(record);
  Region* region = static_cast<Region*>(record);
  region->fn(region->data);
  __tsan_release(&region->joined);
}

}  // namespace

void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned numThreads, unsigned flags) {
  // On the heap, not the stack: freeing it drops ThreadSanitizer's state for both addresses, so
  // a later region at the same address starts with no edges of its own.
  Region* region = new Region{fn, data, 0};
  __tsan_release(region);
  __real_GOMP_parallel(RunMember, region, numThreads, flags);
  __tsan_acquire(&region->joined);
  delete region;
}
