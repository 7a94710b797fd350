#include "solver/vector_ops.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "model/cards.h"
#include "model/game_tree.h"
#include "storage/kernel_test_support.h"
#include "storage/storage_interface.h"
#include "storage/storage_test_support.h"

// Tolerances: every vector body does the reference's operations per element in the same
// order, so results agree bit for bit (NaN and signed zeros included), except the sum that
// ProductDropSmall tests (summed in another order: relative 1e-5 of the sum of magnitudes)
// and the AVX-512 multiply-add (one rounding instead of two: 2^-23 of the magnitudes).

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

HandArray Lazy(int32_t count) {
  HandArray a;
  a.count = count;
  return a;
}

// Values with zeros of both signs, negatives and NaN among them.
std::vector<float> RandomValues(int32_t n, std::mt19937& rng) {
  return RandomValuesWith(n, rng, {0.0f, -0.0f, kNaN});
}

std::vector<float> RandomFinite(int32_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(value(rng));
  return v;
}

std::vector<uint8_t> RandomLocks(int32_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 3);
  std::vector<uint8_t> lock(n);
  for (uint8_t& b : lock) b = byte(rng) == 0 ? static_cast<uint8_t>(1 + byte(rng)) : 0;
  return lock;
}

TEST(VectorOpsTest, VectorBodiesMatchReference) {
  std::mt19937 rng(7);
  const VectorKernelSet& ref = VectorKernelsFor(KernelIsa::kScalar);
  for (int32_t n : KernelTestLengths()) {
    const std::vector<float> x0 = RandomValues(n, rng), a0 = RandomValues(n, rng), b0 = RandomValues(n, rng);
    const std::vector<uint8_t> lock0 = RandomLocks(n, rng);
    for (KernelIsa isa : VectorIsas()) {
      const VectorKernelSet& k = VectorKernelsFor(isa);
      const std::string where = IsaName(isa) + " n " + std::to_string(n);
      // Runs one operation on both bodies over fresh misaligned copies; compares the
      // destination bit for bit.
      const auto check = [&](const char* name,
                             const std::function<void(const VectorKernelSet&, float*, const float*,
                                                      const float*, const uint8_t*)>& op) {
        TestRow<float> xr(x0), xv(x0);
        const TestRow<float> a(a0), b(b0);
        const TestRow<uint8_t> lock(lock0);
        op(ref, xr.data(), a.data(), b.data(), lock.data());
        op(k, xv.data(), a.data(), b.data(), lock.data());
        EXPECT_TRUE(SameBits(xv.values(), xr.values())) << name << " " << where;
      };
      check("scale", [n](auto& s, float* x, auto, auto, auto) { s.scale(x, n, 1.5f); });
      check("scaleBySign", [n](auto& s, float* x, auto, auto, auto) { s.scaleBySign(x, n, 1.25f, 0.8f); });
      check("scalePositive", [n](auto& s, float* x, auto, auto, auto) { s.scalePositive(x, n, 1.25f); });
      check("multiply", [n](auto& s, float* x, const float* a, auto, auto) { s.multiply(x, a, n); });
      check("multiplyAnyPositive", [n](auto& s, float* x, const float* a, auto, auto) {
        x[-1] = s.multiplyAnyPositive(x, a, n) ? 1.0f : 0.0f;  // the flag goes into the spare slot
      });
      check("product",
            [n](auto& s, float* x, const float* a, const float* b, auto) { s.product(x, a, b, n); });
      check("maskedProduct", [n](auto& s, float* x, const float* a, const float* b, const uint8_t* l) {
        s.maskedProduct(x, a, b, l, n);
      });
      check("maskedAccumulateOrMax", [n](auto& s, float* x, const float* a, const float* b,
                                         const uint8_t* l) { s.maskedAccumulateOrMax(x, a, b, l, n); });
      check("clampUnlocked",
            [n](auto& s, float* x, auto, auto, const uint8_t* l) { s.clampUnlocked(x, l, n); });
      check("clampAll", [n](auto& s, float* x, auto, auto, auto) { s.clampUnlocked(x, nullptr, n); });
      check("maxWith", [n](auto& s, float* x, const float* a, auto, auto) { s.maxWith(x, a, n); });
      check("add", [n](auto& s, float* x, const float* a, auto, auto) { s.add(x, a, n); });
      check("fillWhereZero",
            [n](auto& s, float* x, const float* a, const float* b, auto) { s.fillWhereZero(x, a, b, n); });
      if (isa == KernelIsa::kAvx2) {
        check("multiplyAdd",
              [n](auto& s, float* x, const float* a, const float* b, auto) { s.multiplyAdd(x, a, b, n); });
      }
      // Sums and the fused multiply-add on finite values, within rounding.
      const std::vector<float> fx = RandomFinite(n, rng), fa = RandomFinite(n, rng),
                               fb = RandomFinite(n, rng);
      TestRow<float> pr(n), pv(n), mr(fx), mv(fx);
      const TestRow<float> a(fa), b(fb);
      double magnitude = 0.0;
      for (int32_t i = 0; i < n; ++i) magnitude += std::fabs(fa[i] * fb[i]);
      EXPECT_NEAR(k.productSum(pv.data(), a.data(), b.data(), n),
                  ref.productSum(pr.data(), a.data(), b.data(), n), 1e-5 * magnitude)
          << where;
      EXPECT_TRUE(SameBits(pv.values(), pr.values())) << where;
      ref.multiplyAdd(mr.data(), a.data(), b.data(), n);
      k.multiplyAdd(mv.data(), a.data(), b.data(), n);
      for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(mv[i], mr[i], 0x1p-22 * (std::fabs(fx[i]) + std::fabs(fa[i] * fb[i])))
            << where << " " << i;
      }
    }
  }
}

TEST(VectorOpsTest, ScalingAndMaxima) {
  HandArray x = ArrayOf({2.0f, -2.0f, 0.0f, -0.0f, kNaN});
  ScaleBySign(x, 1.5f, 0.5f);
  EXPECT_EQ(ValuesOf(x)[0], 3.0f);
  EXPECT_EQ(ValuesOf(x)[1], -1.0f);
  EXPECT_EQ(ValuesOf(x)[2], 0.0f);
  EXPECT_TRUE(std::isnan(ValuesOf(x)[4]));
  HandArray y = ArrayOf({2.0f, -2.0f, 0.0f});
  ScalePositive(y, 3.0f);
  EXPECT_EQ(ValuesOf(y), (std::vector<float>{6.0f, -2.0f, 0.0f}));
  Scale(y, 0.5f);
  EXPECT_EQ(ValuesOf(y), (std::vector<float>{3.0f, -1.0f, 0.0f}));
  // A NaN in either operand yields the destination's (second) operand.
  HandArray m = ArrayOf({1.0f, kNaN, 1.0f, -3.0f});
  MaxWith(m, ArrayOf({kNaN, 2.0f, 5.0f, -4.0f}));
  EXPECT_EQ(ValuesOf(m)[0], 1.0f);
  EXPECT_TRUE(std::isnan(ValuesOf(m)[1]));
  EXPECT_EQ(ValuesOf(m)[2], 5.0f);
  EXPECT_EQ(ValuesOf(m)[3], -3.0f);
  // Scaling a lazy zero array does nothing.
  HandArray lazy = Lazy(4);
  Scale(lazy, 2.0f);
  ScaleBySign(lazy, 2.0f, 0.5f);
  ScalePositive(lazy, 2.0f);
  EXPECT_EQ(lazy.data, nullptr);
  EXPECT_EQ(lazy.count, 4);
}

TEST(VectorOpsTest, NullRulesOfProducts) {
  // MultiplyBy: a null factor releases with its count; a null destination stays null.
  HandArray x = ArrayOf({1.0f, 2.0f});
  MultiplyBy(x, Lazy(2));
  EXPECT_EQ(x.data, nullptr);
  EXPECT_EQ(x.count, 2);
  MultiplyBy(x, ArrayOf({3.0f, 4.0f}));
  EXPECT_EQ(x.data, nullptr);
  HandArray live = ArrayOf({1.0f, 2.0f});
  MultiplyBy(live, ArrayOf({3.0f, 4.0f}));
  EXPECT_EQ(ValuesOf(live), (std::vector<float>{3.0f, 8.0f}));

  // MultiplyDropNonpositive: an all-zero strategy releases and keeps the count.
  HandArray reach = ArrayOf({0.5f, 0.25f, 1.0f});
  MultiplyDropNonpositive(reach, ArrayOf({0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(reach.data, nullptr);
  EXPECT_EQ(reach.count, 3);
  HandArray kept = ArrayOf({0.5f, 0.25f, 1.0f});
  MultiplyDropNonpositive(kept, ArrayOf({0.0f, 1.0f, 0.5f}));
  EXPECT_EQ(ValuesOf(kept), (std::vector<float>{0.0f, 0.25f, 0.5f}));

  // ProductDropSmall: products summing below FLT_MIN release; a null first operand with a
  // null destination only takes its count.
  HandArray small;
  ProductDropSmall(small, ArrayOf({FLT_MIN, 0.0f}), ArrayOf({0.5f, 1.0f}));
  EXPECT_EQ(small.data, nullptr);
  EXPECT_EQ(small.count, 2);
  HandArray nullDest;
  ProductDropSmall(nullDest, Lazy(5), ArrayOf({1, 1, 1, 1, 1}));
  EXPECT_EQ(nullDest.data, nullptr);
  EXPECT_EQ(nullDest.count, 5);
  HandArray product;
  ProductDropSmall(product, ArrayOf({0.5f, 2.0f}), ArrayOf({0.5f, 0.25f}));
  EXPECT_EQ(ValuesOf(product), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_FALSE(product.pooled);

  // Product: null operands release with the first operand's count.
  HandArray p = ArrayOf({9.0f});
  Product(p, ArrayOf({1.0f, 2.0f, 3.0f}), Lazy(3));
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.count, 3);
  // A lazy zero destination of the same count still gets a buffer for the products.
  Product(p, ArrayOf({1.0f, 2.0f, 3.0f}), ArrayOf({2.0f, 2.0f, 2.0f}));
  EXPECT_EQ(ValuesOf(p), (std::vector<float>{2.0f, 4.0f, 6.0f}));
}

TEST(VectorOpsDeathTest, ProductDropSmallOfDeadReachIntoLiveArray) {
  HandArray live = ArrayOf({1.0f, 1.0f});
  EXPECT_EXIT(ProductDropSmall(live, Lazy(2), ArrayOf({1.0f, 1.0f})), testing::ExitedWithCode(1), "");
}

TEST(VectorOpsTest, NullRulesOfAccumulations) {
  // MultiplyAdd into a null destination gives the product; a null operand does nothing.
  HandArray acc = Lazy(2);
  MultiplyAdd(acc, ArrayOf({2.0f, 3.0f}), ArrayOf({4.0f, 5.0f}));
  EXPECT_EQ(ValuesOf(acc), (std::vector<float>{8.0f, 15.0f}));
  MultiplyAdd(acc, Lazy(2), ArrayOf({4.0f, 5.0f}));
  EXPECT_EQ(ValuesOf(acc), (std::vector<float>{8.0f, 15.0f}));

  // Add into a null destination copies; a null addend does nothing.
  HandArray sum = Lazy(3);
  Add(sum, Lazy(3));
  EXPECT_EQ(sum.data, nullptr);
  Add(sum, ArrayOf({1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(ValuesOf(sum), (std::vector<float>{1.0f, -2.0f, 3.0f}));
  Add(sum, ArrayOf({1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(ValuesOf(sum), (std::vector<float>{2.0f, -1.0f, 4.0f}));

  // MaxWith: a null operand clamps negatives to 0; a null destination starts from zeros.
  HandArray best = ArrayOf({-1.0f, 2.0f, -0.5f});
  MaxWith(best, Lazy(3));
  EXPECT_EQ(ValuesOf(best), (std::vector<float>{0.0f, 2.0f, 0.0f}));
  HandArray fresh = Lazy(2);
  MaxWith(fresh, ArrayOf({-1.0f, 3.0f}));
  EXPECT_EQ(ValuesOf(fresh), (std::vector<float>{0.0f, 3.0f}));
}

TEST(VectorOpsTest, MaskedOperations) {
  const std::vector<uint8_t> lock = {1, 0, 1, 0};
  const HandArray a = ArrayOf({2.0f, -3.0f, 4.0f, 5.0f});
  const HandArray strategy = ArrayOf({0.5f, 0.5f, 0.25f, 0.25f});
  HandArray first;
  MaskedProduct(first, a, strategy, lock.data());
  EXPECT_EQ(ValuesOf(first), (std::vector<float>{1.0f, -3.0f, 1.0f, 5.0f}));
  MaskedProduct(first, Lazy(4), strategy, lock.data());
  EXPECT_EQ(first.data, nullptr);
  EXPECT_EQ(first.count, 4);

  HandArray best = ArrayOf({1.0f, -1.0f, 1.0f, 6.0f});
  MaskedAccumulateOrMax(best, a, strategy, lock.data());
  EXPECT_EQ(ValuesOf(best), (std::vector<float>{2.0f, -1.0f, 2.0f, 6.0f}));
  // A null operand clamps only unlocked hands.
  HandArray clamp = ArrayOf({-1.0f, -1.0f, -1.0f, 2.0f});
  MaskedAccumulateOrMax(clamp, Lazy(4), strategy, lock.data());
  EXPECT_EQ(ValuesOf(clamp), (std::vector<float>{-1.0f, 0.0f, -1.0f, 2.0f}));
  // A null destination starts from zeros.
  HandArray fresh = Lazy(4);
  MaskedAccumulateOrMax(fresh, a, strategy, lock.data());
  EXPECT_EQ(ValuesOf(fresh), (std::vector<float>{1.0f, 0.0f, 1.0f, 5.0f}));
  // A null strategy row reads as zeros: locked hands add nothing, unlocked ones take the
  // maximum with the child's value.
  HandArray noRow = ArrayOf({1.0f, -4.0f, 1.0f, 6.0f});
  MaskedAccumulateOrMax(noRow, a, Lazy(4), lock.data());
  EXPECT_EQ(ValuesOf(noRow), (std::vector<float>{1.0f, -3.0f, 1.0f, 6.0f}));
  HandArray noRowFirst;
  MaskedProduct(noRowFirst, a, Lazy(4), lock.data());
  EXPECT_EQ(ValuesOf(noRowFirst), (std::vector<float>{0.0f, -3.0f, 0.0f, 5.0f}));
}

TEST(VectorOpsTest, FillWhereZeroAndComboTable) {
  HandArray average = ArrayOf({0.5f, 0.0f, 0.25f, 0.0f});
  const HandArray current = ArrayOf({9.0f, 8.0f, 7.0f, 6.0f});
  const HandArray test = ArrayOf({0.0f, -0.0f, kNaN, 1.0f});
  FillWhereZero(average, current, test);
  EXPECT_EQ(ValuesOf(average), (std::vector<float>{9.0f, 8.0f, 0.25f, 0.0f}));

  std::vector<double> table(kComboCount, 0.0);
  std::vector<int16_t> map(kComboCount, -1);
  table[10] = 0.125;
  map[10] = 2;
  table[20] = 3.0;
  map[20] = 0;
  HandArray hands = ArrayOf({-1.0f, -1.0f, -1.0f, -1.0f});
  FromComboTable(hands, table.data(), map.data());
  // Hands that no combo maps to keep their entries.
  EXPECT_EQ(ValuesOf(hands), (std::vector<float>{3.0f, -1.0f, 0.125f, -1.0f}));
}

TEST(VectorOpsTest, CountTerminalNodes) {
  // 0: decision {1, 2}; 1: decision {3, 4}; 2 fold; 3 showdown; 4 fold.
  GameTree tree;
  const std::vector<std::pair<uint32_t, std::vector<int32_t>>> shape = {{kDecisionNode, {1, 2}},
                                                                        {kDecisionNode, {3, 4}},
                                                                        {kFoldNode, {}},
                                                                        {kShowdownNode, {}},
                                                                        {kFoldNode, {}}};
  for (const auto& [kind, children] : shape) {
    ActionNode node;
    node.kind = kind;
    node.children = children;
    tree.nodes.push_back(std::move(node));
  }
  EXPECT_EQ(CountTerminalNodes(tree, 0), 3);
  EXPECT_EQ(CountTerminalNodes(tree, 1), 2);  // a decision whose children are all terminal
  EXPECT_EQ(CountTerminalNodes(tree, 3), 1);  // a terminal node itself
}

}  // namespace
