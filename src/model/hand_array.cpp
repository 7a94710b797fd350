#include "model/hand_array.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "model/cards.h"

constinit thread_local ThreadScratch gThreadScratch;

namespace {

// Size of the link word in front of every pool block's payload.
constexpr size_t kLinkBytes = 8;

}  // namespace

void OutOfMemory() {
  puts("out of memory");
  fflush(stdout);
  abort();
}

namespace {

float* AllocateFloats(int32_t n) {
  void* p = scalable_aligned_malloc(static_cast<size_t>(n) * sizeof(float), 16);
  if (p == nullptr) OutOfMemory();
  return static_cast<float*>(p);
}

void*& LinkOf(void* block) { return *static_cast<void**>(block); }
void* BlockOf(float* payload) { return reinterpret_cast<char*>(payload) - kLinkBytes; }
float* PayloadOf(void* block) { return reinterpret_cast<float*>(static_cast<char*>(block) + kLinkBytes); }

// A pooled buffer goes to the calling thread's current pool; a thread without one (the
// command thread tearing down a tree) frees the block outright.
void ReleaseBuffer(float* data, bool pooled) {
  if (!pooled) {
    scalable_aligned_free(data);
    return;
  }
  void* block = BlockOf(data);
  ScratchPool* pool = gThreadScratch.currentPool;
  if (pool == nullptr) {
    scalable_aligned_free(block);
    return;
  }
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
  }
  if (gThreadScratch.currentPool == pool) gThreadScratch.currentPool = nullptr;
  gThreadScratch.ownPool = nullptr;
  delete pool;
}

// Frees the own pool when its thread ends, so the registry never lists a dead thread's pool.
struct OwnPoolReaper {
  ~OwnPoolReaper() { DropOwnPool(); }
};
thread_local OwnPoolReaper tOwnPoolReaper;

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
    } else {
      block = scalable_aligned_malloc(pool->blockBytes + kLinkBytes, 8);
      if (block == nullptr) OutOfMemory();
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
    scalable_aligned_free(block);
    block = next;
  }
}

void EnsureThreadPool(int32_t rootHandCount) {
  const uint64_t bytes = static_cast<uint64_t>(rootHandCount) * sizeof(float);
  ScratchPool* own = gThreadScratch.ownPool;
  if (own != nullptr && own->blockBytes == bytes) return;
  DropOwnPool();
  (void)&tOwnPoolReaper;  // first use on this thread arms its exit-time cleanup
  auto* pool = new ScratchPool{bytes, nullptr};
  gThreadScratch.ownPool = pool;
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  gScratchPoolRegistry.push_back(pool);
}

void ReleaseScratchPools() {
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  for (ScratchPool* pool : gScratchPoolRegistry) {
    FreePoolChain(pool, pool->freeHead);
    pool->freeHead = nullptr;
    pool->blockBytes = 0;
  }
  gScratchPoolRegistry.clear();
}

int RegisteredScratchPoolCount() {
  std::lock_guard<std::mutex> lock(gScratchPoolMutex);
  return static_cast<int>(gScratchPoolRegistry.size());
}
