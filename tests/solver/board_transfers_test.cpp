#include "solver/board_transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include "storage/kernel_test_support.h"
#include "storage/storage_test_support.h"

// The vector bodies move and add each value exactly as the reference does, so results agree
// bit for bit, signed zeros and infinities included. Only NaN payloads may differ where two
// NaNs meet in one add (the compiler orders an add's operands freely), so any NaN matches any.

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values with zeros of both signs, infinities of both signs and NaN among them.
std::vector<float> RandomValues(int32_t n, std::mt19937& rng) {
  return RandomValuesWith(n, rng, {0.0f, -0.0f, kInf, -kInf, kNaN});
}

// An injective map of n child hands into `parents` parent hands, as a suit permutation gives.
std::vector<int16_t> RandomMap(int32_t n, int32_t parents, std::mt19937& rng) {
  std::vector<int16_t> all(parents);
  std::iota(all.begin(), all.end(), int16_t{0});
  std::shuffle(all.begin(), all.end(), rng);
  return std::vector<int16_t>(all.begin(), all.begin() + n);
}

bool SameBitsAnyNaN(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

TEST(BoardTransfersTest, VectorBodiesMatchReference) {
  std::mt19937 rng(11);
  const BoardTransferKernelSet& ref = BoardTransferKernelsFor(KernelIsa::kScalar);
  for (int32_t n : KernelTestLengths()) {
    // Parents outnumber children as a turn list outnumbers a river list (1081 of 1128).
    const int32_t parents = n + n / 20 + 3;
    const std::vector<int16_t> map = RandomMap(n, parents, rng);
    const std::vector<float> child = RandomValues(n, rng), parent = RandomValues(parents, rng);
    for (KernelIsa isa : VectorIsas()) {
      const BoardTransferKernelSet& k = BoardTransferKernelsFor(isa);
      const std::string where = IsaName(isa) + " n " + std::to_string(n);
      const TestRow<int16_t> m(map);
      const TestRow<float> src(parent);
      TestRow<float> want(n, -7.0f), got(n, -7.0f);
      ref.gather(want.data(), src.data(), m.data(), n);
      k.gather(got.data(), src.data(), m.data(), n);
      EXPECT_TRUE(SameBitsAnyNaN(want.values(), got.values())) << "gather " << where;

      const TestRow<float> values(child);
      TestRow<float> wantSum(parent), gotSum(parent);
      ref.scatterAdd(wantSum.data(), values.data(), m.data(), n);
      k.scatterAdd(gotSum.data(), values.data(), m.data(), n);
      EXPECT_TRUE(SameBitsAnyNaN(wantSum.values(), gotSum.values())) << "scatter " << where;
    }
  }
}

// The node-level forms on the active bodies against plain loops: every permutation map in
// order, groups of three, two and one pair, sources of a count that is no multiple of eight.
TEST(BoardTransfersTest, PermutedScatterAddsEveryMapInOrder) {
  std::mt19937 rng(5);
  const int32_t children = 1081, parents = 1128;
  for (int weight = 1; weight <= 4; ++weight) {
    BoardNode node;
    node.weight = weight;
    node.handMasks.resize(children);
    for (int k = 0; k < weight; ++k) node.parentMaps.push_back(RandomMap(children, parents, rng));
    for (int n = 0; n <= 6; ++n) {
      std::vector<HandArray> dsts, srcs;
      std::vector<std::vector<float>> want;
      for (int i = 0; i < n; ++i) {
        want.push_back(RandomValues(parents, rng));
        dsts.push_back(ArrayOf(want.back()));
        srcs.push_back(ArrayOf(RandomValues(children, rng)));
        for (int k = 0; k < weight; ++k) {
          for (int32_t h = 0; h < children; ++h) want[i][node.parentMaps[k][h]] += srcs[i].data[h];
        }
      }
      std::vector<HandArray*> dstPtr;
      std::vector<const HandArray*> srcPtr;
      for (int i = 0; i < n; ++i) {
        dstPtr.push_back(&dsts[i]);
        srcPtr.push_back(&srcs[i]);
      }
      ScatterAddPermuted(node, dstPtr.data(), srcPtr.data(), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(SameBitsAnyNaN(ValuesOf(dsts[i]), want[i]))
            << "weight " << weight << " n " << n << " pair " << i;
      }
    }

    // One pair through the parent form, then back through map 0.
    std::vector<float> start = RandomValues(parents, rng), want = start;
    HandArray dst = ArrayOf(start), src = ArrayOf(RandomValues(children, rng));
    for (int k = 0; k < weight; ++k) {
      for (int32_t h = 0; h < children; ++h) want[node.parentMaps[k][h]] += src.data[h];
    }
    ScatterAddToParent(node, dst, src);
    EXPECT_TRUE(SameBitsAnyNaN(ValuesOf(dst), want)) << "weight " << weight;
    HandArray restricted;
    RestrictReach(node, restricted, dst);
    ASSERT_EQ(restricted.count, children);
    for (int32_t h = 0; h < children; ++h) {
      EXPECT_TRUE(SameBitsAnyNaN({restricted.data[h]}, {want[node.parentMaps[0][h]]})) << h;
    }
  }
}

TEST(BoardTransfersTest, LazyZeroSourcesMoveNothing) {
  BoardNode node;
  node.weight = 2;
  node.handMasks.resize(3);
  node.parentMaps = {{2, 0, 4}, {1, 3, 0}};
  HandArray lazy;
  lazy.count = 5;
  HandArray dst = ArrayOf({9.0f, 9.0f, 9.0f});
  RestrictReach(node, dst, lazy);
  EXPECT_EQ(dst.data, nullptr);
  EXPECT_EQ(dst.count, 3);

  HandArray parent = ArrayOf({1.0f, -0.0f, 2.0f, 3.0f, 4.0f});
  HandArray child;
  child.count = 3;
  ScatterAddToParent(node, parent, child);
  EXPECT_TRUE(SameBitsAnyNaN(ValuesOf(parent), {1.0f, -0.0f, 2.0f, 3.0f, 4.0f}));
}

}  // namespace
