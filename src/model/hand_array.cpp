#include "model/hand_array.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "model/cards.h"
#include "shell/output.h"
#include "shell/thread_exit.h"

constinit thread_local ThreadScratch gThreadScratch;

namespace {

// Size of the link word in front of every pool block's payload.
constexpr size_t kLinkBytes = 8;

}  // namespace

namespace {
// Allocations left before an injected failure; negative: none is injected.
std::atomic<int64_t> gAllocationsBeforeFailure{-1};

// True when a test has injected a failure for this allocation.
bool InjectedFailure() {
  if (gAllocationsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
  return gAllocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}
}  // namespace

void OutOfMemory() { throw std::bad_alloc(); }

int64_t FailAllocationAfterForTests(int64_t allocations) {
  return gAllocationsBeforeFailure.exchange(allocations, std::memory_order_relaxed);
}

bool AllocationFailureInjected() { return InjectedFailure(); }

namespace {

float* AllocateFloats(int32_t n) {
  void* p = InjectedFailure() ? nullptr : scalable_aligned_malloc(static_cast<size_t>(n) * sizeof(float), 16);
  if (p == nullptr) OutOfMemory();
  return static_cast<float*>(p);
}

void*& LinkOf(void* block) { return *static_cast<void**>(block); }
void* BlockOf(float* payload) { return reinterpret_cast<char*>(payload) - kLinkBytes; }
float* PayloadOf(void* block) { return reinterpret_cast<float*>(static_cast<char*>(block) + kLinkBytes); }

// Pool blocks are cut from chunks aligned to their size, so a block finds its chunk's record
// (at the chunk's start) by masking its address. Each block's link word ends where a cache
// line starts, so payloads are cache-line aligned and the kernels' vector loads never split.
constexpr size_t kChunkBytes = size_t{256} << 10;
constexpr size_t kChunkRecordBytes = 64;
constexpr size_t kBlockAlignment = 64;

struct ChunkRecord {
  // Blocks cut and not yet freed, plus one while a pool cuts from the chunk; the thread that
  // takes it to 0 hands the chunk to the chunk cache.
  std::atomic<int64_t> holds;
  void* mapping;            // the mapping the chunk lies in
  ChunkRecord* nextCached;  // the chunk cache's chain
  // Payload bytes of every block cut from the chunk, set when a pool starts cutting it; fixed
  // while any of its blocks is held.
  uint64_t blockBytes;
};
static_assert(sizeof(ChunkRecord) <= kChunkRecordBytes);

// Chunks none of whose blocks is held, kept for the next pool rather than unmapped, so the
// next solve of the process finds its scratch pages touched already (as the allocator kept
// freed blocks before). At most kCachedChunkLimit are kept; the rest are unmapped. The
// mutex guards the chain and its length and comes after the pool registry's in the lock
// order (pools are emptied under that lock). Never destroyed, as the registry.
constexpr int kCachedChunkLimit = 32;
std::mutex& gChunkCacheMutex = *new std::mutex;
ChunkRecord* gCachedChunks = nullptr;
int gCachedChunkCount = 0;

size_t BlockStride(uint64_t blockBytes) {
  return (blockBytes + kLinkBytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

ChunkRecord* ChunkOf(const void* p) {
  return reinterpret_cast<ChunkRecord*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kChunkBytes - 1});
}

void DropChunkHold(ChunkRecord* chunk) {
  if (chunk->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(chunk) + kChunkRecordBytes,
                            kChunkBytes - kChunkRecordBytes);
  {
    std::lock_guard<std::mutex> lock(gChunkCacheMutex);
    if (gCachedChunkCount < kCachedChunkLimit) {
      chunk->nextCached = gCachedChunks;
      gCachedChunks = chunk;
      ++gCachedChunkCount;
      return;
    }
  }
  // A later mapping at these addresses must not inherit the poisoned bytes.
  ASAN_UNPOISON_MEMORY_REGION(chunk, kChunkBytes);
  munmap(chunk->mapping, 2 * kChunkBytes);
}

// A chunk from the cache, else a new mapping; every byte past its record is poisoned and
// the caller holds it once.
ChunkRecord* TakeChunk() {
  {
    std::lock_guard<std::mutex> lock(gChunkCacheMutex);
    if (ChunkRecord* chunk = gCachedChunks) {
      gCachedChunks = chunk->nextCached;
      --gCachedChunkCount;
      chunk->holds.store(1, std::memory_order_relaxed);
      return chunk;
    }
  }
  // Twice the chunk size, so that an aligned chunk lies inside; the rest is never touched.
  void* mapping = InjectedFailure() ? MAP_FAILED
                                    : mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) OutOfMemory();
  char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapping) + kChunkBytes - 1) &
                                        ~uintptr_t{kChunkBytes - 1});
  ASAN_POISON_MEMORY_REGION(start + kChunkRecordBytes, kChunkBytes - kChunkRecordBytes);
  return new (start) ChunkRecord{{1}, mapping, nullptr, 0};
}

// Frees a block for good (it is in no pool's list).
void FreeBlock(void* block) {
  ASAN_POISON_MEMORY_REGION(block, kLinkBytes);
  DropChunkHold(ChunkOf(block));
}

// The pool stops cutting from its chunk (if any) and lets go of its hold on it.
void StopCutting(ScratchPool* pool) {
  if (pool->carveNext == nullptr) return;
  ChunkRecord* chunk = ChunkOf(pool->carveEnd - 1);
  pool->carveNext = nullptr;
  pool->carveEnd = nullptr;
  DropChunkHold(chunk);
}

// A new block from the pool's chunk, taking another chunk when the room runs out. Its link
// word and payload are the only bytes of the chunk open to the caller.
void* CutBlock(ScratchPool* pool) {
  const size_t stride = BlockStride(pool->blockBytes);
  if (pool->carveNext == nullptr || static_cast<size_t>(pool->carveEnd - pool->carveNext) < stride) {
    StopCutting(pool);
    ChunkRecord* record = TakeChunk();
    record->blockBytes = pool->blockBytes;
    char* chunk = reinterpret_cast<char*>(record);
    pool->carveNext = chunk + kChunkRecordBytes + kBlockAlignment - kLinkBytes;
    pool->carveEnd = chunk + kChunkBytes;
  }
  void* block = pool->carveNext;
  pool->carveNext += stride;
  ChunkOf(block)->holds.fetch_add(1, std::memory_order_relaxed);
  ASAN_UNPOISON_MEMORY_REGION(block, kLinkBytes + pool->blockBytes);
  return block;
}

// A pooled buffer goes to the calling thread's current pool; a thread without one (the
// command thread tearing down a tree) frees the block outright, and so does a pool whose
// blocks have another size (a block an earlier tree's walk left behind): the pool would hand
// it out as one of its own.
void ReleaseBuffer(float* data, bool pooled) {
  if (!pooled) {
    scalable_aligned_free(data);
    return;
  }
  void* block = BlockOf(data);
  ScratchPool* pool = gThreadScratch.currentPool;
  if (pool == nullptr || ChunkOf(block)->blockBytes != pool->blockBytes) {
    FreeBlock(block);
    return;
  }
  // A block on a free list keeps only its link word open.
  ASAN_POISON_MEMORY_REGION(data, pool->blockBytes);
  LinkOf(block) = pool->freeHead;
  pool->freeHead = block;
}

// Never destroyed: a solver or OpenMP thread can still be ending (and dropping its pool) while
// the process runs its exit handlers.
std::mutex& gScratchPoolMutex = *new std::mutex;
std::vector<ScratchPool*>& gScratchPoolRegistry = *new std::vector<ScratchPool*>;

// Removes the thread's own pool from the registry, frees its blocks and the record.
void DropOwnPool() {
  ScratchPool* pool = gThreadScratch.ownPool;
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gScratchPoolMutex);
    std::erase(gScratchPoolRegistry, pool);
    FreePoolChain(pool, pool->freeHead);
    StopCutting(pool);
  }
  if (gThreadScratch.currentPool == pool) gThreadScratch.currentPool = nullptr;
  gThreadScratch.ownPool = nullptr;
  delete pool;
}

// Frees the own pool when its thread ends, so the registry never lists a dead thread's pool.
// Never destroyed, as the registry.
ThreadExitHook& gOwnPoolExit = *new ThreadExitHook([](void*) { DropOwnPool(); });

}  // namespace

void HandArray::Reallocate(int32_t newCount, bool usePool) {
  assert(newCount >= 0 && "hand counts are never negative");
  if (data != nullptr) ReleaseBuffer(data, pooled);
  data = nullptr;
  pooled = false;
  count = newCount;
  if (newCount <= 0) return;
  ScratchPool* pool = gThreadScratch.currentPool;
  if (usePool && pool != nullptr && pool->blockBytes >= static_cast<uint64_t>(newCount) * sizeof(float)) {
    void* block = pool->freeHead;
    if (block != nullptr) {
      pool->freeHead = LinkOf(block);
      ASAN_UNPOISON_MEMORY_REGION(PayloadOf(block), pool->blockBytes);
    } else {
      block = CutBlock(pool);
    }
    LinkOf(block) = nullptr;
    data = PayloadOf(block);
    pooled = true;
    return;
  }
  data = AllocateFloats(newCount);
}

void HandArray::EnsureAllocated(bool zero) {
  if (data != nullptr || count <= 0) return;
  pooled = false;
  data = AllocateFloats(count);
  if (zero) std::memset(data, 0, static_cast<size_t>(count) * sizeof(float));
}

void HandArray::ReleaseHeld() {
  ReleaseBuffer(data, pooled);
  data = nullptr;
  pooled = false;
}

void HandArray::Subtract(const HandArray& other) {
  if (other.data == nullptr) return;
  assert(other.count >= count && "subtracting a shorter array");
  EnsureAllocated(/*zero=*/true);
  float* __restrict dst = data;
  const float* __restrict src = other.data;
  for (int32_t i = 0; i < count; ++i) dst[i] -= src[i];
}

void HandArray::MaxScalar(float x) {
  EnsureAllocated(/*zero=*/true);
  float* __restrict dst = data;
  for (int32_t i = 0; i < count; ++i) dst[i] = x > dst[i] ? x : dst[i];
}

void HandArray::ToComboTable(float* out, const HandArray& values, const int16_t* map, bool nanFlag) {
  const float missing = nanFlag ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
  for (int c = 0; c < kComboCount; ++c) {
    const int h = map[c];
    if (h < 0) {
      out[c] = missing;
    } else {
      assert(h < values.count && "combo map points past the array");
      out[c] = values.data != nullptr ? values.data[h] : 0.0f;
    }
  }
}

void FreePoolChain(ScratchPool* /*pool*/, void* block) {
  while (block != nullptr) {
    void* next = LinkOf(block);
    FreeBlock(block);
    block = next;
  }
}

void EnsureThreadPool(int32_t rootHandCount) {
  // A chunk holds dozens of blocks of the largest hand list there is.
  if (rootHandCount < 0 || rootHandCount > kComboCount) Fatal("scratch pool: more hands than combos");
  const uint64_t bytes = static_cast<uint64_t>(rootHandCount) * sizeof(float);
  ScratchPool* own = gThreadScratch.ownPool;
  if (own != nullptr && own->blockBytes == bytes) return;
  DropOwnPool();
  auto* pool = new ScratchPool{bytes, nullptr};
  gThreadScratch.ownPool = pool;
  gOwnPoolExit.Arm(pool);
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  gScratchPoolRegistry.push_back(pool);
}

void ReleaseScratchPools() {
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  for (ScratchPool* pool : gScratchPoolRegistry) {
    FreePoolChain(pool, pool->freeHead);
    StopCutting(pool);
    pool->freeHead = nullptr;
    pool->blockBytes = 0;
  }
  gScratchPoolRegistry.clear();
}

int RegisteredScratchPoolCount() {
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  return static_cast<int>(gScratchPoolRegistry.size());
}
