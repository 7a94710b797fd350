#include "model/hand_array.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "model/cards.h"

namespace {

void Fill(HandArray& a, std::vector<float> values) {
  a.Resize(static_cast<int32_t>(values.size()), /*usePool=*/false);
  for (size_t i = 0; i < values.size(); ++i) a.data[i] = values[i];
}

std::vector<float> Values(const HandArray& a) {
  if (a.data == nullptr) return std::vector<float>(a.count, 0.0f);
  return {a.data, a.data + a.count};
}

// Installs the thread's own pool for blocks of `hands` floats as its current pool, as the
// solver does around a subgame task.
class PooledTask {
 public:
  explicit PooledTask(int hands) {
    EnsureThreadPool(hands);
    gThreadScratch.currentPool = gThreadScratch.ownPool;
  }
  ~PooledTask() { gThreadScratch.currentPool = nullptr; }
};

class HandArrayTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseScratchPools(); }
};

TEST_F(HandArrayTest, ResizeKeepsValuesOnlyAtTheSameCount) {
  HandArray a;
  Fill(a, {1, 2, 3});
  float* before = a.data;
  a.Resize(3, /*usePool=*/false);
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(Values(a), (std::vector<float>{1, 2, 3}));
  a.Resize(5, /*usePool=*/false);
  EXPECT_EQ(a.count, 5);
  EXPECT_NE(a.data, nullptr);
  EXPECT_FALSE(a.pooled);

  HandArray lazy;
  lazy.Resize(4, false);
  lazy.Release();
  lazy.Resize(4, false);  // same count: stays lazy zero
  EXPECT_EQ(lazy.data, nullptr);
  EXPECT_EQ(lazy.count, 4);
  lazy.Resize(0, false);
  EXPECT_EQ(lazy.data, nullptr);
  EXPECT_EQ(lazy.count, 0);
}

// New blocks lie side by side, 64-byte steps apart, so that a pass's scratch fills whole
// pages; a pool cuts past its first chunk when that is full, and a block still held when
// the pools are released stays usable until it is freed.
TEST_F(HandArrayTest, PoolBlocksAreCutSideBySideAndOutliveTheirPool) {
  constexpr int kHands = kComboCount;  // 5304 bytes behind the link word: 5312 bytes a block
  constexpr int kBlocks = 120;         // more than two chunks hold
  std::vector<HandArray> arrays(kBlocks);
  {
    PooledTask task(kHands);
    for (HandArray& a : arrays) {
      a.Resize(kHands, /*usePool=*/true);
      ASSERT_TRUE(a.pooled);
      std::fill_n(a.data, kHands, 1.0f);
    }
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arrays[1].data) - reinterpret_cast<uintptr_t>(arrays[0].data), 5312u);
  for (HandArray& a : arrays) EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 64, 0u);  // cache-line aligned
  std::set<float*> distinct;
  for (HandArray& a : arrays) distinct.insert(a.data);
  EXPECT_EQ(distinct.size(), arrays.size());

  ReleaseScratchPools();
  for (HandArray& a : arrays) {
    a.data[kHands - 1] = 2.0f;
    EXPECT_EQ(a.data[0], 1.0f);
  }
  // Freed on another thread, with and without a pool of its own current.
  std::thread([&arrays] {
    PooledTask task(kHands);
    for (int i = 0; i < kBlocks / 2; ++i) arrays[i].Free();
  }).join();
  std::thread([&arrays] {
    for (int i = kBlocks / 2; i < kBlocks; ++i) arrays[i].Free();
  }).join();
}

// Once the pools are released, the next tree's pool cuts its blocks from the chunk the last
// one used: a process's next solve finds its scratch pages touched already.
TEST_F(HandArrayTest, ReleasedChunksServeTheNextPool) {
  float* first;
  {
    PooledTask task(10);
    HandArray a;
    a.Resize(10, /*usePool=*/true);
    first = a.data;
  }
  ReleaseScratchPools();
  // Still mapped and resident in between.
  unsigned char resident = 0;
  EXPECT_EQ(mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(first) & ~uintptr_t{4095}), 4096,
                    &resident),
            0);
  EXPECT_EQ(resident & 1, 1);
  PooledTask task(12);
  HandArray b;
  b.Resize(12, /*usePool=*/true);
  EXPECT_EQ(b.data, first);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a block's payload is open only while it is handed out, and the room
// past it stays closed.
TEST_F(HandArrayTest, PoolBlockBoundsAreVisibleToAddressSanitizer) {
  PooledTask task(10);
  HandArray a;
  a.Resize(10, /*usePool=*/true);
  ASSERT_TRUE(a.pooled);
  EXPECT_FALSE(__asan_address_is_poisoned(a.data));
  EXPECT_FALSE(__asan_address_is_poisoned(a.data + 9));
  EXPECT_TRUE(__asan_address_is_poisoned(a.data + 10));
  float* payload = a.data;
  a.Free();
  EXPECT_TRUE(__asan_address_is_poisoned(payload));
  a.Resize(10, /*usePool=*/true);
  EXPECT_EQ(a.data, payload);
  EXPECT_FALSE(__asan_address_is_poisoned(payload + 9));
}
#endif

TEST_F(HandArrayTest, ReleaseAndFreeOfLazyAndAllocatedArrays) {
  HandArray a;
  a.Resize(6, false);
  a.Release();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 6);
  a.Release();  // nothing to give back
  EXPECT_EQ(a.count, 6);
  a.Free();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.data, nullptr);
}

TEST_F(HandArrayTest, PooledBlocksAreReusedAndOversizedRequestsFallBack) {
  PooledTask task(/*hands=*/10);
  ScratchPool* pool = gThreadScratch.ownPool;
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->blockBytes, 40u);

  HandArray a;
  a.Resize(10, /*usePool=*/true);
  ASSERT_TRUE(a.pooled);
  float* first = a.data;
  for (int i = 0; i < 10; ++i) a.data[i] = 1.0f;  // the whole payload is writable
  a.Free();
  EXPECT_EQ(pool->freeHead, reinterpret_cast<char*>(first) - 8);
  EXPECT_FALSE(a.pooled);

  HandArray b;
  b.Resize(7, /*usePool=*/true);  // smaller requests take a pool block too
  EXPECT_TRUE(b.pooled);
  EXPECT_EQ(b.data, first);
  EXPECT_EQ(pool->freeHead, nullptr);

  HandArray big;
  big.Resize(11, /*usePool=*/true);
  EXPECT_FALSE(big.pooled);
  HandArray plain;
  plain.Resize(5, /*usePool=*/false);
  EXPECT_FALSE(plain.pooled);

  // Resizing a pooled array to another count returns its block to the pool.
  b.Resize(3, /*usePool=*/false);
  EXPECT_FALSE(b.pooled);
  EXPECT_EQ(pool->freeHead, reinterpret_cast<char*>(first) - 8);
}

TEST_F(HandArrayTest, PooledBufferReleasedWithoutAPoolIsFreedNotPushed) {
  HandArray a;
  ScratchPool* pool;
  {
    PooledTask task(8);
    pool = gThreadScratch.ownPool;
    a.Resize(8, true);
    ASSERT_TRUE(a.pooled);
  }
  // Teardown on a thread with no current pool: the block goes to the allocator.
  a.Release();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(pool->freeHead, nullptr);

  // Another thread without any pool frees a pooled array it was handed.
  HandArray b;
  {
    PooledTask task(8);
    b.Resize(8, true);
  }
  std::thread([&b] { b.Free(); }).join();
  EXPECT_EQ(b.data, nullptr);
}

// A pooled array that outlived its tree's pools (a walk that threw left it in a workspace)
// and is released under the next tree's pool of other blocks is freed, not pooled: the pool
// would hand its 133 floats out as 327. One of the same size may join the pool.
TEST_F(HandArrayTest, APoolTakesOnlyBlocksOfItsOwnSize) {
  HandArray narrow;
  HandArray same;
  {
    PooledTask task(133);
    narrow.Resize(133, /*usePool=*/true);
    same.Resize(133, /*usePool=*/true);
  }
  ReleaseScratchPools();
  {
    PooledTask task(327);
    ScratchPool* pool = gThreadScratch.ownPool;
    narrow.Release();
    EXPECT_EQ(pool->freeHead, nullptr);
    HandArray wide;
    wide.Resize(327, /*usePool=*/true);
    std::fill_n(wide.data, 327, 1.0f);
  }
  ReleaseScratchPools();
  {
    PooledTask task(133);
    ScratchPool* pool = gThreadScratch.ownPool;
    float* block = same.data;
    same.Release();
    EXPECT_EQ(pool->freeHead, reinterpret_cast<char*>(block) - 8);
  }
}

TEST_F(HandArrayTest, MovingTransfersTheBuffer) {
  HandArray a;
  Fill(a, {4, 5});
  float* buffer = a.data;
  HandArray b(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(b.data, buffer);
  HandArray c;
  Fill(c, {9});
  c = std::move(b);  // c's old buffer is freed, not leaked
  EXPECT_EQ(c.data, buffer);
  EXPECT_EQ(Values(c), (std::vector<float>{4, 5}));
}

TEST_F(HandArrayTest, SubtractAndMaxScalarFollowTheLazyZeroRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  HandArray lazyOther;
  lazyOther.Resize(3, false);
  lazyOther.Release();

  HandArray x;
  Fill(x, {1, 2, 3});
  x.Subtract(lazyOther);
  EXPECT_EQ(Values(x), (std::vector<float>{1, 2, 3}));

  HandArray lazyThis;
  lazyThis.Resize(3, false);
  lazyThis.Release();
  lazyThis.Subtract(lazyOther);
  EXPECT_EQ(lazyThis.data, nullptr);
  lazyThis.Subtract(x);
  ASSERT_NE(lazyThis.data, nullptr);
  EXPECT_EQ(Values(lazyThis), (std::vector<float>{-1, -2, -3}));

  // Lengths that cross the vector widths of the loops.
  for (int n : {0, 1, 3, 4, 5, 15, 16, 17, 33, 1081}) {
    HandArray a, b;
    a.Resize(n, false);
    b.Resize(n, false);
    for (int i = 0; i < n; ++i) {
      a.data[i] = static_cast<float>(i % 7) - 3.0f;
      b.data[i] = static_cast<float>(i % 5);
    }
    a.Subtract(b);
    a.MaxScalar(-2.0f);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(a.data[i], std::max(-2.0f, static_cast<float>(i % 7) - 3.0f - static_cast<float>(i % 5)))
          << n << " " << i;
  }

  HandArray m;
  Fill(m, {-1, nan, 2});
  m.MaxScalar(0.5f);
  EXPECT_EQ(m.data[0], 0.5f);
  EXPECT_TRUE(std::isnan(m.data[1]));
  EXPECT_EQ(m.data[2], 2.0f);

  HandArray z;
  z.Resize(4, false);
  z.Release();
  z.MaxScalar(0.0f);
  ASSERT_NE(z.data, nullptr);
  EXPECT_EQ(Values(z), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(HandArrayTest, ToComboTableMapsHandsAndMarksTheRest) {
  std::vector<int16_t> map(kComboCount, -1);
  map[0] = 1;
  map[1325] = 0;
  HandArray v;
  Fill(v, {7, 8});
  std::vector<float> out(kComboCount);
  HandArray::ToComboTable(out.data(), v, map.data(), /*nanFlag=*/true);
  EXPECT_EQ(out[0], 8.0f);
  EXPECT_EQ(out[1325], 7.0f);
  EXPECT_TRUE(std::isnan(out[1]));
  HandArray::ToComboTable(out.data(), v, map.data(), /*nanFlag=*/false);
  EXPECT_EQ(out[1], 0.0f);
  v.Release();
  HandArray::ToComboTable(out.data(), v, map.data(), /*nanFlag=*/true);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(std::isnan(out[2]));
}

TEST_F(HandArrayTest, ReleasedPoolsAreReplacedAndDeadThreadsLeaveTheRegistry) {
  EnsureThreadPool(20);
  ScratchPool* pool = gThreadScratch.ownPool;
  EnsureThreadPool(20);
  EXPECT_EQ(gThreadScratch.ownPool, pool);
  EXPECT_EQ(RegisteredScratchPoolCount(), 1);

  ReleaseScratchPools();
  EXPECT_EQ(RegisteredScratchPoolCount(), 0);
  EXPECT_EQ(pool->blockBytes, 0u);
  EnsureThreadPool(20);  // same hand count, still a new registered pool
  EXPECT_EQ(gThreadScratch.ownPool->blockBytes, 80u);
  EXPECT_EQ(RegisteredScratchPoolCount(), 1);

  EnsureThreadPool(30);  // another tree size replaces the record in the registry
  EXPECT_EQ(RegisteredScratchPoolCount(), 1);

  std::thread([] {
    PooledTask task(30);
    HandArray a;
    a.Resize(30, true);
    a.Free();
    EXPECT_EQ(RegisteredScratchPoolCount(), 2);
  }).join();
  EXPECT_EQ(RegisteredScratchPoolCount(), 1);
}

TEST_F(HandArrayTest, LongPoolChainsAreFreedWithoutRecursion) {
  PooledTask task(1);
  const int n = 1 << 20;
  std::vector<HandArray> arrays(n);
  for (HandArray& a : arrays) a.Resize(1, true);
  for (HandArray& a : arrays) a.Free();
  ReleaseScratchPools();
  EXPECT_EQ(gThreadScratch.ownPool->freeHead, nullptr);
}

// The scope lends the own pool only to a thread with none current, and an array that leaves
// the scope still frees cleanly (to the allocator).
TEST_F(HandArrayTest, CurrentPoolScopeInstallsTheOwnPoolOnlyWhereNoneIsCurrent) {
  EnsureThreadPool(8);
  ScratchPool* own = gThreadScratch.ownPool;
  HandArray escaped;
  {
    CurrentPoolScope off(/*enable=*/false);
    EXPECT_EQ(gThreadScratch.currentPool, nullptr);
  }
  {
    CurrentPoolScope scope(/*enable=*/true);
    EXPECT_EQ(gThreadScratch.currentPool, own);
    HandArray inside;
    inside.Resize(8, /*usePool=*/true);
    EXPECT_TRUE(inside.pooled);
    inside.Free();
    EXPECT_NE(own->freeHead, nullptr);  // went back to the pool
    escaped.Resize(8, /*usePool=*/true);
    EXPECT_TRUE(escaped.pooled);
  }
  EXPECT_EQ(gThreadScratch.currentPool, nullptr);
  escaped.Free();  // no pool current: the block goes to the allocator
  EXPECT_EQ(own->freeHead, nullptr);
  {
    PooledTask task(8);
    ScratchPool other{own->blockBytes, nullptr};
    gThreadScratch.currentPool = &other;  // a pool some task installed
    {
      CurrentPoolScope nested(/*enable=*/true);
      EXPECT_EQ(gThreadScratch.currentPool, &other);
    }
    EXPECT_EQ(gThreadScratch.currentPool, &other);
  }
  EXPECT_EQ(gThreadScratch.currentPool, nullptr);
}

}  // namespace
