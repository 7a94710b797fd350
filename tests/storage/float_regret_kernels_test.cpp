#include "storage/float_regret_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_support.h"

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
  constexpr int32_t kHands = 19;  // two full vectors and a tail
  for (KernelIsa isa : AllIsas()) {
    for (const Case& c : cases) {
      TestRow<float> row(kHands, c.regret);
      const TestRow<float> node(kHands, 1.0f), action(kHands, 1.0f + c.d);
      FloatRegretKernelsFor(isa).updateFloatRegrets(row.data(), node.data(), action.data(), kHands, nullptr);
      for (int32_t h = 0; h < kHands; ++h) {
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
        start[h] = h % 7 == 3 ? 0.0f : regret(rng);
        node[h] = value(rng);
        action[h] = h % 11 == 5 ? node[h] : value(rng);  // some differences of exactly 0
        mask[h] = rng() % 4 == 0;
      }
      if (n > 9) action[9] = nan;
      for (bool masked : {false, true}) {
        for (bool lazyZero : {false, true}) {
          TestRow<float> expected = start, actual = start;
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
            ASSERT_GE(actual[h], 0.0f);
          }
        }
      }
    }
  }
}

}  // namespace
