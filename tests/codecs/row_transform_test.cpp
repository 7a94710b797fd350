// The row transform: residuals and the reference flag on hand-worked rows, every vector body
// against the scalar reference, and the rebuild of rows from residuals.
#include "codecs/row_transform.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

using U = std::vector<uint32_t>;

// One transform result: whether the coder chose the reference form, and the first n residuals of
// the chosen form.
struct Transformed {
  bool flag;
  U coded;
};

// The output buffers are one entry longer than the row. The flag picks the reference form `a` when
// set and the row form `b` otherwise, and the copy is cut back to the row's length.
Transformed TransformInt32(const std::vector<int32_t>& row, const std::vector<int32_t>* reference) {
  U a(row.size() + 1), b(row.size() + 1);
  const bool flag = ZigzagDeltaInt32(a.data(), b.data(), row.data(), reference ? reference->data() : nullptr,
                                     static_cast<int>(row.size()));
  U coded(flag ? a : b);
  coded.resize(row.size());
  return {flag, coded};
}

TEST(RowTransform, ZigzagMapsSmallValuesToSmallCodes) {
  EXPECT_EQ(Zigzag(0), 0u);
  EXPECT_EQ(Zigzag(static_cast<uint32_t>(-1)), 1u);
  EXPECT_EQ(Zigzag(1), 2u);
  EXPECT_EQ(Zigzag(static_cast<uint32_t>(-2)), 3u);
  // INT32_MIN, the most negative value, takes the largest code.
  EXPECT_EQ(Zigzag(0x80000000u), 0xFFFFFFFFu);
  for (uint32_t v : {0u, 1u, 2u, 77u, 0xFFFFFFFEu, 0xFFFFFFFFu}) EXPECT_EQ(Zigzag(Unzigzag(v)), v);
}

TEST(RowTransform, ResidualsAndFlagOfHandWorkedRows) {
  const std::vector<int32_t> single = {-3};
  // With no reference, entry 0 is the value itself: zz(-3) = 5. With a reference, entry 0 in
  // either form is the difference from reference entry 0: -3 - 4 = -7.
  EXPECT_EQ(TransformInt32(single, nullptr).coded, U{5});
  const std::vector<int32_t> single_ref = {4};
  auto t = TransformInt32(single, &single_ref);
  EXPECT_FALSE(t.flag);       // a tie keeps the row residuals
  EXPECT_EQ(t.coded, U{13});  // zz(-7)

  const std::vector<int32_t> row = {10, 12, 9, 9};
  t = TransformInt32(row, nullptr);
  EXPECT_FALSE(t.flag);
  // zz(10) = 20, then the steps 2, -3 and 0 give 4, 5 and 0.
  EXPECT_EQ(t.coded, (U{20, 4, 5, 0}));
  // Equal to the reference: all zero in the reference form.
  t = TransformInt32(row, &row);
  EXPECT_TRUE(t.flag);
  EXPECT_EQ(t.coded, (U{0, 0, 0, 0}));
  // Shifted by a constant: zero after entry 0.
  const std::vector<int32_t> shifted = {7, 9, 6, 6};
  t = TransformInt32(row, &shifted);
  EXPECT_TRUE(t.flag);
  // Entry 0 is 10 - 7 = 3, so zz(3) = 6. Every later step equals the reference's step.
  EXPECT_EQ(t.coded, (U{6, 0, 0, 0}));
  // A constant row equal to its constant reference: both forms all zero, the tie keeps the row form.
  const std::vector<int32_t> flat = {3, 3, 3};
  t = TransformInt32(flat, &flat);
  EXPECT_FALSE(t.flag);
  EXPECT_EQ(t.coded, (U{0, 0, 0}));
  // Steps across the int32 range wrap and still rebuild.
  const std::vector<int32_t> extremes = {std::numeric_limits<int32_t>::max(),
                                         std::numeric_limits<int32_t>::min(), 0};
  t = TransformInt32(extremes, nullptr);
  // INT32_MIN - INT32_MAX wraps to 1, giving 2. 0 - INT32_MIN wraps to INT32_MIN, giving
  // 0xFFFFFFFF.
  EXPECT_EQ(t.coded, (U{0xFFFFFFFEu, 2, 0xFFFFFFFFu}));
  std::vector<int32_t> rebuilt(3);
  RebuildInt32Row(rebuilt.data(), t.coded.data(), nullptr, 3, false);
  EXPECT_EQ(rebuilt, extremes);
}

TEST(RowTransform, Uint16StepsAreTakenWithoutWrapping) {
  const std::vector<uint16_t> row = {0, 65535, 1};
  U a(3), b(3);
  EXPECT_FALSE(ZigzagDeltaUint16(a.data(), b.data(), row.data(), nullptr, 3));
  // The step 1 - 65535 stays -65534 in 32 bits instead of wrapping to a 16-bit 2.
  EXPECT_EQ(b, (U{0, Zigzag(65535), Zigzag(static_cast<uint32_t>(-65534))}));
  std::vector<uint16_t> rebuilt(3);
  RebuildUint16Row(rebuilt.data(), b.data(), nullptr, 3, false);
  EXPECT_EQ(rebuilt, row);
}

TEST(RowTransform, RebuildAddsReferenceStepsOnlyWithTheFlag) {
  const std::vector<int32_t> reference = {100, 110, 90};
  const U residuals = {Zigzag(static_cast<uint32_t>(-5)), 0, Zigzag(3)};
  std::vector<int32_t> out(3);
  // With the flag set, each entry adds the reference's step: 100 - 5 = 95, then 95 + 10 + 0 = 105,
  // then 105 - 20 + 3 = 88.
  RebuildInt32Row(out.data(), residuals.data(), reference.data(), 3, true);
  EXPECT_EQ(out, (std::vector<int32_t>{95, 105, 88}));
  // With the flag clear, entry 0 still starts from the reference (95), and only the residual steps
  // follow.
  RebuildInt32Row(out.data(), residuals.data(), reference.data(), 3, false);
  EXPECT_EQ(out, (std::vector<int32_t>{95, 95, 98}));
  RebuildInt32Row(out.data(), residuals.data(), nullptr, 3, true);  // a flag without reference adds nothing
  EXPECT_EQ(out, (std::vector<int32_t>{-5, -5, -2}));
}

// The lengths 0 to 40 give empty rows and every short tail. Neither 1081 nor 1326 is a multiple of
// 4, so long rows end raggedly too.
std::vector<int> Lengths() {
  std::vector<int> lengths;
  for (int n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(1081);
  lengths.push_back(1326);
  return lengths;
}

template <typename T, typename Body>
void ExpectSameAsScalar(Body body, Body scalar, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int n : Lengths()) {
    for (int kind = 0; kind < 4; ++kind) {
      // Rows placed one element off alignment, with a guard entry after the outputs.
      std::vector<T> row(n + 1), reference(n + 1);
      for (int i = 0; i <= n; ++i) {
        row[i] = static_cast<T>(kind == 3 ? rng() : rng() % 5);
        // Kind 0 has no reference. Kind 1 shifts the row by 3, so reference residuals vanish after
        // entry 0. Kind 2 copies the row except at every fourth index. Kind 3 uses full-range
        // rows.
        reference[i] = static_cast<T>(kind == 1 ? row[i] + 3 : (kind == 2 && i % 4 ? row[i] : rng() % 5));
      }
      const T* r = kind == 0 ? nullptr : reference.data() + 1;
      U a1(n + 1, 7), b1(n + 1, 7), a2(n + 1, 7), b2(n + 1, 7);
      const bool f1 = body(a1.data(), b1.data(), row.data() + 1, r, n);
      const bool f2 = scalar(a2.data(), b2.data(), row.data() + 1, r, n);
      ASSERT_EQ(f1, f2) << n << " " << kind;
      ASSERT_EQ(b1, b2) << n << " " << kind;
      // The reference form is compared only when a reference is given.
      if (r != nullptr) {
        ASSERT_EQ(a1, a2) << n << " " << kind;
      }
    }
  }
}

TEST(RowTransform, VectorBodiesMatchTheScalarReference) {
  if (CodecCpuHasAvx2()) {
    // Each vector body is checked only where the CPU has its instruction set. Without AVX2 or
    // AVX-512, this test passes with no checks.
    ExpectSameAsScalar<int32_t>(ZigzagDeltaInt32Avx2, ZigzagDeltaInt32Scalar, 1);
    ExpectSameAsScalar<uint16_t>(ZigzagDeltaUint16Avx2, ZigzagDeltaUint16Scalar, 2);
  }
  if (CodecCpuHasAvx512()) ExpectSameAsScalar<uint16_t>(ZigzagDeltaUint16Avx512, ZigzagDeltaUint16Scalar, 3);
}

template <typename T, typename Body>
void ExpectRebuildSameAsScalar(Body body, Body scalar, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int n : Lengths()) {
    for (int kind = 0; kind < 6; ++kind) {
      // Small and full-range residuals, so that sums wrap; a guard entry after the row.
      U residuals(n + 1);
      std::vector<T> reference(n + 1);
      for (int i = 0; i <= n; ++i) {
        residuals[i] = kind % 2 == 0 ? rng() % 7 : rng();
        reference[i] = static_cast<T>(rng());
      }
      const T* r = kind < 2 ? nullptr : reference.data() + 1;
      const bool flag = kind >= 4;
      std::vector<T> a(n + 1, 7), b(n + 1, 7);
      body(a.data(), residuals.data() + 1, r, n, flag);
      scalar(b.data(), residuals.data() + 1, r, n, flag);
      ASSERT_EQ(a, b) << n << " " << kind;
    }
  }
}

TEST(RowTransform, VectorRebuildsMatchTheScalarReference) {
  if (!CodecCpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  ExpectRebuildSameAsScalar<int32_t>(RebuildInt32RowAvx2, RebuildInt32RowScalar, 4);
  ExpectRebuildSameAsScalar<uint16_t>(RebuildUint16RowAvx2, RebuildUint16RowScalar, 5);
}

}  // namespace
