/*
 * Checks ZeroedBuffer against its size rule: requests of 1<<20 bytes or more are expected back
 * fresh and all zero, and smaller ones come from the allocator with no such promise. Every result
 * must be aligned to 128 and writable to its end, and Release must leave a null pointer. Sizes
 * near the top of size_t must fail, and a RiverStorage must read zero after each allocation.
 */
#include "storage/zeroed_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "storage/river_storage.h"
#include "storage_test_support.h"

namespace {

bool AllZero(const void* p, size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (c[i] != 0) return false;
  }
  return true;
}

TEST(ZeroedBufferTest, LargeBuffersAreFreshZeroAndSmallOnesComeFromTheAllocator) {
  struct Case {
    size_t bytes;
    bool fresh;
  };
  const Case cases[] = {{0, false},
                        {1, false},
                        {4096, false},
                        {(size_t{1} << 20) - 1, false},
                        {size_t{1} << 20, true},
                        {(size_t{1} << 20) + 3, true},
                        {size_t{5} << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ZeroedBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(c.bytes, 128));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 128, 0u);
    EXPECT_EQ(buffer.fresh(), c.fresh);
    // A zero-byte request still gives one usable byte, so the zero check and the memset cover one
    // byte.
    const size_t bytes = c.bytes == 0 ? 1 : c.bytes;
    if (c.fresh) {
      EXPECT_TRUE(AllZero(buffer.data(), bytes));
    }
    std::memset(buffer.data(), 0xab, bytes);  // every byte is writable
    // A second allocation frees the first; a mapped one reads zero again.
    ASSERT_TRUE(buffer.Allocate(c.bytes, 128));
    if (c.fresh) {
      EXPECT_TRUE(AllZero(buffer.data(), bytes));
    }
    buffer.Release();
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_FALSE(buffer.fresh());
  }
}

TEST(ZeroedBufferTest, ImpossibleSizesFailInsteadOfWrapping) {
  // These sizes are at or near the top of size_t, and no allocation can hold them; each must
  // return false and leave data null.
  for (size_t bytes : {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max() - 4000,
                       std::numeric_limits<size_t>::max() / 2 + 1}) {
    ZeroedBuffer buffer;
    EXPECT_FALSE(buffer.Allocate(bytes, 128));
    EXPECT_EQ(buffer.data(), nullptr);
  }
}

TEST(ZeroedBufferTest, LargeStorageTurnsReadZeroAfterEveryAllocation) {
  // 2 actions x 150 rivers x 1000 hands of floats: a mapped buffer whose turns are not
  // cleared again on first use.
  const RiverLayout layout = BuildRiverLayout(2, {std::vector<int32_t>(150, 1000), {7}});
  RiverStorage storage(&layout);
  // The second round checks that the values written in the first do not survive reallocation of
  // the same storage.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(storage.Allocate());
    EXPECT_FALSE(storage.IsTurnReady(0));
    EXPECT_EQ(RowOf(storage, 0, 149, 1), std::vector<float>(1000, 0.0f));
    EXPECT_EQ(RowOf(storage, 1, 0, 0), std::vector<float>(7, 0.0f));
    storage.SetRow(0, 149, 1, ArrayOf(std::vector<float>(1000, 5.0f)));
    storage.SetRow(1, 0, 0, ArrayOf({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(RowOf(storage, 0, 149, 1), std::vector<float>(1000, 5.0f));
    // The neighbouring row, differing only in the last index, stays zero after the write.
    EXPECT_EQ(RowOf(storage, 0, 149, 0), std::vector<float>(1000, 0.0f));
  }
}

}  // namespace
