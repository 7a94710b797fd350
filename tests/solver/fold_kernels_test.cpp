#include "solver/fold_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "solver/payoff_test_support.h"
#include "storage/kernel_test_support.h"

// Tolerances: against the O(n^2) double reference, PayoffTolerance (single-precision
// inclusion-exclusion). Between bodies and between the single and multi-array forms the
// fold arithmetic is the same sequence of rounded operations, so they agree bit for bit.

namespace {

// n random two-card hands (cards may repeat across hands, as on any board list).
std::vector<uint16_t> RandomPacked(int32_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> card(0, 51);
  std::vector<uint16_t> packed(n);
  for (uint16_t& hand : packed) {
    int a = card(rng), b = card(rng);
    while (b == a) b = card(rng);
    if (a > b) std::swap(a, b);
    hand = static_cast<uint16_t>(a | (b << 8));
  }
  return packed;
}

std::vector<float> Single(KernelIsa isa, const std::vector<uint16_t>& packed, const std::vector<float>& reach,
                          float amount) {
  TestRow<float> out(static_cast<int32_t>(packed.size()), -7.0f);
  const TestRow<float> r(reach);
  const TestRow<uint16_t> p(packed);
  FoldKernelsFor(isa).single(out.data(), r.data(), out.size(), p.data(), amount);
  return out.values();
}

// Lane outputs of the multi-array form over `reaches`.
std::vector<std::vector<float>> Multi(KernelIsa isa, const std::vector<uint16_t>& packed,
                                      const std::vector<std::vector<float>>& reaches,
                                      const std::vector<float>& amounts) {
  const int lanes = static_cast<int>(reaches.size());
  const int32_t n = static_cast<int32_t>(packed.size());
  std::vector<TestRow<float>> outs(lanes, TestRow<float>(n, -7.0f));
  std::vector<TestRow<float>> rows;
  for (const auto& r : reaches) rows.emplace_back(r);
  float* outPtr[4];
  const float* reachPtr[4];
  for (int l = 0; l < lanes; ++l) {
    outPtr[l] = outs[l].data();
    reachPtr[l] = rows[l].data();
  }
  const TestRow<uint16_t> p(packed);
  FoldKernelsFor(isa).multi(lanes, outPtr, reachPtr, n, p.data(), amounts.data());
  std::vector<std::vector<float>> result;
  for (auto& o : outs) result.push_back(o.values());
  return result;
}

TEST(FoldKernelsTest, MatchesBruteForceOnRiverBoards) {
  std::mt19937 rng(11);
  for (const std::string& board : TestBoards()) {
    const BoardNode& node = RiverNode(board);
    ASSERT_EQ(node.HandCount(), kMaxRiverHands);
    for (float amount : {37.5f, -120.0f}) {
      const std::vector<float> reach = RandomReach(node.HandCount(), rng);
      const std::vector<double> expected = BruteFold(node.packedHands, reach, amount);
      const double tolerance = PayoffTolerance(reach, amount);
      for (KernelIsa isa : AllIsas()) {
        const std::vector<float> out = Single(isa, node.packedHands, reach, amount);
        for (int32_t i = 0; i < node.HandCount(); ++i) {
          ASSERT_NEAR(out[i], expected[i], tolerance) << board << " " << IsaName(isa) << " hand " << i;
        }
      }
    }
  }
}

TEST(FoldKernelsTest, OneOpponentHand) {
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  const int32_t j = 500;
  std::vector<float> reach(node.HandCount(), 0.0f);
  reach[j] = 0.25f;
  for (KernelIsa isa : AllIsas()) {
    const std::vector<float> out = Single(isa, node.packedHands, reach, 8.0f);
    for (int32_t i = 0; i < node.HandCount(); ++i) {
      const float expected = SharesCard(node.packedHands[i], node.packedHands[j]) ? 0.0f : 2.0f;
      ASSERT_EQ(out[i], expected) << IsaName(isa) << " hand " << i;
    }
  }
}

TEST(FoldKernelsTest, ZeroResults) {
  std::mt19937 rng(3);
  const std::vector<uint16_t> packed = RandomPacked(37, rng);
  const std::vector<float> reach = RandomReach(37, rng);
  const std::vector<float> zeros(37, 0.0f);
  std::vector<float> tiny(37, 0.0f);
  tiny[5] = FLT_MIN;  // total exactly FLT_MIN with amount 1
  for (KernelIsa isa : AllIsas()) {
    SCOPED_TRACE(IsaName(isa));
    EXPECT_EQ(Single(isa, packed, zeros, 5.0f), zeros);
    EXPECT_EQ(Single(isa, packed, reach, 0.0f), zeros);
    EXPECT_EQ(Single(isa, packed, tiny, 1.0f), zeros);
    // A null reach writes zeros; count 0 writes nothing.
    TestRow<float> out(37, -7.0f);
    FoldKernelsFor(isa).single(out.data(), nullptr, 37, packed.data(), 5.0f);
    EXPECT_EQ(out.values(), zeros);
    TestRow<float> untouched(4, -7.0f);
    FoldKernelsFor(isa).single(untouched.data(), nullptr, 0, packed.data(), 5.0f);
    FoldKernelsFor(isa).multi(2, std::vector<float*>{untouched.data(), untouched.data()}.data(),
                              std::vector<const float*>{reach.data(), reach.data()}.data(), 0, packed.data(),
                              std::vector<float>{1.0f, 1.0f}.data());
    EXPECT_EQ(untouched.values(), std::vector<float>(4, -7.0f));
    // Negative amounts give values of at most 0.
    for (float v : Single(isa, packed, reach, -3.0f)) EXPECT_LE(v, 0.0f);
  }
}

// Per lane the multi-array forms give the single form's values bit for bit; a zero lane is
// still computed when another lane is not zero, and both zero lanes give zeros.
TEST(FoldKernelsTest, MultiArrayLanesEqualSingle) {
  std::mt19937 rng(5);
  const BoardNode& node = RiverNode("9s 8s 7d 9c 2s");
  const int32_t n = node.HandCount();
  for (int lanes = 2; lanes <= 4; ++lanes) {
    std::vector<std::vector<float>> reaches;
    std::vector<float> amounts;
    for (int l = 0; l < lanes; ++l) {
      reaches.push_back(l == 1 ? std::vector<float>(n, 0.0f) : RandomReach(n, rng));
      amounts.push_back(l % 2 == 0 ? 10.0f + l : -(20.0f + l));
    }
    for (KernelIsa isa : AllIsas()) {
      const auto outs = Multi(isa, node.packedHands, reaches, amounts);
      for (int l = 0; l < lanes; ++l) {
        EXPECT_EQ(outs[l], Single(KernelIsa::kScalar, node.packedHands, reaches[l], amounts[l]))
            << IsaName(isa) << " lanes " << lanes << " lane " << l;
      }
    }
  }
  const std::vector<std::vector<float>> zero(2, std::vector<float>(n, 0.0f));
  for (KernelIsa isa : AllIsas()) {
    const auto outs = Multi(isa, node.packedHands, zero, {3.0f, 4.0f});
    EXPECT_EQ(outs[0], zero[0]);
    EXPECT_EQ(outs[1], zero[1]);
  }
}

// Every vector body against the reference on lengths that reach every width and tail, rows
// placed one float past their allocation's start and ending at its end.
TEST(FoldKernelsTest, VectorBodiesMatchReference) {
  std::mt19937 rng(17);
  for (int32_t n : KernelTestLengths()) {
    const std::vector<uint16_t> packed = RandomPacked(n, rng);
    const std::vector<float> reach = RandomReach(n, rng);
    const std::vector<float> expected = Single(KernelIsa::kScalar, packed, reach, 12.5f);
    for (KernelIsa isa : VectorIsas()) {
      EXPECT_EQ(Single(isa, packed, reach, 12.5f), expected) << IsaName(isa) << " n " << n;
      if (n > kMaxFoldLaneHands) continue;
      for (int lanes = 2; lanes <= 4; ++lanes) {
        std::vector<std::vector<float>> reaches;
        std::vector<float> amounts;
        for (int l = 0; l < lanes; ++l) {
          reaches.push_back(RandomReach(n, rng));
          amounts.push_back(1.5f * (l + 1));
        }
        EXPECT_EQ(Multi(isa, packed, reaches, amounts), Multi(KernelIsa::kScalar, packed, reaches, amounts))
            << IsaName(isa) << " n " << n << " lanes " << lanes;
      }
    }
  }
}

// Hands that hold nothing in every array (runs of +0 and -0 weights, amounts of both signs,
// an infinite amount that turns a zero weight into NaN) leave the vector body equal to the
// reference bit for bit.
TEST(FoldKernelsTest, ZeroHandsEqualReferenceBitForBit) {
  std::mt19937 rng(23);
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  const int32_t n = node.HandCount();
  const auto bits = [](const std::vector<std::vector<float>>& rows) {
    std::vector<uint32_t> out;
    for (const auto& row : rows) {
      for (float v : row) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        out.push_back(b);
      }
    }
    return out;
  };
  const std::vector<std::vector<float>> amountSets = {
      {7.0f, -3.0f, 0.5f, -11.0f}, {-2.0f, -2.0f, -2.0f, -2.0f}, {5.0f, INFINITY, 1.0f, 2.0f}};
  for (const auto& amounts : amountSets) {
    for (int lanes = 2; lanes <= 4; ++lanes) {
      std::vector<std::vector<float>> reaches;
      for (int l = 0; l < lanes; ++l) {
        std::vector<float> r = RandomReach(n, rng);
        // A narrowed range: nothing below hand 100, then runs in and out of range.
        for (int32_t i = 0; i < n; ++i) {
          if (i < 100 || (i / 13) % 3 != 0) r[i] = (i % 5 == 0) ? -0.0f : 0.0f;
        }
        reaches.push_back(r);
      }
      const std::vector<float> a(amounts.begin(), amounts.begin() + lanes);
      for (KernelIsa isa : VectorIsas()) {
        EXPECT_EQ(bits(Multi(isa, node.packedHands, reaches, a)),
                  bits(Multi(KernelIsa::kScalar, node.packedHands, reaches, a)))
            << IsaName(isa) << " lanes " << lanes << " amount " << amounts[0];
      }
    }
  }
  // Nothing anywhere, but 0 x infinity is NaN: computed, not zero-filled (a whole number of
  // four-hand blocks, so that no tail hand is added anyway).
  const std::vector<uint16_t> blocks(node.packedHands.begin(), node.packedHands.begin() + 1080);
  const std::vector<std::vector<float>> zero(2, std::vector<float>(1080, 0.0f));
  for (KernelIsa isa : VectorIsas()) {
    EXPECT_EQ(bits(Multi(isa, blocks, zero, {1.0f, INFINITY})),
              bits(Multi(KernelIsa::kScalar, blocks, zero, {1.0f, INFINITY})))
        << IsaName(isa);
  }
}

TEST(FoldKernelsTest, MultiArrayFormsRefuseMoreThanARiverBoard) {
  std::mt19937 rng(1);
  const int32_t n = kMaxFoldLaneHands + 1;
  const std::vector<uint16_t> packed = RandomPacked(n, rng);
  const std::vector<float> reach(n, 1.0f);
  std::vector<float> out0(n), out1(n);
  float* outs[2] = {out0.data(), out1.data()};
  const float* reaches[2] = {reach.data(), reach.data()};
  const float amounts[2] = {1.0f, 1.0f};
  EXPECT_EXIT(ComputeFoldPayoff2(outs, reaches, n, packed.data(), amounts), testing::ExitedWithCode(1), "");
  // The single form serves turn and flop lists of any length.
  std::vector<float> single(n);
  ComputeFoldPayoff(single.data(), reach.data(), n, packed.data(), 1.0f);
}

TEST(FoldKernelsTest, FoldValuesWrapper) {
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  const int32_t n = node.HandCount();
  HandArray out;
  HandArray reach;
  reach.count = n;  // lazy zero
  FoldValues(node, out, reach, 10.0);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.count, n);
  // A lazy zero output of the node's count still gets a buffer for the values.
  reach.EnsureAllocated(/*zero=*/true);
  reach.data[3] = 1.0f;
  FoldValues(node, out, reach, 10.0);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.data[3], 0.0f);
  const std::vector<float> expected =
      Single(KernelIsa::kScalar, node.packedHands, std::vector<float>(reach.data, reach.data + n), 10.0f);
  EXPECT_EQ(std::vector<float>(out.data, out.data + n), expected);
}

// Outputs of n arrays' group through its own kernel (single or multi).
std::vector<std::vector<float>> OwnFoldKernel(KernelIsa isa, const std::vector<uint16_t>& packed,
                                              const std::vector<std::vector<float>>& reaches,
                                              const std::vector<float>& amounts) {
  if (reaches.size() == 1) return {Single(isa, packed, reaches[0], amounts[0])};
  return Multi(isa, packed, reaches, amounts);
}

std::vector<std::vector<float>> PairedFoldKernel(KernelIsa isa, const std::vector<uint16_t>& packed,
                                                 const std::vector<std::vector<float>>& reaches,
                                                 const std::vector<float>& amounts, int na) {
  const int32_t n = static_cast<int32_t>(packed.size());
  std::vector<TestRow<float>> outs(reaches.size(), TestRow<float>(n, -7.0f));
  std::vector<TestRow<float>> rows(reaches.begin(), reaches.end());
  float* outPtr[8];
  const float* reachPtr[8];
  for (size_t l = 0; l < reaches.size(); ++l) {
    outPtr[l] = outs[l].data();
    reachPtr[l] = rows[l].data();
  }
  const TestRow<uint16_t> p(packed);
  const FoldGroup a = {na, outPtr, reachPtr, amounts.data()};
  const FoldGroup b = {static_cast<int>(reaches.size()) - na, outPtr + na, reachPtr + na,
                       amounts.data() + na};
  FoldKernelsFor(isa).pair(a, b, n, p.data());
  std::vector<std::vector<float>> result;
  for (auto& o : outs) result.push_back(o.values());
  return result;
}

}  // namespace

// Two groups in one paired call give, bit for bit, what each group's own kernel gives: every
// pair of sizes 1..4, reaches with zeros, -0.0, tiny values, NaN and totals at the zero-test
// edge (a single array skips non-positive weights and zeroes at |total| <= FLT_MIN, a multi
// group below it), signed amounts, on real river lists and random lists of every tail.
TEST(FoldKernelsTest, PairedGroupsEqualTheirOwnKernelsBitForBit) {
  std::mt19937 rng(71);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_real_distribution<float> amount(-60.0f, 60.0f);
  const auto check = [&](const std::vector<uint16_t>& packed, const std::string& what) {
    const int32_t n = static_cast<int32_t>(packed.size());
    for (int na = 1; na <= 4; ++na) {
      for (int nb = 1; nb <= 4; ++nb) {
        std::vector<std::vector<float>> reaches;
        std::vector<float> amounts;
        for (int size : {na, nb}) {
          // Per group: random, all FLT_MIN-edge (amount 1), all -0.0, or one NaN array.
          const int k = kind(rng);
          for (int l = 0; l < size; ++l) {
            const int reachKind = k <= 2 ? 0 : k == 3 ? 1 : k == 4 ? 2 : (l == size - 1 ? 3 : 0);
            reaches.push_back(EdgeReach(n, reachKind, rng));
            amounts.push_back(k == 3 ? 1.0f : amount(rng));
          }
        }
        for (KernelIsa isa : AllIsas()) {
          const std::vector<std::vector<float>> ra(reaches.begin(), reaches.begin() + na);
          const std::vector<std::vector<float>> rb(reaches.begin() + na, reaches.end());
          std::vector<std::vector<float>> expected =
              OwnFoldKernel(isa, packed, ra, std::vector<float>(amounts.begin(), amounts.begin() + na));
          for (auto& out :
               OwnFoldKernel(isa, packed, rb, std::vector<float>(amounts.begin() + na, amounts.end()))) {
            expected.push_back(out);
          }
          const auto actual = PairedFoldKernel(isa, packed, reaches, amounts, na);
          ASSERT_EQ(actual.size(), expected.size());
          for (size_t l = 0; l < actual.size(); ++l) {
            EXPECT_TRUE(SameBits(actual[l], expected[l]))
                << what << " " << IsaName(isa) << " groups " << na << "+" << nb << " array " << l;
          }
        }
      }
    }
  };
  for (const std::string& board : TestBoards()) check(RiverNode(board).packedHands, board);
  for (int32_t n : KernelTestLengths()) {
    if (n <= kMaxFoldLaneHands) check(RandomPacked(n, rng), "n " + std::to_string(n));
  }
}
