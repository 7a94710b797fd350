#include "storage/fused_regret_kernels_u16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "storage/kernel_test_support.h"
#include "storage/regret_kernels_u16.h"

// Tolerances: the vector bodies divide by a refined reciprocal estimate and, for two actions
// in a set with an all-zero hand, form the differences from the shares, so node values agree
// with the reference within kValueTolerance of the action values' magnitude and entries
// within one step unit. Everything else (the examples, saturation, NaN, the one-row shortcut,
// the group means) is exact.

namespace {

// Scale 16: step factor c = 8, threshold t = 0.0625.
constexpr float kScale = 16.0f;
constexpr double kValueTolerance = 4e-6;

struct Block {
  std::vector<std::vector<uint16_t>> rows;
  std::vector<std::vector<float>> values;
  std::vector<float> node;
};

// Runs one body on misaligned rows that end at their allocation's end.
Block Fused(KernelIsa isa, const std::vector<std::vector<uint16_t>>& rows,
            const std::vector<std::vector<float>>& values, const std::vector<float>& defaults,
            const std::vector<int16_t>* groups = nullptr, int32_t count = -1, float scale = kScale) {
  const int n = static_cast<int>(rows.size());
  std::vector<TestRow<uint16_t>> r(rows.begin(), rows.end());
  std::vector<TestRow<float>> a(values.begin(), values.end());
  const int32_t hands = count >= 0 ? count : static_cast<int32_t>(rows[0].size());
  TestRow<float> node(static_cast<int32_t>(rows[0].size()), -7.0f);
  uint16_t* rowPtr[3];
  const float* valuePtr[3];
  for (int i = 0; i < n; ++i) {
    rowPtr[i] = r[i].data();
    valuePtr[i] = a[i].data();
  }
  const FusedRegretKernelSet& k = FusedRegretKernelsFor(isa);
  if (n == 2) {
    k.twoActions(rowPtr, node.data(), valuePtr, hands, groups, defaults.data(), scale);
  } else {
    k.threeActions(rowPtr, node.data(), valuePtr, hands, groups, defaults.data(), scale);
  }
  Block out;
  for (auto& row : r) out.rows.push_back(row.values());
  out.values = values;
  out.node = node.values();
  return out;
}

// Every vector body steps each entry to within one of the reference's, at `scale`.
void ExpectRowsWithinOneOfReference(const std::vector<std::vector<uint16_t>>& rows,
                                    const std::vector<std::vector<float>>& values,
                                    const std::vector<float>& defaults, float scale,
                                    const std::string& what) {
  const Block ref = Fused(KernelIsa::kScalar, rows, values, defaults, nullptr, -1, scale);
  for (KernelIsa isa : VectorIsas()) {
    const Block out = Fused(isa, rows, values, defaults, nullptr, -1, scale);
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t h = 0; h < rows[i].size(); ++h) {
        ASSERT_LE(std::abs(out.rows[i][h] - ref.rows[i][h]), 1)
            << IsaName(isa) << " " << what << " row " << i << " hand " << h;
      }
    }
  }
}

// One hand repeated over 37 hands: a block of 16, then 8 in vector lanes, then singles.
std::vector<std::vector<uint16_t>> Repeat(std::vector<uint16_t> entries) {
  std::vector<std::vector<uint16_t>> rows;
  for (uint16_t e : entries) rows.push_back(std::vector<uint16_t>(37, e));
  return rows;
}
std::vector<std::vector<float>> Repeat(std::vector<float> values) {
  std::vector<std::vector<float>> rows;
  for (float v : values) rows.push_back(std::vector<float>(37, v));
  return rows;
}

struct Example {
  std::vector<uint16_t> entries;
  std::vector<float> defaults;
  std::vector<float> values;
  float node;
  std::vector<uint16_t> after;
};

TEST(FusedRegretKernelsTest, Examples) {
  const std::vector<Example> examples = {
      {{30, 10}, {0.9f, 0.1f}, {4, 12}, 6.0f, {17, 40}},
      {{0, 0}, {0.9f, 0.1f}, {20, 0}, 18.0f, {13, 0}},
      {{0, 0, 0}, {0.9f, 0.05f, 0.05f}, {0, 40, 0}, 2.0f, {0, 122, 0}},
  };
  for (const Example& e : examples) {
    for (KernelIsa isa : AllIsas()) {
      const Block out = Fused(isa, Repeat(e.entries), Repeat(e.values), e.defaults);
      for (size_t i = 0; i < e.after.size(); ++i) {
        EXPECT_EQ(out.rows[i], std::vector<uint16_t>(37, e.after[i])) << IsaName(isa) << " row " << i;
      }
      for (float v : out.node) {
        if (isa == KernelIsa::kScalar) {
          EXPECT_EQ(v, e.node);
        } else {
          EXPECT_FLOAT_EQ(v, e.node) << IsaName(isa);
        }
      }
    }
  }
}

// All regret on one action over a whole block: its shares are exactly 1 and 0, the node value
// is that action's value, the first row grows only where a0 - a1 >= t, the second stays.
TEST(FusedRegretKernelsTest, AllRegretOnOneAction) {
  std::vector<float> a0(37), a1(37);
  for (int h = 0; h < 37; ++h) {
    a0[h] = 0.01f * static_cast<float>(h) - 0.1f;
    a1[h] = 0.03f * static_cast<float>(h % 5);
  }
  for (KernelIsa isa : AllIsas()) {
    const Block out = Fused(isa, Repeat(std::vector<uint16_t>{0, 5}), {a0, a1}, {0.9f, 0.1f});
    for (int h = 0; h < 37; ++h) {
      EXPECT_EQ(out.node[h], a1[h]) << IsaName(isa) << " " << h;
      const float d = a0[h] - a1[h];
      const uint16_t grown = d >= 0.0625f ? static_cast<uint16_t>(RegretStepSize(d, 8.0f)) : 0;
      EXPECT_EQ(out.rows[0][h], grown) << IsaName(isa) << " " << h;
      EXPECT_EQ(out.rows[1][h], 5) << IsaName(isa) << " " << h;
    }
  }
}

// Entries hold at 65535, huge and infinite differences step by 65535, NaN leaves the rows.
TEST(FusedRegretKernelsTest, SaturationHugeStepsAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (KernelIsa isa : AllIsas()) {
    SCOPED_TRACE(IsaName(isa));
    Block out = Fused(isa, Repeat(std::vector<uint16_t>{65530, 65000}), Repeat(std::vector<float>{100, 0}),
                      {0.9f, 0.1f});
    EXPECT_EQ(out.rows[0], std::vector<uint16_t>(37, 65535));
    out =
        Fused(isa, Repeat(std::vector<uint16_t>{30, 10}), Repeat(std::vector<float>{1e30f, 0}), {0.9f, 0.1f});
    EXPECT_EQ(out.rows[0], std::vector<uint16_t>(37, 65535));
    EXPECT_EQ(out.rows[1], std::vector<uint16_t>(37, 0));
    out = Fused(isa, Repeat(std::vector<uint16_t>{30, 10, 7}), Repeat(std::vector<float>{inf, 0, 0}),
                {0.9f, 0.05f, 0.05f});
    EXPECT_EQ(out.rows[0], std::vector<uint16_t>(37, 30));  // inf - inf is NaN: unchanged
    EXPECT_EQ(out.rows[1], std::vector<uint16_t>(37, 0));
    EXPECT_EQ(out.rows[2], std::vector<uint16_t>(37, 0));
    out = Fused(isa, Repeat(std::vector<uint16_t>{30, 10}), Repeat(std::vector<float>{nan, 3}), {0.9f, 0.1f});
    EXPECT_EQ(out.rows[0], std::vector<uint16_t>(37, 30));
    EXPECT_EQ(out.rows[1], std::vector<uint16_t>(37, 10));
    for (float v : out.node) EXPECT_TRUE(std::isnan(v));
  }
}

// Groups even out every row after all hands are stepped, also for a count of 0, where no
// node value is written and no entry stepped.
TEST(FusedRegretKernelsTest, GroupsAverageEveryRow) {
  const std::vector<int16_t> groups = {3, 1, 4};
  for (KernelIsa isa : AllIsas()) {
    const Block none =
        Fused(isa, {{1, 2, 6, 9, 0, 4, 4, 5}, {3, 3, 3, 0, 8, 0, 0, 1}},
              {std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f)}, {0.9f, 0.1f}, &groups, 0);
    EXPECT_EQ(none.rows[0], (std::vector<uint16_t>{3, 3, 3, 9, 3, 3, 3, 3})) << IsaName(isa);
    EXPECT_EQ(none.rows[1], (std::vector<uint16_t>{3, 3, 3, 0, 2, 2, 2, 2})) << IsaName(isa);
    EXPECT_EQ(none.node, std::vector<float>(8, -7.0f));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> entry(0, 400);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    std::vector<std::vector<uint16_t>> rows(3, std::vector<uint16_t>(8));
    std::vector<std::vector<float>> values(3, std::vector<float>(8));
    for (int i = 0; i < 3; ++i) {
      for (int h = 0; h < 8; ++h) rows[i][h] = static_cast<uint16_t>(entry(rng)), values[i][h] = value(rng);
    }
    const Block out = Fused(isa, rows, values, {0.9f, 0.05f, 0.05f}, &groups);
    for (const auto& row : out.rows) {
      EXPECT_TRUE(row[0] == row[1] && row[1] == row[2]) << IsaName(isa);
      EXPECT_TRUE(row[4] == row[5] && row[5] == row[6] && row[6] == row[7]) << IsaName(isa);
    }
  }
}

// Random blocks of every kind (general, with all-zero hands, all regret on one row) against
// the reference on every tail length.
TEST(FusedRegretKernelsTest, VectorBodiesMatchReference) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<int> entry(0, 3000), kind(0, 5);
  std::uniform_real_distribution<float> value(-40.0f, 40.0f);
  for (int n : {2, 3}) {
    for (int32_t count : KernelTestLengths()) {
      std::vector<std::vector<uint16_t>> rows(n, std::vector<uint16_t>(count));
      std::vector<std::vector<float>> values(n, std::vector<float>(count));
      for (int32_t block = 0; block < count; block += 16) {
        const int k = kind(rng);  // 0: one row holds everything, 1: all-zero hands, else mixed
        const int only = (block / 16) % n;
        for (int32_t h = block; h < std::min(count, block + 16); ++h) {
          for (int i = 0; i < n; ++i) {
            int e = entry(rng);
            if (k == 0) e = i == only ? 1 + e : 0;
            if (k == 1 && h % 3 == 0) e = 0;
            if (k >= 4 && e < 600) e = e < 50 ? 65535 - e : 0;
            rows[i][h] = static_cast<uint16_t>(e);
            values[i][h] = value(rng);
          }
        }
      }
      const std::vector<float> defaults =
          n == 2 ? std::vector<float>{0.9f, 0.1f} : std::vector<float>{0.9f, 0.05f, 0.05f};
      const Block ref = Fused(KernelIsa::kScalar, rows, values, defaults);
      for (KernelIsa isa : VectorIsas()) {
        const Block out = Fused(isa, rows, values, defaults);
        for (int32_t h = 0; h < count; ++h) {
          double magnitude = 0.0;
          for (int i = 0; i < n; ++i) magnitude += std::fabs(values[i][h]);
          ASSERT_NEAR(out.node[h], ref.node[h], kValueTolerance * magnitude)
              << IsaName(isa) << " n " << n << " count " << count << " hand " << h;
          for (int i = 0; i < n; ++i) {
            ASSERT_LE(std::abs(out.rows[i][h] - ref.rows[i][h]), 1)
                << IsaName(isa) << " n " << n << " count " << count << " hand " << h << " row " << i;
          }
        }
      }
    }
  }
}

// A scale so large that the threshold t = 2^-127 lies below FLT_MIN: differences between t
// and FLT_MIN take no estimated root (a step of 0 where the reference steps by 1), and no
// lane may take the reciprocal square root of such a difference, which would step by 65535.
TEST(FusedRegretKernelsTest, ThresholdBelowTheSmallestNormalFloat) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> entry(0, 3000), exponent(-131, -118);
  for (int n : {2, 3}) {
    std::vector<std::vector<uint16_t>> rows(n, std::vector<uint16_t>(40));
    std::vector<std::vector<float>> values(n, std::vector<float>(40));
    for (int i = 0; i < n; ++i) {
      for (int32_t h = 0; h < 40; ++h) {
        rows[i][h] = static_cast<uint16_t>(i == 0 || h % 2 == 0 ? entry(rng) : 0);
        values[i][h] = std::ldexp(rng() % 2 == 0 ? 1.0f : -1.5f, exponent(rng));
      }
    }
    const std::vector<float> defaults =
        n == 2 ? std::vector<float>{0.9f, 0.1f} : std::vector<float>{0.9f, 0.05f, 0.05f};
    ExpectRowsWithinOneOfReference(rows, values, defaults, 0x1p127f, "n " + std::to_string(n));
  }
}

// Scales in turn, some sharing their low exponent bits (16, 24 and 4096), each step with
// their own constants: the steps agree with the reference's within one, where the constants
// of another of these scales would be off by dozens.
TEST(FusedRegretKernelsTest, ScalesInTurnTakeTheirOwnConstants) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> entry(1, 3000);
  std::uniform_real_distribution<float> value(-40.0f, 40.0f);
  std::vector<std::vector<uint16_t>> rows(2, std::vector<uint16_t>(37));
  std::vector<std::vector<float>> values(2, std::vector<float>(37));
  for (int i = 0; i < 2; ++i) {
    for (int32_t h = 0; h < 37; ++h)
      rows[i][h] = static_cast<uint16_t>(entry(rng)), values[i][h] = value(rng);
  }
  for (float scale : {16.0f, 24.0f, 16.0f, 4096.0f, 0.75f, 16.0f, 24.0f}) {
    ExpectRowsWithinOneOfReference(rows, values, {0.9f, 0.1f}, scale, "scale " + std::to_string(scale));
  }
}

// The hands after the last block of 16 form one set of their own, classified without the
// hands before them: a tail with all regret on one row copies that row's values exactly even
// where the hands just before it hold regret everywhere, and a general tail after hands with
// all regret on one row follows the general rule. The hands after the last vector step of 8
// (count % 8 of them) divide and take square roots exactly: with no all-zero hand in the set
// they match the reference bit for bit.
TEST(FusedRegretKernelsTest, TailSetsAreClassifiedByTheirOwnHands) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> entry(1, 3000);
  std::uniform_real_distribution<float> value(-40.0f, 40.0f);
  for (int n : {2, 3}) {
    const std::vector<float> defaults =
        n == 2 ? std::vector<float>{0.9f, 0.1f} : std::vector<float>{0.9f, 0.05f, 0.05f};
    std::vector<int32_t> counts = {17, 22, 24, 29, 31, 40, 1077, 1081};
    counts.insert(counts.end(), 300, 23);  // many sets of 7 hands that divide exactly
    for (int32_t count : counts) {
      const int32_t tail = count - count / 16 * 16;
      for (bool onlyTail : {true, false}) {
        std::vector<std::vector<uint16_t>> rows(n, std::vector<uint16_t>(count));
        std::vector<std::vector<float>> values(n, std::vector<float>(count));
        for (int32_t h = 0; h < count; ++h) {
          const bool only = (h >= count - tail) == onlyTail;
          for (int i = 0; i < n; ++i) {
            rows[i][h] = static_cast<uint16_t>(only && i != n - 1 ? 0 : entry(rng));
            values[i][h] = value(rng);
          }
        }
        const Block ref = Fused(KernelIsa::kScalar, rows, values, defaults);
        for (KernelIsa isa : VectorIsas()) {
          const Block out = Fused(isa, rows, values, defaults);
          for (int32_t h = count - tail; h < count; ++h) {
            if (onlyTail) {
              ASSERT_EQ(out.node[h], values[n - 1][h])
                  << IsaName(isa) << " n " << n << " count " << count << " hand " << h;
            } else {
              double magnitude = 0.0;
              for (int i = 0; i < n; ++i) magnitude += std::fabs(values[i][h]);
              ASSERT_NEAR(out.node[h], ref.node[h], kValueTolerance * magnitude)
                  << IsaName(isa) << " n " << n << " count " << count << " hand " << h;
            }
          }
          for (int32_t h = count - count % 8; h < count; ++h) {
            ASSERT_EQ(out.node[h], ref.node[h])
                << IsaName(isa) << " n " << n << " count " << count << " hand " << h;
            for (int i = 0; i < n; ++i) {
              ASSERT_EQ(out.rows[i][h], ref.rows[i][h])
                  << IsaName(isa) << " n " << n << " count " << count << " hand " << h;
            }
          }
        }
      }
    }
  }
}

}  // namespace
