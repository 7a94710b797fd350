/*
 * Checks the 16-bit regret kernels of every instruction set. updateRegretsU16 moves each unsigned
 * 16-bit entry by a step derived from its difference, clamped to 0..65535, and leaves locked hands
 * and differences inside the threshold alone; when groups are given it then replaces each run of
 * consecutive hands with its truncated mean, which averageHandGroupsU16 also does on its own.
 * Update wraps inputs in TestRow buffers and returns the resulting row. Fixed cases run on every
 * instruction set, while random rows compare each vector instruction set with the scalar kernel,
 * allowing a gap of one where estimated square roots enter.
 */
#include "storage/regret_kernels_u16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "storage/kernel_test_support.h"

namespace {

// 37 hands reach the 16- and 8-wide steps and the exact tail of the vector body.
constexpr int32_t kHands = 37;
// Scale 16: step factor c = 8, threshold t = 0.0625.
constexpr float kScale = 16.0f;

// Runs one updateRegretsU16 call on a copy of entries. An absent action-value array or mask
// becomes a null pointer rather than an empty row, a negative count means the whole row, and
// groups pass straight through, so one helper covers every combination the tests need.
std::vector<uint16_t> Update(KernelIsa isa, std::vector<uint16_t> entries,
                             const std::vector<float>& nodeValues, const std::vector<float>* actionValues,
                             const std::vector<int16_t>* groups = nullptr,
                             const std::vector<uint8_t>* mask = nullptr, int32_t count = -1,
                             float scale = kScale) {
  TestRow<uint16_t> row(entries);
  const TestRow<float> node(nodeValues);
  const TestRow<float> action(actionValues != nullptr ? *actionValues : std::vector<float>());
  const TestRow<uint8_t> lock(mask != nullptr ? *mask : std::vector<uint8_t>());
  RegretKernelsFor(isa).updateRegretsU16(
      row.data(), node.data(), actionValues != nullptr ? action.data() : nullptr,
      count >= 0 ? count : row.size(), groups, mask != nullptr ? lock.data() : nullptr, scale);
  return row.values();
}

TEST(RegretKernelsU16Test, StepConstants) {
  // Both constants come from the scale alone; at scale 16 the threshold is 1/16, the same relation
  // that gives threshold 2^-127 at scale 2^127 further down.
  const RegretStepConstants k(kScale);
  EXPECT_EQ(k.factor, 8.0f);
  EXPECT_EQ(k.threshold, 0.0625f);
}

TEST(RegretKernelsU16Test, StepsOfOneEntry) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    uint16_t entry;
    float d;
    uint16_t expected;
  } cases[] = {
      {100, 20.0f, 175},      // step trunc(75.66) = 75
      {100, -20.0f, 25},      //
      {50, -20.0f, 0},        // never below 0
      {0, -20.0f, 0},         //
      {100, 0.05f, 100},      // inside (-t, t)
      {100, -0.05f, 100},     //
      {100, nan, 100},        //
      {65500, 20.0f, 65535},  // held at the ceiling instead of wrapping
      {65535, 1e30f, 65535},  //
      {7, inf, 65535},        // an infinite difference steps by 65535
      {65535, -inf, 0},       //
      {100, 3e38f, 65535},    //
      {60000, -1e30f, 0},     //
  };
  // All 37 hands hold the same entry and difference, so the wide steps and the tail each meet
  // every case; node values are 0, so the difference is the action value.
  for (KernelIsa isa : AllIsas()) {
    for (const Case& c : cases) {
      const std::vector<float> node(kHands, 0.0f), action(kHands, c.d);
      EXPECT_EQ(Update(isa, std::vector<uint16_t>(kHands, c.entry), node, &action),
                std::vector<uint16_t>(kHands, c.expected))
          << IsaName(isa) << " entry " << c.entry << " d " << c.d;
    }
  }
}

TEST(RegretKernelsU16Test, ADifferenceOfExactlyTheThresholdStepsByOne) {
  // Exact in the reference; vector lanes may land one below through the estimated roots.
  const std::vector<float> node(kHands, 0.0f);
  for (float d : {0.0625f, -0.0625f}) {
    const std::vector<float> action(kHands, d);
    const std::vector<uint16_t> start(kHands, 100);
    // The scalar kernel must land on 101 or 99 exactly; vector kernels only need to be within one
    // of it.
    const uint16_t exact = d > 0 ? 101 : 99;
    EXPECT_EQ(Update(KernelIsa::kScalar, start, node, &action), std::vector<uint16_t>(kHands, exact)) << d;
    for (KernelIsa isa : AllIsas()) {
      for (uint16_t entry : Update(isa, start, node, &action)) {
        ASSERT_LE(std::abs(entry - exact), 1) << IsaName(isa) << " d " << d;
      }
    }
  }
}

TEST(RegretKernelsU16Test, WithoutActionValuesTheDifferenceIsMinusTheNodeValue) {
  std::vector<float> node(kHands);
  std::vector<uint16_t> expected(kHands);
  for (int32_t h = 0; h < kHands; ++h) {
    // With no action values, node 20 acts like a difference of -20 (100 to 25) and node -20 like
    // +20 (100 to 175), matching the single-entry table.
    node[h] = h % 2 == 0 ? 20.0f : -20.0f;
    expected[h] = h % 2 == 0 ? 25 : 175;
  }
  for (KernelIsa isa : AllIsas()) {
    EXPECT_EQ(Update(isa, std::vector<uint16_t>(kHands, 100), node, nullptr), expected) << IsaName(isa);
  }
}

TEST(RegretKernelsU16Test, LockedHandsAndZeroDifferencesKeepTheirEntries) {
  std::vector<uint16_t> entries(kHands);
  std::vector<float> node(kHands), action(kHands);
  std::vector<uint8_t> mask(kHands), allLocked(kHands, 1);
  for (int32_t h = 0; h < kHands; ++h) {
    // Entries run from 1000 to 36892 in steps of 997, inside 16 bits; node values run from -63 to
    // 63 in steps of 3.5, with hand 18 at 0.
    entries[h] = static_cast<uint16_t>(1000 + 997 * h);
    node[h] = static_cast<float>(h - 18) * 3.5f;
    action[h] = -node[h];
    // Every third hand is locked with a different nonzero byte (1, 4, 7, ...), so any nonzero mask
    // value must lock, not just 1.
    mask[h] = h % 3 == 0 ? static_cast<uint8_t>(h + 1) : 0;
  }
  for (KernelIsa isa : AllIsas()) {
    EXPECT_EQ(Update(isa, entries, node, &action, nullptr, &allLocked), entries) << IsaName(isa);
    // Passing node as the action values makes every difference zero, so nothing moves even without
    // a mask.
    EXPECT_EQ(Update(isa, entries, node, &node), entries) << IsaName(isa);
    const std::vector<uint16_t> stepped = Update(isa, entries, node, &action, nullptr, &mask);
    for (int32_t h = 0; h < kHands; ++h) {
      if (mask[h] != 0) {
        EXPECT_EQ(stepped[h], entries[h]) << IsaName(isa) << " hand " << h;
      } else if (node[h] != 0.0f) {
        EXPECT_NE(stepped[h], entries[h]) << IsaName(isa) << " hand " << h;
      }
    }
  }
}

TEST(RegretKernelsU16Test, GroupsTakeTheTruncatedMean) {
  const std::vector<int16_t> groups = {3, 1, 2};
  // Group 3 averages 10, 11, 13 to 34/3 = 11.33, truncated to 11; group 1 keeps 7; group 2
  // averages 0 and 5 to 2.5, truncated to 2.
  const std::vector<uint16_t> entries = {10, 11, 13, 7, 0, 5};
  const std::vector<uint16_t> expected = {11, 11, 11, 7, 2, 2};
  // Long groups reach the vector sums; a size of 0 is passed over.
  std::vector<int16_t> longGroups = {37, 0, 20, 1};
  std::vector<uint16_t> longEntries(58), longExpected(58);
  // The first 37 entries are 65535-h, whose sum is far past 16 bits, so sums must be widened; the
  // mean is exactly 65535 - 666/37 = 65517. The 20-hand group holds 2h for h = 37..56, mean 93,
  // and the single last hand keeps 114.
  for (int32_t h = 0; h < 58; ++h) longEntries[h] = static_cast<uint16_t>(h < 37 ? 65535 - h : 2 * h);
  for (int32_t h = 0; h < 58; ++h)
    longExpected[h] = static_cast<uint16_t>(h < 37 ? 65535 - 18 : h < 57 ? 93 : 114);
  for (KernelIsa isa : AllIsas()) {
    const RegretKernelSet& k = RegretKernelsFor(isa);
    TestRow<uint16_t> row(entries);
    // Count 0 is passed yet all six entries are averaged, so the group list sets how far averaging
    // reaches.
    k.averageHandGroupsU16(row.data(), 0, &groups);
    EXPECT_EQ(row.values(), expected) << IsaName(isa);
    TestRow<uint16_t> longRow(longEntries);
    k.averageHandGroupsU16(longRow.data(), 58, &longGroups);
    EXPECT_EQ(longRow.values(), longExpected) << IsaName(isa);
    // A count of 0 steps nothing but still applies the groups.
    EXPECT_EQ(Update(isa, entries, std::vector<float>(6, 50.0f), nullptr, &groups, nullptr, 0), expected)
        << IsaName(isa);
  }
}

TEST(RegretKernelsU16Test, VectorGroupMeansMatchTheScalarReferenceExactly) {
  // Runs of short groups (windows read and written past a group), long ones, empty ones and
  // rows that end right after a short group; entries past the groups stay as they are.
  std::mt19937 rng(41);
  for (int32_t trial = 0; trial < 400; ++trial) {
    std::vector<int16_t> groups;
    // Groups are added until their sizes reach a random target below 300, so the last one may
    // overshoot; a target of 0 leaves no groups and extent 0.
    const int32_t target = static_cast<int32_t>(rng() % 300);
    const int32_t longest = trial % 3 == 0 ? 40 : 6;
    for (int32_t total = 0; total < target;) {
      // About one size in nine is 0; otherwise sizes run 1..40 on every third trial and 1..6 on
      // the rest.
      const int16_t size = static_cast<int16_t>(rng() % 9 == 0 ? 0 : 1 + rng() % longest);
      groups.push_back(size);
      total += size;
    }
    int32_t extent = 0;
    for (int16_t size : groups) extent += size;
    // Twenty entries past the groups show whether a kernel writes beyond extent.
    std::vector<uint16_t> entries(extent + 20);
    // A quarter of entries sit in 65532..65535, so group sums press against the top of the 16-bit
    // range.
    for (uint16_t& e : entries) e = static_cast<uint16_t>(rng() % 4 == 0 ? 65535 - rng() % 4 : rng());
    std::vector<uint16_t> expected = entries;
    RegretKernelsFor(KernelIsa::kScalar).averageHandGroupsU16(expected.data(), extent, &groups);
    // The scalar kernel must itself leave the tail unchanged before its row can serve as the
    // expected one.
    ASSERT_TRUE(std::equal(expected.begin() + extent, expected.end(), entries.begin() + extent));
    for (KernelIsa isa : VectorIsas()) {
      std::vector<uint16_t> got = entries;
      RegretKernelsFor(isa).averageHandGroupsU16(got.data(), extent, &groups);
      ASSERT_EQ(got, expected) << IsaName(isa) << " trial " << trial;
    }
  }
}

TEST(RegretKernelsU16Test, GroupsApplyAfterTheStep) {
  const std::vector<int16_t> groups = {2};
  const std::vector<float> node = {0.0f, 0.0f}, action = {20.0f, -20.0f};
  for (KernelIsa isa : AllIsas()) {
    // The step comes first: 0 + 75 and 0 (clamped from below) average to 37.5, truncated to 37.
    // Averaging first would step two zeros to 75 and 0.
    EXPECT_EQ(Update(isa, {0, 0}, node, &action, &groups), (std::vector<uint16_t>{37, 37})) << IsaName(isa);
  }
}

TEST(RegretKernelsU16Test, GroupStepLeavesLockedHandsAlone) {
  // Hand 2 is locked: the group's other hands share the mean of the unlocked hands only, and a
  // group whose hands are all locked keeps its entries.
  const std::vector<int16_t> groups = {3, 2};
  const std::vector<uint8_t> mask = {0, 0, 1, 1, 1};
  const std::vector<float> zeros(5, 0.0f);
  for (KernelIsa isa : AllIsas()) {
    // All differences are zero, so only the groups act: unlocked 10 and 21 average to 15 (15.5
    // truncated) while locked 90 stays, and the fully locked second group keeps 4 and 8.
    EXPECT_EQ(Update(isa, {10, 21, 90, 4, 8}, zeros, &zeros, &groups, &mask),
              (std::vector<uint16_t>{15, 15, 90, 4, 8}))
        << IsaName(isa);
  }
}

// Random rows with the entries, differences and locks that reach every branch of the step.
struct RegretBlock {
  // One seeded generator draws every field, so a given n and seed always build the same block.
  RegretBlock(int32_t n, uint32_t seed) : entries(n), node(n), action(n), mask(n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float specials[] = {0.0f,
                              0.0625f,
                              -0.0625f,
                              0.06f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              1e30f};
    for (int32_t h = 0; h < n; ++h) {
      const float u = unit(rng);
      // 30% of entries are 0 and 5% lie in 65528..65535, so clamping at both ends happens often;
      // the rest are uniform over 16 bits.
      entries[h] = static_cast<uint16_t>(u < 0.3f ? 0 : u < 0.35f ? 65535 - rng() % 8 : rng() % 65536);
      node[h] = 200.0f * (unit(rng) - 0.5f);
      // One action in ten is node plus a special value, giving differences at the threshold, 0.06
      // just inside it, infinities, NaN and 1e30; the rest are independent draws in [-100, 100).
      action[h] = unit(rng) < 0.1f ? node[h] + specials[rng() % 8] : 200.0f * (unit(rng) - 0.5f);
      // A quarter of hands are locked with a byte in 1..255.
      mask[h] = unit(rng) < 0.25f ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    }
    for (int32_t left = n; left > 0;) {
      // Sizes are 1..24, the last one trimmed so they sum to exactly n.
      const int16_t size = static_cast<int16_t>(std::min<int32_t>(left, 1 + rng() % 24));
      groups.push_back(size);
      left -= size;
    }
  }
  std::vector<uint16_t> entries;
  std::vector<float> node, action;
  std::vector<uint8_t> mask;
  std::vector<int16_t> groups;
};

TEST(RegretKernelsU16Test, VectorBodiesAgreeWithTheScalarReference) {
  if (VectorIsas().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  for (int32_t n : KernelTestLengths()) {
    const RegretBlock block(n, 7000u + static_cast<uint32_t>(n));
    for (int variant = 0; variant < 8; ++variant) {
      // The three low bits switch action values, mask and groups independently, covering all eight
      // combinations.
      const bool withActions = variant & 1, withMask = variant & 2, withGroups = variant & 4;
      const auto run = [&](KernelIsa isa) {
        return Update(isa, block.entries, block.node, withActions ? &block.action : nullptr,
                      withGroups ? &block.groups : nullptr, withMask ? &block.mask : nullptr);
      };
      const std::vector<uint16_t> reference = run(KernelIsa::kScalar);
      for (KernelIsa isa : VectorIsas()) {
        const std::vector<uint16_t> got = run(isa);
        for (int32_t h = 0; h < n; ++h) {
          // Estimated square roots may move a step by one.
          ASSERT_LE(std::abs(got[h] - reference[h]), 1)
              << IsaName(isa) << " n=" << n << " actions " << withActions << " mask " << withMask
              << " groups " << withGroups << " hand " << h;
          // Locked hands must keep their entry exactly, checked only without groups, where no
          // averaging follows the step.
          if (withMask && block.mask[h] != 0 && !withGroups) {
            ASSERT_EQ(got[h], block.entries[h]);
          }
        }
      }
    }
  }
}

// Threshold t = 2^-127 below FLT_MIN: differences between t and FLT_MIN take no estimated
// root in vector lanes (a step of 0 where the reference steps by 1), never the reciprocal
// square root of a subnormal (which would step by 65535).
TEST(RegretKernelsU16Test, ThresholdBelowTheSmallestNormalFloat) {
  if (VectorIsas().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  std::mt19937 rng(29);
  // Exponents -131..-118 straddle the threshold 2^-127 and FLT_MIN = 2^-126, so differences fall
  // below t, between t and FLT_MIN, and in normal range, with mantissas 1.0 and -1.5 giving both
  // signs.
  std::uniform_int_distribution<int> exponent(-131, -118);
  std::vector<uint16_t> entries(kHands);
  std::vector<float> node(kHands), action(kHands, 0.0f);
  for (int32_t h = 0; h < kHands; ++h) {
    entries[h] = static_cast<uint16_t>(rng() % 200);
    node[h] = std::ldexp(rng() % 2 == 0 ? 1.0f : -1.5f, exponent(rng));
  }
  const std::vector<uint16_t> reference =
      Update(KernelIsa::kScalar, entries, node, &action, nullptr, nullptr, -1, 0x1p127f);
  for (KernelIsa isa : VectorIsas()) {
    const std::vector<uint16_t> got = Update(isa, entries, node, &action, nullptr, nullptr, -1, 0x1p127f);
    for (int32_t h = 0; h < kHands; ++h)
      ASSERT_LE(std::abs(got[h] - reference[h]), 1) << IsaName(isa) << " " << h;
  }
}

}  // namespace
