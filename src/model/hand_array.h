// Per-hand float arrays and the per-thread scratch pools their buffers come from.
#pragma once

#include <cstdint>

// A per-hand float array, indexed by one board node's hand order. Null data means every
// value is 0 (a lazy zero array), and every kernel and storage operation accepts such an
// array. Buffers come from the scalable allocator (16-byte aligned) or, when `pooled`, from
// a scratch pool (only 8-byte aligned: no kernel may assume more). Moving transfers the
// buffer and empties the source; arrays are never copied implicitly. Free or Release hands
// the buffer back; the destructor frees whatever is still held.
//
// A pooled buffer goes back to the calling thread's current pool, or straight to the
// allocator when the thread has none installed or that pool's blocks have another size. A HandArray belongs
// to one thread at a time.
struct HandArray {
  float* data = nullptr;
  int32_t count = 0;
  bool pooled = false;

  HandArray() = default;
  HandArray(const HandArray&) = delete;
  HandArray& operator=(const HandArray&) = delete;
  HandArray(HandArray&& other) noexcept : data(other.data), count(other.count), pooled(other.pooled) {
    other.data = nullptr;
    other.count = 0;
    other.pooled = false;
  }
  HandArray& operator=(HandArray&& other) noexcept {
    if (this != &other) {
      if (data != nullptr) ReleaseHeld();
      data = other.data;
      count = other.count;
      pooled = other.pooled;
      other.data = nullptr;
      other.count = 0;
      other.pooled = false;
    }
    return *this;
  }
  ~HandArray() {
    if (data != nullptr) ReleaseHeld();
  }

  // Same count: nothing changes (values or lazy zero stay). Otherwise the old buffer is
  // released and a new one with undefined contents is taken, from the current scratch pool
  // when usePool is set and its blocks are large enough. Count 0 holds no buffer.
  void Resize(int32_t newCount, bool usePool) {
    if (newCount != count) Reallocate(newCount, usePool);
  }
  // Gives a lazy zero array an allocator buffer, zero-filled when asked.
  void EnsureAllocated(bool zero);
  // Releases the buffer and sets the count to 0.
  void Free() {
    if (data != nullptr) ReleaseHeld();
    count = 0;
  }
  // Releases the buffer and keeps the count: the array reads as all zeros.
  void Release() {
    if (data != nullptr) ReleaseHeld();
  }
  // this -= other; other must hold at least this array's count.
  void Subtract(const HandArray& other);
  // Every entry v becomes x when x > v (NaN entries stay NaN).
  void MaxScalar(float x);
  // out[c] = values[map[c]] for every combo c with map[c] >= 0 (0 for lazy zero values);
  // combos without a hand read quiet NaN with nanFlag, else 0. map is a node's comboToHand.
  static void ToComboTable(float* out, const HandArray& values, const int16_t* map, bool nanFlag);

 private:
  // The out-of-line halves of the calls above (moves and releases of empty arrays are the
  // common case on the hot paths and stay inline).
  void ReleaseHeld();
  void Reallocate(int32_t newCount, bool usePool);
};

// A thread's free list of equal-sized blocks. Every block is blockBytes of payload behind
// an 8-byte link word; free blocks are chained through their link words. New blocks are cut
// one after the other from a chunk of fresh pages, so a solve's scratch touches as few pages
// as its blocks fill (every first touch of a page is costly on some virtual machines). A
// chunk is free once none of its blocks is held any more, whichever thread frees them, and
// is kept for the next pool (a few dozen at most; the rest are unmapped).
// All pools of one tree have the same block size, so a block may go back to any of them; a
// block of another size released under a pool is freed instead (its chunk knows its size).
// Used only by its own thread, without a lock.
struct ScratchPool {
  uint64_t blockBytes = 0;
  void* freeHead = nullptr;
  char* carveNext = nullptr;  // the unused room of the chunk being cut, null for none
  char* carveEnd = nullptr;
};

struct RiverWorkspace;
struct TurnWorkspace;
struct StreamBufferPool;

// Thread-local values of every thread; all null at thread start. Workspaces are created and
// owned by the solver engine, the stream buffers by the compressed storage streams.
struct ThreadScratch {
  RiverWorkspace* riverWorkspace = nullptr;
  TurnWorkspace* turnWorkspace = nullptr;
  StreamBufferPool* streamBuffers = nullptr;
  // The thread's own pool, made by EnsureThreadPool and listed in the pool registry.
  ScratchPool* ownPool = nullptr;
  // Installed by the solver engine for the duration of a subgame task, null otherwise; every
  // pooled allocation and pooled free goes through it.
  ScratchPool* currentPool = nullptr;
};

extern constinit thread_local ThreadScratch gThreadScratch;

// Installs the thread's own pool as its current pool for the guard's scope when enabled and
// no pool is current (solver work outside any subgame task); leaves a task's pool alone.
// Pooled arrays that leave the scope are freed to the allocator later, which is sound.
class CurrentPoolScope {
 public:
  explicit CurrentPoolScope(bool enable)
      : installed_(enable && gThreadScratch.currentPool == nullptr && gThreadScratch.ownPool != nullptr) {
    if (installed_) gThreadScratch.currentPool = gThreadScratch.ownPool;
  }
  ~CurrentPoolScope() {
    if (installed_) gThreadScratch.currentPool = nullptr;
  }
  CurrentPoolScope(const CurrentPoolScope&) = delete;
  CurrentPoolScope& operator=(const CurrentPoolScope&) = delete;

 private:
  bool installed_;
};

// Throws std::bad_alloc: a buffer that cannot be had ends the command or the solve that
// wanted it (with its "out of memory" error line), never the process.
[[noreturn]] void OutOfMemory();
// Test-only: after this many more buffer allocations (per-hand buffers, scratch chunks, the
// working buffers of river row groups and the blocks of level low's streams) the next one
// fails once; negative: none fails. Returns the count left of the previous setting (-1 once
// its failure has happened).
int64_t FailAllocationAfterForTests(int64_t allocations);
// Whether the allocation about to be made fails by FailAllocationAfterForTests (it counts as
// one of the buffer allocations): for the allocators of other files whose failures throw.
bool AllocationFailureInjected();

// Makes sure the calling thread's own pool has blocks of rootHandCount floats (the largest
// hand list of the tree, at most kComboCount: more ends the process through Fatal); replaces
// and re-registers it otherwise. Does not install it.
void EnsureThreadPool(int32_t rootHandCount);
// Empties every registered pool (blocks freed, size 0) and the registry. Command thread,
// no solve running; called right after a tree is destroyed.
void ReleaseScratchPools();
// Frees block and every block chained behind it (iteratively).
void FreePoolChain(ScratchPool* pool, void* block);
// Number of pools in the registry (tests and diagnostics).
int RegisteredScratchPoolCount();
