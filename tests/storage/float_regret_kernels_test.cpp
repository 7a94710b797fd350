/*
 * Checks the float regret kernels picked by KernelIsa. updateFloatRegrets moves each hand's regret
 * by the three-quarter power of the action value minus the node value: up when that difference is
 * non-negative and down otherwise. Any result below FLT_MIN becomes zero, and a set mask byte
 * leaves its hand unchanged. Vector bodies are held to the scalar kernel within a tolerance and to
 * a written-out AVX2 form bit for bit; their tails must match the scalar kernel bit for bit. The
 * one-node pass and the reach split are compared with NormaliseFloatRows followed by the separate
 * steps.
 */
#include "storage/float_regret_kernels.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "storage/estimate_lanes.h"
#include "storage/row_kernels.h"

// The separate steps below round every product before adding it, as the kernels do.
#pragma GCC optimize("fp-contract=off")

namespace {

TEST(FloatRegretKernelsTest, StepsByThreeQuarterPowerInEveryBody) {
  // Per hand: regret, difference, expected regret (exact up to the estimate's last bits).
  struct Case {
    float regret;
    float d;
    float after;
  } cases[] = {
      {0, 16, 8}, {8, -16, 0},    {10, -16, 2},   {5, 0, 5},   {1, 1, 2},
      {0, -3, 0}, {1e-38f, 0, 0}, {2, 1e-39f, 2}, {7, 81, 34}, {100, -0.0625f, 99.875f},
  };
  // With vectors of eight floats, as the tail test's n & ~7 assumes, 19 hands are two full vectors
  // and three tail hands, so each case runs through both paths of every ISA.
  constexpr int32_t kHands = 19;  // two full vectors and a tail
  for (KernelIsa isa : AllIsas()) {
    for (const Case& c : cases) {
      // Node values of 1 and action values of 1 + d make the difference d. So {7, 81} steps by
      // 81^0.75 = 27 up to 34, and {10, -16} steps down by 16^0.75 = 8 to 2. {1e-38, 0} ends at 0
      // because 1e-38 is below FLT_MIN, and 1.0f + 1e-39f rounds to 1.0f, so that case has no
      // difference at all.
      TestRow<float> row(kHands, c.regret);
      const TestRow<float> node(kHands, 1.0f), action(kHands, 1.0f + c.d);
      FloatRegretKernelsFor(isa).updateFloatRegrets(row.data(), node.data(), action.data(), kHands, nullptr);
      for (int32_t h = 0; h < kHands; ++h) {
        // The tolerance grows with the expected value because the root estimate's error is
        // relative.
        EXPECT_NEAR(row[h], c.after, 1e-5f * (1 + c.after)) << IsaName(isa) << " " << c.regret << " " << c.d;
      }
    }
  }
}

TEST(FloatRegretKernelsTest, VectorBodyAgreesWithTheReference) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (KernelIsa isa : VectorIsas()) {
    for (int32_t n : KernelTestLengths()) {
      std::mt19937 rng(77u + static_cast<uint32_t>(n));
      std::uniform_real_distribution<float> value(-50.0f, 50.0f);
      std::uniform_real_distribution<float> regret(0.0f, 30.0f);
      TestRow<float> start(n), node(n), action(n);
      TestRow<uint8_t> mask(n);
      for (int32_t h = 0; h < n; ++h) {
        // Zero regrets, differences of exactly 0, a NaN action at hand 9 and a random quarter of
        // masked hands reach the corner cases of the vector body.
        start[h] = h % 7 == 3 ? 0.0f : regret(rng);
        node[h] = value(rng);
        action[h] = h % 11 == 5 ? node[h] : value(rng);  // some differences of exactly 0
        mask[h] = rng() % 4 == 0;
      }
      // A NaN action gives a NaN difference. ASSERT_NEAR and ASSERT_GE both fail on NaN, so hand 9
      // must come out as a non-negative number from both kernels.
      if (n > 9) action[9] = nan;
      for (bool masked : {false, true}) {
        for (bool lazyZero : {false, true}) {
          TestRow<float> expected = start, actual = start;
          // A null action row stands for an all-zero row, as the node-value sum in the one-pass
          // test also treats it.
          const float* a = lazyZero ? nullptr : action.data();
          const uint8_t* m = masked ? mask.data() : nullptr;
          FloatRegretKernelsFor(KernelIsa::kScalar).updateFloatRegrets(expected.data(), node.data(), a, n, m);
          FloatRegretKernelsFor(isa).updateFloatRegrets(actual.data(), node.data(), a, n, m);
          for (int32_t h = 0; h < n; ++h) {
            if (masked && mask[h]) {
              ASSERT_EQ(actual[h], start[h]) << n << " masked hand " << h;
              continue;
            }
            // The estimate's error scales with the larger of the regret and the step.
            const float scale = 1 + start[h] + std::fabs(expected[h] - start[h]);
            ASSERT_NEAR(actual[h], expected[h], 2e-6f * scale)
                << IsaName(isa) << " n=" << n << " h=" << h << " masked=" << masked << " lazy=" << lazyZero;
            // A step never leaves a regret below zero.
            ASSERT_GE(actual[h], 0.0f);
          }
        }
      }
    }
  }
}

// The vector step written out in full: each root masked by its own input, the direction from
// d >= 0. The body takes shortcuts that must give these bits on every input.
CORVANE_TARGET_AVX2 __m256 MaskedRoot(__m256 x) {
  // Takes one Newton step on the reciprocal square root estimate g: y = 0.5·xg·(3 − xg·g) ≈
  // sqrt(x). For x = 4 and an exact g = 0.5 this gives 0.5·2·(3 − 1) = 2.
  const __m256 g = estimate_lanes::Rsqrt(x);
  const __m256 xg = _mm256_mul_ps(x, g);
  const __m256 y = _mm256_mul_ps(_mm256_mul_ps(xg, _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(xg, g))),
                                 _mm256_set1_ps(0.5f));
  // Lanes below FLT_MIN become +0: zero, denormals and NaN, since the ordered compare is false for
  // NaN. Whatever the estimate gives at zero therefore never reaches the output as a 0·inf NaN.
  return _mm256_and_ps(y, _mm256_cmp_ps(x, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ));
}

CORVANE_TARGET_AVX2 void FullFormSteps(float* row, const float* node, const float* action, int32_t n) {
  // Only whole blocks of eight hands are stepped, and the one caller passes a multiple of eight.
  for (int32_t h = 0; h + 8 <= n; h += 8) {
    const __m256 old = _mm256_loadu_ps(row + h);
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(action + h), _mm256_loadu_ps(node + h));
    // Clearing the sign bit gives |d|.
    const __m256 root = MaskedRoot(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), d));
    // sqrt(|d|)·sqrt(sqrt(|d|)) = |d|^0.75. For d = 16 the root is 4, its root is 2, and the step
    // is 8.
    const __m256 step = _mm256_mul_ps(root, MaskedRoot(root));
    // A NaN d compares false here, but its step is already 0, so the lane keeps old until the
    // final mask.
    const __m256 grows = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_GE_OQ);
    const __m256 v = _mm256_blendv_ps(_mm256_sub_ps(old, step), _mm256_add_ps(old, step), grows);
    // Zeroing everything below FLT_MIN floors the regret at 0. It also turns negative, denormal
    // and NaN results into +0; for example, old 8 with d = −16 gives 0.
    _mm256_storeu_ps(row + h, _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ)));
  }
}

TEST(FloatRegretKernelsTest, VectorStepGivesTheFullFormOnEveryInput) {
  if (!CpuSupportsIsa(KernelIsa::kAvx2)) GTEST_SKIP();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> specials = {0.0f,   -0.0f,   inf,     -inf,     nan,    -nan, FLT_MIN, -FLT_MIN,
                                       1e-45f, -1e-45f, FLT_MAX, -FLT_MAX, 1e-20f, 1.0f, -1.0f};
  std::mt19937 rng(5);
  // 4096 is a multiple of eight, so FullFormSteps covers every hand and no tail is left out of the
  // comparison.
  constexpr int32_t kHands = 4096;
  for (int round = 0; round < 64; ++round) {
    std::vector<float> start(kHands), node(kHands), action(kHands);
    for (int32_t h = 0; h < kHands; ++h) {
      // Any bit pattern, the special values, and plain values with small differences.
      for (float* x : {&start[h], &node[h], &action[h]}) {
        // Raw random bits produce infinities, NaNs and denormals that the value distributions of
        // the other tests never give.
        const uint32_t bits = rng();
        std::memcpy(x, &bits, sizeof bits);
        if (rng() % 4 == 0) *x = specials[rng() % specials.size()];
      }
      // k = 0 gives a difference of exactly 0 for a finite action. k = 1 or 2 gives differences
      // near the rounding step of the action's magnitude.
      if (h % 5 == 0) node[h] = action[h] * (1.0f + 1e-7f * static_cast<float>(h % 3));
      // Makes some starting regrets non-negative, as the kernels' own outputs always are.
      if (h % 7 == 0) start[h] = std::fabs(start[h]);
    }
    std::vector<float> expected = start, actual = start;
    FullFormSteps(expected.data(), node.data(), action.data(), kHands);
    FloatRegretKernelsFor(KernelIsa::kAvx2)
        .updateFloatRegrets(actual.data(), node.data(), action.data(), kHands, nullptr);
    ASSERT_TRUE(SameBits(actual, expected)) << "round " << round;
  }
}

TEST(FloatRegretKernelsTest, VectorTailStepsExactlyAsTheReference) {
  const std::vector<float> specials = {0.0f,
                                       -0.0f,
                                       std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN(),
                                       FLT_MIN,
                                       1e-45f,
                                       FLT_MAX};
  for (KernelIsa isa : VectorIsas()) {
    for (int32_t n : KernelTestLengths()) {
      std::mt19937 rng(300u + static_cast<uint32_t>(n));
      const TestRow<float> start(RandomValuesWith(n, rng, specials)),
          node(RandomValuesWith(n, rng, specials));
      const TestRow<float> action(RandomValuesWith(n, rng, specials));
      TestRow<uint8_t> mask(n);
      for (int32_t h = 0; h < n; ++h) mask[h] = rng() % 3 == 0;
      for (bool masked : {false, true}) {
        TestRow<float> expected = start, actual = start;
        const uint8_t* m = masked ? mask.data() : nullptr;
        FloatRegretKernelsFor(KernelIsa::kScalar)
            .updateFloatRegrets(expected.data(), node.data(), action.data(), n, m);
        FloatRegretKernelsFor(isa).updateFloatRegrets(actual.data(), node.data(), action.data(), n, m);
        // tail is the start of the last partial block. With n = 19 it is 16, so hands 16 to 18
        // must match the scalar kernel bit for bit, while the body is held only within tolerance
        // by the earlier test.
        const int32_t tail = n & ~7;
        const std::vector<float> e = expected.values(), a = actual.values();
        ASSERT_TRUE(SameBits(std::vector<float>(a.begin() + tail, a.end()),
                             std::vector<float>(e.begin() + tail, e.end())))
            << IsaName(isa) << " n=" << n << " masked=" << masked;
      }
    }
  }
}

// Rows of one node for the one-pass kernels: regrets with zeros (some hands with every row 0
// take the defaults) and action values with a NaN.
struct NodeCase {
  std::vector<TestRow<float>> rows, values;
  TestRow<float> reach;
  TestRow<uint8_t> mask;
  std::vector<float> defaults;

  // Hands with h % 5 == 1 are 0 in every row and so take the defaults. Those are 0.5 for the first
  // action and 0.5 / actions for each other, e.g. 0.5, 1/6, 1/6 for three actions. The reach holds
  // negative values and zeros at h % 6 == 2.
  NodeCase(int32_t actions, int32_t n, uint32_t seed) : reach(n), mask(n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> regret(0.0f, 30.0f), value(-50.0f, 50.0f);
    for (int32_t a = 0; a < actions; ++a) {
      rows.emplace_back(n);
      values.emplace_back(n);
      defaults.push_back(a == 0 ? 0.5f : 0.5f / static_cast<float>(actions));
      for (int32_t h = 0; h < n; ++h) {
        rows[a][h] = h % 5 == 1 || rng() % 3 == 0 ? 0.0f : regret(rng);
        values[a][h] = value(rng);
      }
    }
    for (int32_t h = 0; h < n; ++h) {
      reach[h] = h % 6 == 2 ? 0.0f : value(rng);
      mask[h] = rng() % 4 == 0;
    }
    // Only the last action's value row gets a NaN, at hand 11, and only when n > 11.
    if (n > 11) values[actions - 1][11] = std::numeric_limits<float>::quiet_NaN();
  }
};

std::vector<float*> RowPointers(std::vector<TestRow<float>>& rows) {
  std::vector<float*> pointers;
  for (TestRow<float>& row : rows) pointers.push_back(row.data());
  return pointers;
}

TEST(FloatRegretKernelsTest, OneNodePassGivesTheSeparateStepsBitForBit) {
  for (KernelIsa isa : AllIsas()) {
    // Up to seven actions: wide nodes step their rows in groups of three and two.
    for (int32_t actions = 1; actions <= 7; ++actions) {
      for (int32_t n : KernelTestLengths()) {
        // 0: every action has values; 1: the first is lazy zero; 2: a later one is.
        for (int32_t lazy = 0; lazy < 3; ++lazy) {
          for (bool masked : {false, true}) {
            NodeCase c(actions, n, 31u * static_cast<uint32_t>(n) + static_cast<uint32_t>(actions));
            std::vector<const float*> values;
            for (int32_t a = 0; a < actions; ++a) {
              // lazy == 2 needs a > 0, so with a single action it repeats the lazy == 0 case.
              const bool isLazy = (lazy == 1 && a == 0) || (lazy == 2 && a == actions - 1 && a > 0);
              values.push_back(isLazy ? nullptr : c.values[a].data());
            }
            const uint8_t* mask = masked ? c.mask.data() : nullptr;
            std::vector<TestRow<float>> expectedRows = c.rows, actualRows = c.rows;
            // The separate steps: shares, node value, one regret update per row.
            std::vector<TestRow<float>> shares(actions, TestRow<float>(n));
            std::vector<float*> shareRows = RowPointers(shares);
            std::vector<float*> expectedPointers = RowPointers(expectedRows);
            // All shares come from the rows before any step, and every expected row is stepped
            // against the same node values. The fused pass must reproduce that order.
            NormaliseFloatRows(
                RowKernelsFor(isa),
                std::vector<const float*>(expectedPointers.begin(), expectedPointers.end()).data(),
                shareRows.data(), actions, n, c.defaults.data());
            TestRow<float> expectedNode(n), actualNode(n);
            for (int32_t h = 0; h < n; ++h) {
              // The sum starts from the first product, not 0 + product, which keeps the sign of a
              // −0 product, since 0.0f + −0.0f is +0.0f. Products are added in action order, each
              // rounded before the add.
              float v = values[0] != nullptr ? shares[0][h] * values[0][h] : 0.0f;
              for (int32_t a = 1; a < actions; ++a) {
                if (values[a] != nullptr) v = v + shares[a][h] * values[a][h];
              }
              expectedNode[h] = v;
            }
            for (int32_t a = 0; a < actions; ++a) {
              FloatRegretKernelsFor(isa).updateFloatRegrets(expectedRows[a].data(), expectedNode.data(),
                                                            values[a], n, mask);
            }
            // Null entries in values pass through as lazy-zero actions, exactly as in the separate
            // steps.
            FloatRegretKernelsFor(isa).updateFloatRegretNode(RowPointers(actualRows).data(), values.data(),
                                                             actualNode.data(), actions, n, mask,
                                                             c.defaults.data());
            const std::string where = IsaName(isa) + " actions=" + std::to_string(actions) +
                                      " n=" + std::to_string(n) + " lazy=" + std::to_string(lazy) +
                                      " masked=" + std::to_string(masked);
            ASSERT_TRUE(SameBits(actualNode.values(), expectedNode.values())) << where;
            for (int32_t a = 0; a < actions; ++a) {
              ASSERT_TRUE(SameBits(actualRows[a].values(), expectedRows[a].values()))
                  << where << " row " << a;
            }
          }
        }
      }
    }
  }
}

TEST(FloatRegretKernelsTest, ReachSplitGivesSharesTimesReachBitForBit) {
  for (KernelIsa isa : AllIsas()) {
    for (int32_t actions = 1; actions <= 5; ++actions) {
      for (int32_t n : KernelTestLengths()) {
        NodeCase c(actions, n, 17u * static_cast<uint32_t>(n) + static_cast<uint32_t>(actions));
        // The last row is 0 and the first positive on every hand with a positive reach, so the last
        // output has no positive entry.
        if (actions > 1) {
          for (int32_t h = 0; h < n; ++h) {
            if (c.reach[h] > 0.0f) {
              c.rows[actions - 1][h] = 0.0f;
              c.rows[0][h] += 1.0f;
            }
          }
        }
        std::vector<float*> rowPointers = RowPointers(c.rows);
        const std::vector<const float*> rows(rowPointers.begin(), rowPointers.end());
        std::vector<TestRow<float>> expected(actions, TestRow<float>(n)), actual(actions, TestRow<float>(n));
        std::vector<float*> expectedPointers = RowPointers(expected);
        NormaliseFloatRows(RowKernelsFor(isa), rows.data(), expectedPointers.data(), actions, n,
                           c.defaults.data());
        // Bit a is set when some hand's reach times share for action a is positive.
        // splitReachFloat must return exactly that set.
        uint32_t expectedBits = 0;
        for (int32_t a = 0; a < actions; ++a) {
          for (int32_t h = 0; h < n; ++h) {
            expected[a][h] = c.reach[h] * expected[a][h];
            if (expected[a][h] > 0.0f) expectedBits |= 1u << a;
          }
        }
        const uint32_t bits = FloatRegretKernelsFor(isa).splitReachFloat(
            rows.data(), RowPointers(actual).data(), c.reach.data(), actions, n, c.defaults.data());
        const std::string where =
            IsaName(isa) + " actions=" + std::to_string(actions) + " n=" + std::to_string(n);
        EXPECT_EQ(bits, expectedBits) << where;
        if (actions > 1) {
          EXPECT_EQ(bits & (1u << (actions - 1)), 0u) << where;
        }
        for (int32_t a = 0; a < actions; ++a) {
          ASSERT_TRUE(SameBits(actual[a].values(), expected[a].values())) << where << " action " << a;
        }
      }
    }
  }
}

}  // namespace
