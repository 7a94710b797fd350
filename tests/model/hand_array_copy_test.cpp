/*
 * Checks that CopyHandArray gives the destination its own buffer holding the source's values and
 * count, whatever count or buffer the destination had before. It also checks that a source with a
 * count but null data leaves the destination with null data and that count.
 */
#include "model/hand_array_copy.h"

#include <gtest/gtest.h>

namespace {

void Fill(HandArray& a, int count, float first) {
  a.Resize(count, /*usePool=*/false);
  for (int i = 0; i < count; ++i) a.data[i] = first + static_cast<float>(i);
}

TEST(CopyHandArrayTest, ValuesCountsAndLazyZero) {
  HandArray src;
  Fill(src, 5, 1.0f);
  struct Case {
    const char* name;
    int dstCount;
    bool dstAllocated;
  } cases[] = {
      {"empty", 0, false}, {"other count", 9, true}, {"same count", 5, true}, {"lazy same count", 5, false}};
  for (const Case& c : cases) {
    HandArray dst;
    if (c.dstAllocated) Fill(dst, c.dstCount, 100.0f);
    // Setting count after Fill turns the "lazy same count" case into a count of 5 with null data.
    dst.count = c.dstCount;
    CopyHandArray(dst, src, /*usePool=*/false);
    ASSERT_EQ(dst.count, 5) << c.name;
    ASSERT_NE(dst.data, nullptr) << c.name;
    EXPECT_NE(dst.data, src.data) << c.name;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst.data[i], 1.0f + static_cast<float>(i)) << c.name;
  }

  HandArray lazy;
  lazy.count = 7;
  HandArray dst;
  Fill(dst, 3, 0.0f);
  CopyHandArray(dst, lazy, /*usePool=*/false);
  EXPECT_EQ(dst.data, nullptr);
  EXPECT_EQ(dst.count, 7);
}

}  // namespace
