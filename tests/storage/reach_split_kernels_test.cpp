/*
 * Checks the reach-split kernels of every instruction set this processor runs against fixed cases
 * and against the scalar body. Each call splits a reach row into one output row per action, by
 * shares taken from that action's 16-bit regret row, or by the default shares when a hand's
 * regrets are all zero. The return value is compared as a number: 3 sets bits 0 and 1 and 5 sets
 * bits 0 and 2, matching the outputs that receive reach in these cases.
 */
#include "storage/reach_split_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel_test_support.h"

namespace {

TEST(ReachSplitKernelsTest, SharesTimesReachWithDefaultsForEmptyRows) {
  constexpr int32_t kHands = 21;
  const float defaults[3] = {0.9f, 0.05f, 0.05f};
  for (KernelIsa isa : AllIsas()) {
    const ReachSplitKernelSet& k = ReachSplitKernelsFor(isa);
    TestRow<float> reach(kHands, 2.0f), out0(kHands), out1(kHands), out2(kHands);
    const TestRow<uint16_t> zero(kHands, 0), three(kHands, 3), one(kHands, 1);
    // All-zero regrets take the defaults, and the second output is the reach times 1 - 0.9, not
    // the reach times defaults[1].
    EXPECT_EQ(k.splitReachTwoShort(out0.data(), out1.data(), reach.data(), zero.data(), zero.data(), kHands,
                                   defaults),
              3u);
    for (int32_t h = 0; h < kHands; ++h) {
      EXPECT_EQ(out0[h], 2.0f * 0.9f) << IsaName(isa);
      EXPECT_EQ(out1[h], 2.0f * (1.0f - 0.9f)) << IsaName(isa);
    }
    // Regrets (3, 0, 1): shares 0.75, 0, 0.25; the empty middle output is reported.
    EXPECT_EQ(k.splitReachThreeShort(out0.data(), out1.data(), out2.data(), reach.data(), three.data(),
                                     zero.data(), one.data(), kHands, defaults),
              5u);
    // Shares 3/4 and 1/4 of a reach of 2 give 1.5 and 0.5; the middle output is exactly zero.
    for (int32_t h = 0; h < kHands; ++h) {
      EXPECT_NEAR(out0[h], 1.5f, 1e-6f) << IsaName(isa);
      EXPECT_EQ(out1[h], 0.0f) << IsaName(isa);
      EXPECT_NEAR(out2[h], 0.5f, 1e-6f) << IsaName(isa);
    }
    // A zero reach reports no output.
    const TestRow<float> noReach(kHands, 0.0f);
    EXPECT_EQ(k.splitReachTwoShort(out0.data(), out1.data(), noReach.data(), three.data(), one.data(), kHands,
                                   defaults),
              0u);
    // Reach on the last hand alone, after the last group of eight: its outputs are reported.
    TestRow<float> lastReach(kHands, 0.0f);
    // With 21 hands, the groups of eight end at hand 16, so hand 20 lies in a tail of 5 hands that
    // the return value must still cover.
    lastReach[kHands - 1] = 2.0f;
    EXPECT_EQ(k.splitReachTwoShort(out0.data(), out1.data(), lastReach.data(), three.data(), one.data(),
                                   kHands, defaults),
              3u);
    EXPECT_EQ(k.splitReachThreeShort(out0.data(), out1.data(), out2.data(), lastReach.data(), three.data(),
                                     zero.data(), one.data(), kHands, defaults),
              5u);
  }
}

// The last action's share is 1 less the others, which the reciprocal estimate (and the rounding
// of two quotients) may put above 1: it stays at 0, not a unit of the last place below it, so
// no negative reach goes down the tree. Every 16-bit entry alone, and beside a second one.
TEST(ReachSplitKernelsTest, TheLastShareIsNeverNegative) {
  // 65535 hands let a[h] = h + 1 take every nonzero 16-bit entry once.
  constexpr int32_t kHands = 65535;
  const float defaults[3] = {0.5f, 0.25f, 0.25f};
  TestRow<float> reach(kHands, 1.0f), out0(kHands), out1(kHands), out2(kHands);
  TestRow<uint16_t> a(kHands), b(kHands), none(kHands, 0);
  for (int32_t h = 0; h < kHands; ++h) {
    a[h] = static_cast<uint16_t>(h + 1);
    // h * 7919 stays below 5.2e8, inside int32_t, before the modulo.
    b[h] = static_cast<uint16_t>((h * 7919 + 1) % 65536);
  }
  // signbit also counts -0.0, so a last share that comes out as -0 fails the test as a negative
  // would.
  auto negatives = [](const TestRow<float>& out) {
    int32_t count = 0;
    for (int32_t h = 0; h < kHands; ++h) count += std::signbit(out[h]) ? 1 : 0;
    return count;
  };
  for (KernelIsa isa : AllIsas()) {
    const ReachSplitKernelSet& k = ReachSplitKernelsFor(isa);
    k.splitReachTwoShort(out0.data(), out1.data(), reach.data(), a.data(), none.data(), kHands, defaults);
    EXPECT_EQ(negatives(out1), 0) << IsaName(isa) << ", two actions";
    k.splitReachThreeShort(out0.data(), out1.data(), out2.data(), reach.data(), a.data(), b.data(),
                           none.data(), kHands, defaults);
    EXPECT_EQ(negatives(out2), 0) << IsaName(isa) << ", three actions";
  }
}

// The hands after the last group of eight divide exactly, as the reference does: bit for bit
// equal outputs there.
TEST(ReachSplitKernelsTest, VectorBodiesAgreeWithTheReference) {
  const float defaults[3] = {0.6f, 0.3f, 0.1f};
  for (KernelIsa isa : VectorIsas()) {
    for (int32_t n : KernelTestLengths()) {
      // The seed depends on the length, so a failure at one length can be replayed alone.
      std::mt19937 rng(500u + static_cast<uint32_t>(n));
      TestRow<float> reach(n);
      TestRow<uint16_t> a(n), b(n), c(n);
      for (int32_t h = 0; h < n; ++h) {
        // Every 13th hand has zero reach and every 5th has all-zero regrets, so the zero-reach and
        // default-share paths appear at every length.
        reach[h] = h % 13 == 4 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);
        const bool empty = h % 5 == 2;
        a[h] = empty ? 0 : static_cast<uint16_t>(rng());
        b[h] = empty ? 0 : static_cast<uint16_t>(rng() % 100);
        c[h] = empty ? 0 : static_cast<uint16_t>(rng());
      }
      TestRow<float> e0(n), e1(n), e2(n), v0(n), v1(n), v2(n);
      const ReachSplitKernelSet& ref = ReachSplitKernelsFor(KernelIsa::kScalar);
      const ReachSplitKernelSet& vec = ReachSplitKernelsFor(isa);
      EXPECT_EQ(vec.splitReachTwoShort(v0.data(), v1.data(), reach.data(), a.data(), b.data(), n, defaults),
                ref.splitReachTwoShort(e0.data(), e1.data(), reach.data(), a.data(), b.data(), n, defaults))
          << n;
      for (int32_t h = 0; h < n; ++h) {
        // The tolerance grows with the output, leaving room for the vector bodies' reciprocal
        // estimate.
        ASSERT_NEAR(v0[h], e0[h], 1e-6f * (1 + e0[h])) << n << " " << h;
        ASSERT_NEAR(v1[h], e1[h], 1e-6f * (1 + e1[h])) << n << " " << h;
      }
      // n - n % 8 is the first hand after the last group of eight, e.g. 16 for n = 21, where the
      // outputs must match the reference bit for bit.
      for (int32_t h = n - n % 8; h < n; ++h) {
        ASSERT_EQ(v0[h], e0[h]) << n << " " << h;
        ASSERT_EQ(v1[h], e1[h]) << n << " " << h;
      }
      EXPECT_EQ(vec.splitReachThreeShort(v0.data(), v1.data(), v2.data(), reach.data(), a.data(), b.data(),
                                         c.data(), n, defaults),
                ref.splitReachThreeShort(e0.data(), e1.data(), e2.data(), reach.data(), a.data(), b.data(),
                                         c.data(), n, defaults))
          << n;
      for (int32_t h = 0; h < n; ++h) {
        ASSERT_NEAR(v0[h], e0[h], 1e-6f * (1 + e0[h])) << n << " " << h;
        ASSERT_NEAR(v1[h], e1[h], 1e-6f * (1 + e1[h])) << n << " " << h;
        // The last share is 1 less the other two, so it carries the error of both quotients, hence
        // twice the tolerance.
        ASSERT_NEAR(v2[h], e2[h], 2e-6f * (1 + e2[h])) << n << " " << h;
      }
      for (int32_t h = n - n % 8; h < n; ++h) {
        ASSERT_EQ(v0[h], e0[h]) << n << " " << h;
        ASSERT_EQ(v1[h], e1[h]) << n << " " << h;
        ASSERT_EQ(v2[h], e2[h]) << n << " " << h;
      }
    }
  }
}

}  // namespace
