/*
 * Checks that every instruction-set body of the row kernels gives the expected shares, sums,
 * quantised entries and packed bytes. Most tests loop over AllIsas(), fetch that set's
 * RowKernelSet through RowKernelsFor, run a kernel on rows of kHands hands and compare each hand.
 * Later tests build a seeded RandomBlock and compare each vector body with the scalar body,
 * exactly or within a share tolerance. Two tests change process-wide state and put it back before
 * returning: one changes the MXCSR floating-point mode, the other the gAvx512Enabled switch.
 */
#include "storage/row_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "shell/settings.h"
#include "storage/kernel_test_support.h"

namespace {

// 37 hands reach the 16-, 8- and 4-wide steps and a scalar tail of every body.
constexpr int32_t kHands = 37;
// A reciprocal estimate refined by one Newton step is good to a few units in the last place.
constexpr float kShareTolerance = 1e-6f;

// Checks each hand separately and tags a failure with the label and hand index, so the failing
// instruction set and lane are visible.
void ExpectAllNear(const TestRow<float>& row, float expected, float tolerance, const std::string& what) {
  for (int32_t h = 0; h < row.size(); ++h) EXPECT_NEAR(row[h], expected, tolerance) << what << " hand " << h;
}

// Exact comparison, for cases where the kernel must store a default or a clamped value unchanged
// rather than compute a quotient.
void ExpectAllEqual(const TestRow<float>& row, float expected, const std::string& what) {
  for (int32_t h = 0; h < row.size(); ++h) EXPECT_EQ(row[h], expected) << what << " hand " << h;
}

// Every row has a known ratio and a nonzero sum, so each share is a simple fraction and the
// defaults never appear.
TEST(RowKernelsTest, SharesOfRowsThreeAndOne) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const std::string name = IsaName(isa);
    TestRow<float> out0(kHands), out1(kHands), out2(kHands);
    // Defaults are read only for empty sums. They deliberately differ from every expected share,
    // so a kernel that wrongly falls back to them fails.
    const float defaults[3] = {0.9f, 0.05f, 0.05f};

    const TestRow<float> three(kHands, 3.0f), one(kHands, 1.0f), two(kHands, 2.0f), four(kHands, 4.0f);
    k.normaliseTwoRows(three.data(), one.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " two rows");
    ExpectAllNear(out1, 0.25f, kShareTolerance, name + " two rows");
    // 1 + 1 + 2 = 4, so the shares are 0.25, 0.25 and 0.5. The middle output is not checked.
    k.normaliseThreeRows(one.data(), one.data(), two.data(), out0.data(), out1.data(), out2.data(), kHands,
                         defaults);
    ExpectAllNear(out0, 0.25f, kShareTolerance, name + " three rows");
    ExpectAllNear(out2, 0.5f, kShareTolerance, name + " three rows");
    // Argument order is output, row, count, sum row, default; 3 / 4 = 0.75.
    k.computeRiverStorageShares(out0.data(), three.data(), kHands, four.data(), 0.5f);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " river shares");

    const TestRow<uint16_t> s3(kHands, 3), s1(kHands, 1), s0(kHands, 0);
    k.normaliseTwoShortRows(s3.data(), s1.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " two short rows");
    ExpectAllNear(out1, 0.25f, kShareTolerance, name + " two short rows");
    k.normaliseThreeShortRows(s3.data(), s1.data(), s0.data(), out0.data(), out1.data(), out2.data(), kHands,
                              defaults);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " three short rows");
    ExpectAllNear(out1, 0.25f, kShareTolerance, name + " three short rows");
    // A zero entry over a nonzero sum must give exactly 0.
    ExpectAllEqual(out2, 0.0f, name + " three short rows");

    // addShortRow widens 16-bit entries into 32-bit sums: 0 + 3 + 1 = 4.
    TestRow<int32_t> sum(kHands, 0);
    k.addShortRow(sum.data(), s3.data(), kHands);
    k.addShortRow(sum.data(), s1.data(), kHands);
    EXPECT_EQ(sum.values(), std::vector<int32_t>(kHands, 4)) << name;
    // Entry 1 over the sum 4 gives 0.25. The default 0.5 is not used because the sum is nonzero.
    k.computeShortRowShares(s1.data(), sum.data(), out0.data(), kHands, 0.5f);
    ExpectAllNear(out0, 0.25f, kShareTolerance, name + " short row shares");

    // Entries 100 at exponent 1 and 200 at exponent 0 stand for equal amounts.
    const TestRow<uint16_t> e100(kHands, 100), e200(kHands, 200);
    // addShiftedShortRow adds entry × 2^exponent into a double sum: 100 × 2 + 200 × 1 = 400. Each
    // entry's share is then 200 / 400 or 200 / 400 = 0.5.
    TestRow<double> shifted(kHands, 0.0);
    k.addShiftedShortRow(shifted.data(), e100.data(), 1, kHands);
    k.addShiftedShortRow(shifted.data(), e200.data(), 0, kHands);
    EXPECT_EQ(shifted.values(), std::vector<double>(kHands, 400.0)) << name;
    k.computeShiftedShortRowShares(e100.data(), 1, shifted.data(), out0.data(), kHands, 0.0f);
    ExpectAllNear(out0, 0.5f, kShareTolerance, name + " shifted shares");
    k.computeShiftedShortRowShares(e200.data(), 0, shifted.data(), out1.data(), kHands, 0.0f);
    ExpectAllNear(out1, 0.5f, kShareTolerance, name + " shifted shares");
  }
}

// When a sum is empty, the kernel must store each default exactly, even when the defaults (0.7,
// 0.2, 0.1) do not add up to 1 with the computed shares.
TEST(RowKernelsTest, EmptySumsGiveExactlyTheDefaults) {
  // Float sums below the smallest normal float count as empty; 1e-39 is subnormal.
  const float tiny = 1e-39f;
  ASSERT_LT(tiny, FLT_MIN);
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const std::string name = IsaName(isa);
    TestRow<float> out0(kHands), out1(kHands), out2(kHands);
    const float defaults[3] = {0.7f, 0.2f, 0.1f};

    const TestRow<float> zero(kHands, 0.0f), small(kHands, tiny);
    // The sum is 1e-39 + 0, which is below FLT_MIN, so both outputs are defaults even though the
    // first row is nonzero.
    k.normaliseTwoRows(small.data(), zero.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllEqual(out0, 0.7f, name + " two rows");
    ExpectAllEqual(out1, 0.2f, name + " two rows");
    k.normaliseThreeRows(zero.data(), zero.data(), zero.data(), out0.data(), out1.data(), out2.data(), kHands,
                         defaults);
    ExpectAllEqual(out2, 0.1f, name + " three rows");
    // A zero row over the subnormal sum gives the default 0.125, not 0.
    k.computeRiverStorageShares(out0.data(), zero.data(), kHands, small.data(), 0.125f);
    ExpectAllEqual(out0, 0.125f, name + " river shares");

    const TestRow<uint16_t> s0(kHands, 0);
    // The second share of two 16-bit rows is always 1 - the first; its default is unused.
    k.normaliseTwoShortRows(s0.data(), s0.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllEqual(out0, 0.7f, name + " two short rows");
    // Compared exactly against 1.0f - 0.7f, because the second output is derived from the first
    // and not taken from defaults[1].
    ExpectAllEqual(out1, 1.0f - 0.7f, name + " two short rows");
    k.normaliseThreeShortRows(s0.data(), s0.data(), s0.data(), out0.data(), out1.data(), out2.data(), kHands,
                              defaults);
    // All three sums are zero. Only the middle output is checked against its default.
    ExpectAllEqual(out1, 0.2f, name + " three short rows");

    const TestRow<int32_t> noSum(kHands, 0);
    // A zero int32 sum and a zero double sum both select the default passed to the call.
    k.computeShortRowShares(s0.data(), noSum.data(), out0.data(), kHands, 0.375f);
    ExpectAllEqual(out0, 0.375f, name + " short row shares");
    const TestRow<double> noShiftedSum(kHands, 0.0);
    k.computeShiftedShortRowShares(s0.data(), 3, noShiftedSum.data(), out0.data(), kHands, 0.25f);
    ExpectAllEqual(out0, 0.25f, name + " shifted shares");
  }
}

// FLT_MIN itself is the smallest sum that is treated as non-empty: FLT_MIN / FLT_MIN gives 1 and
// the zero row gives 0. Together with the previous test, this pins the emptiness test to "sum <
// FLT_MIN".
TEST(RowKernelsTest, ASumOfExactlyTheSmallestNormalFloatIsNotEmpty) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const std::string name = IsaName(isa);
    TestRow<float> out0(kHands), out1(kHands), out2(kHands);
    const float defaults[3] = {0.7f, 0.2f, 0.1f};
    const TestRow<float> zero(kHands, 0.0f), smallest(kHands, FLT_MIN);
    k.normaliseTwoRows(smallest.data(), zero.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllNear(out0, 1.0f, kShareTolerance, name + " two rows");
    ExpectAllNear(out1, 0.0f, kShareTolerance, name + " two rows");
    k.normaliseThreeRows(zero.data(), zero.data(), smallest.data(), out0.data(), out1.data(), out2.data(),
                         kHands, defaults);
    ExpectAllNear(out2, 1.0f, kShareTolerance, name + " three rows");
    // Row and sum are both FLT_MIN, so the share is 1, not the default 0.125.
    k.computeRiverStorageShares(out0.data(), smallest.data(), kHands, smallest.data(), 0.125f);
    ExpectAllNear(out0, 1.0f, kShareTolerance, name + " river shares");
  }
}

// Average rows of a long river solve grow past 2^63 (weights (t - delay)^4); under the
// program's flush-to-zero mode the square of their reciprocal estimate flushes to zero.
TEST(RowKernelsTest, HugeSumsKeepTheirSharesUnderFlushToZero) {
  // The current MXCSR is saved here and restored at the end. The loop uses only EXPECT checks, so
  // the restore is always reached.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // flush-to-zero and denormals-are-zero, as at start-up
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const std::string name = IsaName(isa);
    TestRow<float> out0(kHands), out1(kHands), out2(kHands);
    const float defaults[3] = {0.7f, 0.2f, 0.1f};
    // 3e19 + 1e19 = 4e19. Its reciprocal is about 2.5e-20, whose square (about 6e-40) is below
    // FLT_MIN and flushes to zero, yet the share must still be 0.75. The three-row case 3 + 1 + 1
    // = 5 gives 0.6.
    const TestRow<float> three(kHands, 3e19f), one(kHands, 1e19f), four(kHands, 4e19f);
    k.normaliseTwoRows(three.data(), one.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " two rows");
    k.normaliseThreeRows(three.data(), one.data(), one.data(), out0.data(), out1.data(), out2.data(), kHands,
                         defaults);
    ExpectAllNear(out0, 0.6f, kShareTolerance, name + " three rows");
    k.computeRiverStorageShares(out0.data(), three.data(), kHands, four.data(), 0.5f);
    ExpectAllNear(out0, 0.75f, kShareTolerance, name + " river shares");
  }
  // Put the caller's floating-point mode back so later tests run without flush-to-zero.
  _mm_setcsr(saved);
}

// A row of 5 over a sum of 4 would give 1.25. The share must be clipped to exactly 1.0. The
// default 0 is unused because the sum is nonzero.
TEST(RowKernelsTest, RiverSharesAreHeldAtOne) {
  for (KernelIsa isa : AllIsas()) {
    const TestRow<float> row(kHands, 5.0f), sum(kHands, 4.0f);
    TestRow<float> out(kHands);
    RowKernelsFor(isa).computeRiverStorageShares(out.data(), row.data(), kHands, sum.data(), 0.0f);
    ExpectAllEqual(out, 1.0f, IsaName(isa));
  }
}

// The second of two 16-bit shares is 1 less the first, which the reciprocal estimate may put
// above 1: it stays at 0, where a negative share would split negative reach. Every entry alone.
TEST(RowKernelsTest, TheSecondShortShareIsNeverNegative) {
  // Entries 1 to 65535, each paired with 0, cover every nonzero 16-bit value. The first share is
  // then near 1 and the second is 1 minus it.
  constexpr int32_t kEntries = 65535;
  const float defaults[2] = {0.5f, 0.5f};
  TestRow<uint16_t> a(kEntries);
  const TestRow<uint16_t> none(kEntries, 0);
  for (int32_t h = 0; h < kEntries; ++h) a[h] = static_cast<uint16_t>(h + 1);
  for (KernelIsa isa : AllIsas()) {
    TestRow<float> out0(kEntries), out1(kEntries);
    RowKernelsFor(isa).normaliseTwoShortRows(a.data(), none.data(), out0.data(), out1.data(), kEntries,
                                             defaults);
    int32_t negatives = 0;
    // signbit also flags -0.0, so the kernel must store +0 where the difference rounds to zero or
    // below.
    for (int32_t h = 0; h < kEntries; ++h) negatives += std::signbit(out1[h]) ? 1 : 0;
    EXPECT_EQ(negatives, 0) << IsaName(isa);
  }
}

// A nonzero mask byte skips a hand, and null values leave the row untouched. The second weighted
// call passes no mask, so it reaches every hand.
TEST(RowKernelsTest, AccumulationSkipsMaskedHandsAndLazyZeroValues) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    TestRow<float> row(kHands, 1.0f);
    const TestRow<float> values(kHands, 3.0f);
    TestRow<uint8_t> mask(kHands, 0);
    // Every third hand is masked with 1 or 0xFF, showing that any nonzero byte masks the hand.
    for (int32_t h = 0; h < kHands; h += 3) mask[h] = static_cast<uint8_t>(h % 2 == 0 ? 1 : 0xFF);
    k.accumulateWeightedRow(row.data(), values.data(), kHands, mask.data(), 0.5f);
    // Unmasked hands: 1 + 0.5 × 3 = 2.5. Masked hands keep 1.
    for (int32_t h = 0; h < kHands; ++h) EXPECT_EQ(row[h], mask[h] != 0 ? 1.0f : 2.5f) << IsaName(isa) << h;
    k.accumulateWeightedRow(row.data(), nullptr, kHands, nullptr, 0.5f);
    k.accumulateWeightedRow(row.data(), values.data(), kHands, nullptr, 2.0f);
    // Weight 2 adds 6 everywhere: masked hands go from 1 to 7, unmasked hands from 2.5 to 8.5.
    for (int32_t h = 0; h < kHands; ++h) EXPECT_EQ(row[h], mask[h] != 0 ? 7.0f : 8.5f) << IsaName(isa) << h;
  }
}

// The table shows value × scale truncated toward zero, keeping the low 16 bits. 70000 becomes
// 70000 - 65536 = 4464, and -1.5 truncates to -1, which becomes 65535. Values beyond the int32
// range, infinity and NaN give 0.
TEST(RowKernelsTest, QuantiseTruncatesAndKeepsTheLowSixteenBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    float scale;
    uint16_t entry;
  } cases[] = {
      {2.9f, 1.0f, 2},      {65536.0f, 1.0f, 0},     {65535.9f, 1.0f, 65535}, {70000.0f, 1.0f, 4464},
      {-1.5f, 1.0f, 65535}, {0.25f, 10000.0f, 2500}, {3.7f, 1.0f, 3},         {3e9f, 1.0f, 0},
      {-3e9f, 1.0f, 0},     {inf, 1.0f, 0},          {nan, 1.0f, 0},          {1e-3f, 1.0f, 0},
  };
  for (KernelIsa isa : AllIsas()) {
    for (const Case& c : cases) {
      const TestRow<float> values(kHands, c.value);
      // The row is prefilled with 7, so a hand the kernel skips fails the comparison.
      TestRow<uint16_t> row(kHands, 7);
      RowKernelsFor(isa).quantiseRow(row.data(), values.data(), kHands, c.scale);
      EXPECT_EQ(row.values(), std::vector<uint16_t>(kHands, c.entry)) << IsaName(isa) << " " << c.value;
    }
  }
}

// From the table, the increment is value × w / 2^exponent, rounded half up. When any entry passes
// the limit, every entry is halved and the shared exponent rises by one. For example, 65000 + 1000
// = 66000 > 65535 gives 33000 at exponent 1, and at exponent 1 a weight of 1000 adds only 500.
TEST(RowKernelsTest, ExponentRowAccumulatesAndHalves) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint16_t entry;
    uint8_t exponent;
    float value;
    float w;
    uint16_t newEntry;
    uint8_t newExponent;
  } cases[] = {
      {"weight 1 x 16 into an empty row", 0, 0, 1.0f, 16.0f, 16, 0},
      {"66000 is halved once", 65000, 0, 1.0f, 1000.0f, 33000, 1},
      {"exponent 1 adds half as much", 33000, 1, 1.0f, 1000.0f, 33500, 1},
      {"the increment rounds half up", 10, 0, 0.5f, 1.0f, 11, 0},
      {"65535 stays", 65535, 3, 0.0f, 16.0f, 65535, 3},
      {"an infinite increment is held below 2^31", 0, 0, inf, 16.0f, 65534, 15},
      {"a negative value adds nothing", 9, 0, -5.0f, 16.0f, 9, 0},
  };
  for (KernelIsa isa : AllIsas()) {
    for (const Case& c : cases) {
      TestRow<uint16_t> row(kHands, c.entry);
      const TestRow<float> values(kHands, c.value);
      uint8_t exponent = c.exponent;
      RowKernelsFor(isa).accumulateExponentRow(row.data(), values.data(), kHands, &exponent, 65535, c.w);
      EXPECT_EQ(row.values(), std::vector<uint16_t>(kHands, c.newEntry)) << IsaName(isa) << " " << c.what;
      EXPECT_EQ(exponent, c.newExponent) << IsaName(isa) << " " << c.what;
    }
    // One hand past the limit halves the whole row.
    TestRow<uint16_t> row(kHands, 1000);
    TestRow<float> values(kHands, 0.0f);
    values[kHands - 1] = 70000.0f;
    uint8_t exponent = 2;
    RowKernelsFor(isa).accumulateExponentRow(row.data(), values.data(), kHands, &exponent, 65535, 4.0f);
    EXPECT_EQ(exponent, 3) << IsaName(isa);
    EXPECT_EQ(row[0], 500) << IsaName(isa);
    EXPECT_EQ(row[kHands - 1], (1000 + 70000) / 2) << IsaName(isa);
    // Without values nothing changes, not even the exponent.
    RowKernelsFor(isa).accumulateExponentRow(row.data(), nullptr, kHands, &exponent, 0, 4.0f);
    EXPECT_EQ(exponent, 3) << IsaName(isa);
  }
}

// The sum 65535 × 2^31 × 2 + 65535 × 2^30 = 65535 × 5 × 2^30 needs a double. The exponent-30 row's
// share of it is exactly one fifth.
TEST(RowKernelsTest, ShiftedSumsDoNotOverflow) {
  // Three rows of 65535 at exponents 31, 31 and 30 sum to 65535 x 5 x 2^30, far past 2^32.
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const TestRow<uint16_t> full(kHands, 65535);
    TestRow<double> sum(kHands, 0.0);
    for (int32_t e : {31, 31, 30}) k.addShiftedShortRow(sum.data(), full.data(), e, kHands);
    EXPECT_EQ(sum.values(), std::vector<double>(kHands, 65535.0 * 5 * std::ldexp(1.0, 30))) << IsaName(isa);
    TestRow<float> out(kHands);
    k.computeShiftedShortRowShares(full.data(), 30, sum.data(), out.data(), kHands, 0.0f);
    ExpectAllNear(out, 0.2f, kShareTolerance, IsaName(isa));
    // The exponent is taken modulo 32.
    TestRow<double> wrapped(kHands, 0.0);
    // Exponent 33 behaves as 1: 65535 × 2 = 131070.
    k.addShiftedShortRow(wrapped.data(), full.data(), 33, kHands);
    EXPECT_EQ(wrapped.values(), std::vector<double>(kHands, 131070.0)) << IsaName(isa);
  }
}

// gAvx512Enabled is a process-wide switch. It is saved, set to 0 and then 1, and restored. The
// AVX-512 bodies are used only when the switch is on and the processor supports them. The
// dispatched NormaliseTwoShortRows must give 0.75 either way.
TEST(RowKernelsTest, AvxFiveTwelveBodiesRunOnlyWhileSwitchedOn) {
  const uint8_t saved = gAvx512Enabled;
  const TestRow<uint16_t> a(kHands, 3), b(kHands, 1);
  const float defaults[2] = {0.5f, 0.5f};
  for (uint8_t on : {0, 1}) {
    gAvx512Enabled = on;
    EXPECT_EQ(UseAvx512Kernels(), on == 1 && CpuSupportsIsa(KernelIsa::kAvx512));
    TestRow<float> out0(kHands), out1(kHands);
    NormaliseTwoShortRows(a.data(), b.data(), out0.data(), out1.data(), kHands, defaults);
    ExpectAllNear(out0, 0.75f, kShareTolerance, "dispatched");
  }
  gAvx512Enabled = saved;
}

// Increments are value × weight, rounded and added with saturation between 0 and the limit. For
// example, 10 + 2.4 gives 12, 65000 + 80000 stops at 65535, 100 - 18000 stops at 0, NaN leaves 0,
// and 3 + 0.5 gives 4.
TEST(RowKernelsTest, RoundedAccumulationsSaturateAndRepackingKeepsTheNeighbours) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    const std::string name = IsaName(isa);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Per hand: entry, value; weight 2. Sums above the limit stop at it, negative ones at 0.
    const std::vector<float> values = {1.2f, 40000.0f, -9000.0f, nan, 0.0f, 1e30f, 0.24f, 3.0f, 7.0f, 0.25f};
    TestRow<uint16_t> shortRow(std::vector<uint16_t>{10, 65000, 100, 5, 65535, 0, 0, 1, 2, 3});
    k.accumulateShortRowRounded(shortRow.data(), TestRow<float>(values).data(), 10, nullptr, 2.0f);
    EXPECT_EQ(shortRow.values(), (std::vector<uint16_t>{12, 65535, 0, 0, 65535, 65535, 0, 7, 16, 4})) << name;

    // The same increments go into 32-bit entries under a caller-given limit. 0x7FFFFFF0 + 80000
    // and 1e30 × 2 both stop at 0x7FFFFFFF.
    TestRow<int32_t> intRow(std::vector<int32_t>{10, 0x7FFFFFF0, 100, 5, 0xFFFFFF, 0, 0, 1, 2, 3});
    TestRow<int32_t> wideRow = intRow;
    k.accumulateIntRowRounded(intRow.data(), TestRow<float>(values).data(), 10, nullptr, 2.0f, 0x7FFFFFFF);
    EXPECT_EQ(intRow.values(),
              (std::vector<int32_t>{12, 0x7FFFFFFF, 0, 0, 0xFFFFFF, 0x7FFFFFFF, 0, 7, 16, 4}))
        << name;
    // With the limit 0xFFFFFF, the hand that would grow stops at the limit, and an entry already
    // at the limit stays there.
    k.accumulateIntRowRounded(wideRow.data(), TestRow<float>(values).data(), 10, nullptr, 2.0f, 0xFFFFFF);
    EXPECT_EQ(wideRow[1], 0xFFFFFF) << name;
    EXPECT_EQ(wideRow[4], 0xFFFFFF) << name;

    // 2^24 + 258 keeps its low 24 bits: bytes 2, 1, 0. Entries around it and the byte after
    // the last entry stay as they were.
    std::vector<uint8_t> bytes(3 * 12 + 1, 0xAB);
    std::vector<int32_t> entries(12, 0x123456);
    entries[5] = (1 << 24) + 258;
    // Eleven entries, starting at entries[1], are written from byte 3 onward. entries[5] is the
    // fifth packed entry, so it lands in bytes 15 to 17, and its value 0x1000102 keeps 0x000102,
    // low byte first.
    k.pack24(bytes.data() + 3, entries.data() + 1, 11);
    EXPECT_EQ(bytes[0], 0xAB) << name;
    // Byte 36 follows the last packed entry (3 + 11 × 3), and byte 0 precedes the first. Both must
    // keep 0xAB.
    EXPECT_EQ(bytes[3 * 12], 0xAB) << name;
    EXPECT_EQ(bytes[15], 2) << name;
    EXPECT_EQ(bytes[16], 1) << name;
    EXPECT_EQ(bytes[17], 0) << name;
    std::vector<int32_t> back(11);
    k.unpack24(back.data(), bytes.data() + 3, 11);
    // Bit 24 was dropped when packing, so entry 4 reads back as 258. Entry 10 is the unchanged
    // 0x123456.
    EXPECT_EQ(back[4], 258) << name;
    EXPECT_EQ(back[10], 0x123456) << name;

    // Four 16-bit rows of zeros read the four defaults.
    const TestRow<uint16_t> zero(kHands, 0);
    TestRow<float> out0(kHands), out1(kHands), out2(kHands), out3(kHands);
    const float defaults[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    k.normaliseFourShortRows(zero.data(), zero.data(), zero.data(), zero.data(), out0.data(), out1.data(),
                             out2.data(), out3.data(), kHands, defaults);
    // All four sums are zero, so each output holds its default. Only the last one is checked.
    ExpectAllEqual(out3, 0.1f, name + " four short rows");
  }
}

// One random block of every input kind, with the zeros and extremes that reach the branches.
struct RandomBlock {
  // Every field draws from one generator in a fixed order, so a seed fixes the whole block. Adding
  // or reordering a draw changes every later field and every test seeded with it.
  explicit RandomBlock(int32_t n, uint32_t seed)
      : a(n),
        b(n),
        c(n),
        values(n),
        floatSum(n),
        sa(n),
        sb(n),
        sc(n),
        sd(n),
        shortSum(n),
        shiftedSum(n),
        mask(n),
        ia(n),
        intSum(n),
        packed(3 * n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // A quarter of the float rows are zero, so row sums and shares can meet empty cases.
    auto positive = [&]() { return unit(rng) < 0.25f ? 0.0f : 50.0f * unit(rng); };
    auto entry = [&]() {
      const float u = unit(rng);
      // 30% of entries are 0 and 10% are 65535, so short sums hit both zero and the largest entry.
      return static_cast<uint16_t>(u < 0.3f ? 0 : u < 0.4f ? 65535 : rng() % 65536);
    };
    const float specials[] = {-7.5f, 65536.0f, 1e10f, -1e10f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    for (int32_t h = 0; h < n; ++h) {
      a[h] = positive();
      b[h] = positive();
      c[h] = positive();
      // 10% of values are specials such as negatives, NaN, 65536 and 1e10, which drive the wrap,
      // saturation and NaN branches of quantising and rounded accumulation.
      values[h] = unit(rng) < 0.1f ? specials[rng() % 6] : 70000.0f * unit(rng);
      floatSum[h] = unit(rng) < 0.2f ? 0.0f : 80.0f * unit(rng);
      sa[h] = entry();
      sb[h] = entry();
      sc[h] = entry();
      // shortSum always includes sa and sb, so their shares of it never exceed 1.
      shortSum[h] = sa[h] + sb[h] + (unit(rng) < 0.5f ? 0 : sc[h]);
      // sb is weighted by 2^31, matching the exponent 31 passed to computeShiftedShortRowShares
      // for sb.
      shiftedSum[h] = std::ldexp(static_cast<double>(sa[h]), 13) + std::ldexp(static_cast<double>(sb[h]), 31);
      mask[h] = unit(rng) < 0.3f ? static_cast<uint8_t>(1 + rng() % 255) : 0;
      sd[h] = entry();
      const uint32_t big[] = {0, 0xFFFFFF, 0x7FFFFFFF, 0x7FFFFF00};
      // 20% of int entries are 0, 0xFFFFFF or values near 0x7FFFFFFF. The rest fit in 24 bits.
      ia[h] = static_cast<int32_t>(unit(rng) < 0.2f ? big[rng() % 4] : rng() % 0x1000000);
      // intSum is zero 20% of the time and otherwise at least ia, so int shares stay at or below
      // 1.
      intSum[h] = unit(rng) < 0.2f ? 0.0 : static_cast<double>(ia[h]) + 3.0 * (rng() % 0x1000000);
    }
    for (int32_t i = 0; i < 3 * n; ++i) packed[i] = static_cast<uint8_t>(rng());
  }
  TestRow<float> a, b, c, values, floatSum;
  TestRow<uint16_t> sa, sb, sc, sd;
  TestRow<int32_t> shortSum;
  TestRow<double> shiftedSum;
  TestRow<uint8_t> mask;
  TestRow<int32_t> ia;
  TestRow<double> intSum;
  // Random bytes, copied as the starting content of the packing outputs.
  TestRow<uint8_t> packed;  // n entries of 24 bits
};

// The one-pass double accumulation is the two calls, bit for bit (rounded sums, specials, tails).
TEST(RowKernelsTest, AccumulatingTwiceEqualsTwoAccumulations) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    for (int32_t n : {0, 5, 8, 61}) {
      const RandomBlock r(n, 77u + static_cast<uint32_t>(n));
      for (const uint8_t* mask : {static_cast<const uint8_t*>(nullptr), r.mask.data()}) {
        TestRow<float> once = r.a, twice = r.a;
        k.accumulateWeightedRow(once.data(), r.values.data(), n, mask, 0.3f);
        k.accumulateWeightedRow(once.data(), r.values.data(), n, mask, 0.3f);
        k.accumulateWeightedRowTwice(twice.data(), r.values.data(), n, mask, 0.3f);
        for (int32_t h = 0; h < n; ++h) {
          EXPECT_EQ(std::bit_cast<uint32_t>(twice[h]), std::bit_cast<uint32_t>(once[h]))
              << IsaName(isa) << ' ' << h;
        }
      }
      TestRow<float> row = r.a;
      // Null values must leave the row as it was.
      k.accumulateWeightedRowTwice(row.data(), nullptr, n, nullptr, 0.3f);
      for (int32_t h = 0; h < n; ++h) EXPECT_EQ(row[h], r.a[h]);
    }
  }
}

// kExact compares values exactly. kShares allows the reciprocal-estimate tolerance.
enum class Match { kExact, kShares };

// One kernel run on a random block; returns every value it wrote, in order.
struct DifferentialCase {
  const char* name;
  Match match;
  std::function<std::vector<double>(const RowKernelSet&, const RandomBlock&, int32_t)> run;
};

template <typename T>
void Append(std::vector<double>& out, const TestRow<T>& row) {
  // float, uint16, int32 and uint8 entries all convert to double exactly, so kExact comparisons
  // lose nothing.
  for (int32_t h = 0; h < row.size(); ++h) out.push_back(static_cast<double>(row[h]));
}

template <typename... Rows>
std::vector<double> Flatten(const Rows&... rows) {
  // The fold appends rows in argument order, so outputs from different runs line up position by
  // position.
  std::vector<double> out;
  (Append(out, rows), ...);
  return out;
}

// Each case copies its inputs out of the block before writing, so the same const block serves the
// scalar run and every vector run.
std::vector<DifferentialCase> DifferentialCases() {
  using R = const RandomBlock&;
  using K = const RowKernelSet&;
  return {
      {"AccumulateWeightedRow", Match::kExact,
       [](K k, R r, int32_t n) {
         // Each case is run once without a mask and once with the block's mask, so both the plain
         // and masked paths are compared.
         TestRow<float> row = r.a, masked = r.a;
         k.accumulateWeightedRow(row.data(), r.b.data(), n, nullptr, 0.37f);
         k.accumulateWeightedRow(masked.data(), r.b.data(), n, r.mask.data(), 0.37f);
         // The one-pass double form, on values with specials.
         TestRow<float> twice = r.a, maskedTwice = r.a;
         k.accumulateWeightedRowTwice(twice.data(), r.values.data(), n, nullptr, 0.37f);
         k.accumulateWeightedRowTwice(maskedTwice.data(), r.values.data(), n, r.mask.data(), 0.37f);
         return Flatten(row, masked, twice, maskedTwice);
       }},
      {"NormaliseTwoRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n);
         const float defaults[2] = {0.9f, 0.1f};
         k.normaliseTwoRows(r.a.data(), r.b.data(), out0.data(), out1.data(), n, defaults);
         return Flatten(out0, out1);
       }},
      {"NormaliseThreeRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n), out2(n);
         const float defaults[3] = {0.9f, 0.05f, 0.05f};
         k.normaliseThreeRows(r.a.data(), r.b.data(), r.c.data(), out0.data(), out1.data(), out2.data(), n,
                              defaults);
         return Flatten(out0, out1, out2);
       }},
      {"ComputeRiverStorageShares", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> shares(n);
         k.computeRiverStorageShares(shares.data(), r.a.data(), n, r.floatSum.data(), 0.3f);
         return Flatten(shares);
       }},
      {"NormaliseRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n), out2(n), out3(n);
         const float* rows[4] = {r.a.data(), r.b.data(), r.c.data(), r.floatSum.data()};
         float* out[4] = {out0.data(), out1.data(), out2.data(), out3.data()};
         const float defaults[4] = {0.9f, 0.04f, 0.03f, 0.03f};
         // Four rows, one of them floatSum, with four defaults.
         k.normaliseRows(rows, out, 4, n, defaults);
         return Flatten(out0, out1, out2, out3);
       }},
      {"NormaliseTwoShortRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n);
         const float defaults[2] = {0.9f, 0.1f};
         k.normaliseTwoShortRows(r.sa.data(), r.sb.data(), out0.data(), out1.data(), n, defaults);
         return Flatten(out0, out1);
       }},
      {"NormaliseThreeShortRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n), out2(n);
         const float defaults[3] = {0.9f, 0.05f, 0.05f};
         k.normaliseThreeShortRows(r.sa.data(), r.sb.data(), r.sc.data(), out0.data(), out1.data(),
                                   out2.data(), n, defaults);
         return Flatten(out0, out1, out2);
       }},
      {"AddShortRow", Match::kExact,
       [](K k, R r, int32_t n) {
         // The sum starts from random totals, not from zero.
         TestRow<int32_t> sum = r.shortSum;
         k.addShortRow(sum.data(), r.sa.data(), n);
         return Flatten(sum);
       }},
      {"ComputeShortRowShares", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> shares(n);
         k.computeShortRowShares(r.sb.data(), r.shortSum.data(), shares.data(), n, 0.4f);
         return Flatten(shares);
       }},
      {"QuantiseRow", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<uint16_t> row(n);
         k.quantiseRow(row.data(), r.values.data(), n, 1.0f);
         return Flatten(row);
       }},
      {"AccumulateExponentRow", Match::kExact,
       [](K k, R r, int32_t n) {
         std::vector<double> out;
         // The exponent is updated by the kernel and recorded after its row. Weight 16 from
         // exponent 0, weight 1000 from exponent 3, and weight 0.001 cover halving, a raised
         // starting exponent and increments that round to nothing.
         for (auto [exponent, w] : {std::pair<uint8_t, float>{0, 16.0f}, {3, 1000.0f}, {0, 0.001f}}) {
           TestRow<uint16_t> row = r.sa;
           k.accumulateExponentRow(row.data(), r.a.data(), n, &exponent, 65535, w);
           Append(out, row);
           out.push_back(exponent);
         }
         return out;
       }},
      {"AddShiftedShortRow", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<double> sum = r.shiftedSum;
         k.addShiftedShortRow(sum.data(), r.sc.data(), 0, n);
         // Exponents 0 and 29 add onto sums that already hold terms shifted by 2^13 and 2^31.
         k.addShiftedShortRow(sum.data(), r.sb.data(), 29, n);
         return Flatten(sum);
       }},
      {"ComputeShiftedShortRowShares", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> shares(n);
         k.computeShiftedShortRowShares(r.sb.data(), 31, r.shiftedSum.data(), shares.data(), n, 0.6f);
         return Flatten(shares);
       }},
      {"AccumulateShortRowRounded", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<uint16_t> row = r.sa, masked = r.sa;
         k.accumulateShortRowRounded(row.data(), r.values.data(), n, nullptr, 0.37f);
         k.accumulateShortRowRounded(masked.data(), r.values.data(), n, r.mask.data(), 0.37f);
         return Flatten(row, masked);
       }},
      {"AccumulateIntRowRounded", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<int32_t> row = r.ia, masked = r.ia, narrow = r.ia;
         // Three settings: weight 1000 to force saturation at 0x7FFFFFFF, a masked small weight,
         // and the 24-bit limit.
         k.accumulateIntRowRounded(row.data(), r.values.data(), n, nullptr, 1000.0f, 0x7FFFFFFF);
         k.accumulateIntRowRounded(masked.data(), r.values.data(), n, r.mask.data(), 0.37f, 0x7FFFFFFF);
         k.accumulateIntRowRounded(narrow.data(), r.values.data(), n, nullptr, 3.0f, 0xFFFFFF);
         return Flatten(row, masked, narrow);
       }},
      {"AddIntRow", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<double> sum = r.intSum;
         k.addIntRow(sum.data(), r.ia.data(), n);
         return Flatten(sum);
       }},
      {"ComputeIntRowShares", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> shares(n);
         k.computeIntRowShares(r.ia.data(), r.intSum.data(), shares.data(), n, 0.2f);
         return Flatten(shares);
       }},
      {"NormaliseFourShortRows", Match::kShares,
       [](K k, R r, int32_t n) {
         TestRow<float> out0(n), out1(n), out2(n), out3(n);
         const float defaults[4] = {0.7f, 0.1f, 0.1f, 0.1f};
         k.normaliseFourShortRows(r.sa.data(), r.sb.data(), r.sc.data(), r.sd.data(), out0.data(),
                                  out1.data(), out2.data(), out3.data(), n, defaults);
         return Flatten(out0, out1, out2, out3);
       }},
      {"QuantiseIntRow", Match::kExact,
       [](K k, R r, int32_t n) {
         TestRow<int32_t> row(n);
         k.quantiseIntRow(row.data(), r.values.data(), n, 1.0f);
         return Flatten(row);
       }},
      {"Pack24 Unpack24 WidenShortRowTo24", Match::kExact,
       [](K k, R r, int32_t n) {
         // The rows end at their allocation's end, where AddressSanitizer catches a touch past them.
         TestRow<uint8_t> packed = r.packed, widened = r.packed;
         TestRow<int32_t> unpacked(n);
         k.pack24(packed.data(), r.ia.data(), n);
         k.unpack24(unpacked.data(), r.packed.data(), n);
         k.widenShortRowTo24(widened.data(), r.sa.data(), n);
         return Flatten(packed, unpacked, widened);
       }},
  };
}

// Two NaNs count as equal. A kShares tolerance is absolute up to magnitude 1 and relative above
// it: for y = 0.5 it allows 1e-6, for y = 3 it allows 3e-6.
bool SameValue(double x, double y, Match match) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  if (match == Match::kExact) return x == y;
  return std::fabs(x - y) <= kShareTolerance * std::max(1.0, std::fabs(y));
}

// The one-pass strategy of four or more float rows must give, bit for bit, what the sum row
// followed by ComputeRiverStorageShares per action gives in the same instruction set.
TEST(RowKernelsTest, NormaliseRowsEqualsSumThenShares) {
  for (KernelIsa isa : AllIsas()) {
    const RowKernelSet& k = RowKernelsFor(isa);
    for (int32_t n : KernelTestLengths()) {
      const RandomBlock block(n, 2000u + static_cast<uint32_t>(n));
      const float* all[5] = {block.a.data(), block.b.data(), block.c.data(), block.floatSum.data(),
                             block.values.data()};
      const float defaults[5] = {0.9f, 0.04f, 0.03f, 0.02f, 0.01f};
      for (int32_t actions : {1, 4, 5}) {
        std::vector<float> sum(n, 0.0f);
        for (int32_t a = 0; a < actions; ++a) {
          for (int32_t h = 0; h < n; ++h) sum[h] += all[a][h];
        }
        std::vector<TestRow<float>> expected, got;
        std::vector<float*> out;
        for (int32_t a = 0; a < actions; ++a) {
          expected.emplace_back(n);
          got.emplace_back(n);
          k.computeRiverStorageShares(expected[a].data(), all[a], n, sum.data(), defaults[a]);
        }
        // Pointers are collected only after every row has been emplaced, because growth of got can
        // relocate its elements.
        for (int32_t a = 0; a < actions; ++a) out.push_back(got[a].data());
        k.normaliseRows(all, out.data(), actions, n, defaults);
        for (int32_t a = 0; a < actions; ++a) {
          for (int32_t h = 0; h < n; ++h) {
            // ASSERT stops at the first mismatching hand, so a broken body does not flood the log.
            ASSERT_TRUE(SameValue(got[a][h], expected[a][h], Match::kExact))
                << IsaName(isa) << " n=" << n << " actions " << actions << " row " << a << " hand " << h;
          }
        }
      }
    }
  }
}

TEST(RowKernelsTest, VectorBodiesAgreeWithTheScalarReference) {
  // Machines with only the scalar body have nothing to compare against and skip the test.
  if (VectorIsas().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  const std::vector<DifferentialCase> cases = DifferentialCases();
  for (int32_t n : KernelTestLengths()) {
    const RandomBlock block(n, 1000u + static_cast<uint32_t>(n));
    for (const DifferentialCase& c : cases) {
      // The scalar body is the reference. Every vector body must produce the same number of
      // values, matching it exactly or within the share tolerance, as the case specifies.
      const std::vector<double> reference = c.run(RowKernelsFor(KernelIsa::kScalar), block, n);
      for (KernelIsa isa : VectorIsas()) {
        const std::vector<double> got = c.run(RowKernelsFor(isa), block, n);
        ASSERT_EQ(got.size(), reference.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(SameValue(got[i], reference[i], c.match))
              << c.name << " " << IsaName(isa) << " n=" << n << " value " << i << ": " << got[i] << " vs "
              << reference[i];
        }
      }
    }
  }
}

}  // namespace
