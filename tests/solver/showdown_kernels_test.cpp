/*
 * Checks every showdown kernel entry point (single, multi-lane, showdown-and-fold, two-terminal,
 * four-and-one) on each instruction set. The references are brute-force double payoffs on real
 * river boards, the scalar body on synthetic boards, and hand-worked cases. Wrappers copy reaches
 * into TestRow buffers, prefill outputs with -7 so any slot the kernel never writes stands out,
 * and return plain vectors. Masks come either from UseMasksOf writing into the kernel scratch,
 * which NodeLists reads, or from a SyntheticBoard's own vector, so UseMasksOf must run before a
 * NodeLists result is passed to a kernel. Tolerances scale with amount and reach total, and some
 * tests demand identical bits.
 */
#include "solver/showdown_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>

#include "solver/fold_kernels.h"
#include "solver/payoff_test_support.h"
#include "storage/kernel_test_support.h"

// Tolerances: against the O(n^2) double reference, PayoffTolerance. Between the vector
// bodies and the scalar reference, and between ShowdownAndFold and the separate kernels, the
// sums are formed in another order or from other intermediate products, so values agree up
// to single-precision rounding of the board's total: kLaneTolerance x amount x (total + 1).

namespace {

// Relative error allowed per unit of amount and per unit of reach total; see RoundingTolerance for
// how it is scaled.
constexpr double kLaneTolerance = 4e-6;

// Sums the reach and scales: a reach totalling 10 with amount 30 gives 4e-6 x 30 x 11 = 1.32e-3.
// The +1 keeps a nonzero floor when the total is near zero, and fabs makes negative amounts work
// alike.
double RoundingTolerance(const std::vector<float>& reach, double amount) {
  double total = 0.0;
  for (float w : reach) total += w;
  return kLaneTolerance * std::fabs(amount) * (total + 1.0);
}

// A hand list of n hands with random cards and random runs (sizes 1..40), and masks that
// cover everything.
struct SyntheticBoard {
  // Each hand packs its lower card in the low byte and the higher card shifted left by 8, so the
  // two cards are distinct and ordered.
  std::vector<uint16_t> packed;
  // Run lengths in list order; they sum to the hand count.
  std::vector<int16_t> groups;
  // One mask per run, built by RandomBoard to flag every hand.
  std::vector<int16_t> masks;
};

// Each hand's cards are drawn independently, so different hands may share cards or even repeat,
// which exercises card removal across the list.
SyntheticBoard RandomBoard(int32_t n, std::mt19937& rng) {
  SyntheticBoard board;
  std::uniform_int_distribution<int> card(0, 51);
  for (int32_t i = 0; i < n; ++i) {
    int a = card(rng), b = card(rng);
    while (b == a) b = card(rng);
    // Keeps the smaller card in the low byte, matching the packing the real node lists use in the
    // other tests.
    if (a > b) std::swap(a, b);
    board.packed.push_back(static_cast<uint16_t>(a | (b << 8)));
  }
  // Mostly short runs with a few long ones, at most 136 of them.
  std::uniform_int_distribution<int> shortRun(1, 16), longRun(17, 40);
  std::bernoulli_distribution isLong(0.15);
  int32_t left = n;
  while (left > 0) {
    int32_t size = isLong(rng) ? longRun(rng) : shortRun(rng);
    // The run at index kMaxStrengthGroups - 1 swallows all remaining hands, so the run count never
    // exceeds kMaxStrengthGroups however small the draws are.
    if (static_cast<int32_t>(board.groups.size()) == kMaxStrengthGroups - 1) size = left;
    // Clamps the last run: with 5 hands left and a draw of 12, the run gets 5.
    size = std::min(size, left);
    board.groups.push_back(static_cast<int16_t>(size));
    left -= size;
  }
  // Short runs get every bit set, e.g. size 3 gives 0b111; runs longer than 16 get 1, a single
  // flag for the whole run.
  for (int16_t size : board.groups)
    board.masks.push_back(size <= 16 ? static_cast<int16_t>((1u << size) - 1) : 1);
  return board;
}

// Borrows the node's or board's vectors by reference, so the source must outlive the Lists value.
struct Lists {
  const std::vector<uint16_t>& packed;
  const std::vector<int16_t>& groups;
  const int16_t* masks;
};

// Masks are read from the kernel scratch, so they are whatever the most recent UseMasksOf call
// wrote there.
Lists NodeLists(const BoardNode& node) { return {node.packedHands, node.groupSizes, GetKernelScratch()}; }
Lists BoardLists(const SyntheticBoard& b) { return {b.packed, b.groups, b.masks.data()}; }

// Runs the single-lane kernel on a fresh -7-filled output, so a hand the kernel skips would show
// -7 rather than a plausible payoff.
std::vector<float> Single(KernelIsa isa, const Lists& lists, const std::vector<float>& reach, float amount) {
  const int32_t n = static_cast<int32_t>(lists.packed.size());
  TestRow<float> out(n, -7.0f);
  const TestRow<float> r(reach);
  ShowdownKernelsFor(isa).single(out.data(), r.data(), n, lists.groups.data(), lists.packed.data(), amount,
                                 lists.masks);
  return out.values();
}

// Each lane gets its own -7-filled output and reach copy; lane l pairs reaches[l] with amounts[l].
std::vector<std::vector<float>> Multi(KernelIsa isa, const Lists& lists,
                                      const std::vector<std::vector<float>>& reaches,
                                      const std::vector<float>& amounts) {
  const int lanes = static_cast<int>(reaches.size());
  const int32_t n = static_cast<int32_t>(lists.packed.size());
  std::vector<TestRow<float>> outs(lanes, TestRow<float>(n, -7.0f));
  std::vector<TestRow<float>> rows;
  for (const auto& r : reaches) rows.emplace_back(r);
  // Fixed arrays of eight pointers: callers must pass at most eight lanes.
  float* outPtr[8];
  const float* reachPtr[8];
  for (int l = 0; l < lanes; ++l) {
    outPtr[l] = outs[l].data();
    reachPtr[l] = rows[l].data();
  }
  ShowdownKernelsFor(isa).multi(lanes, outPtr, reachPtr, n, lists.groups.data(), lists.packed.data(),
                                amounts.data(), lists.masks);
  std::vector<std::vector<float>> result;
  for (auto& o : outs) result.push_back(o.values());
  return result;
}

// One reach feeds both results: the showdown output uses amount aS and the fold output uses aF.
std::pair<std::vector<float>, std::vector<float>> ShowdownAndFold(KernelIsa isa, const Lists& lists,
                                                                  const std::vector<float>& reach, float aS,
                                                                  float aF) {
  const int32_t n = static_cast<int32_t>(lists.packed.size());
  TestRow<float> outS(n, -7.0f), outF(n, -7.0f);
  const TestRow<float> r(reach);
  ShowdownKernelsFor(isa).showdownAndFold(outS.data(), outF.data(), r.data(), n, lists.groups.data(),
                                          lists.packed.data(), aS, aF, lists.masks);
  return {outS.values(), outF.values()};
}

// Unlike ShowdownAndFold, each terminal has its own reach: reachS with aS and reachF with aF.
std::pair<std::vector<float>, std::vector<float>> TwoTerminal(KernelIsa isa, const Lists& lists,
                                                              const std::vector<float>& reachS,
                                                              const std::vector<float>& reachF, float aS,
                                                              float aF) {
  const int32_t n = static_cast<int32_t>(lists.packed.size());
  TestRow<float> outS(n, -7.0f), outF(n, -7.0f);
  const TestRow<float> rS(reachS), rF(reachF);
  ShowdownKernelsFor(isa).twoTerminal(outS.data(), outF.data(), rS.data(), rF.data(), n, lists.groups.data(),
                                      lists.packed.data(), aS, aF, lists.masks);
  return {outS.values(), outF.values()};
}

// Fatal assertions here return only from this helper, so the first mismatching hand is reported
// with its index and the test continues with its next check.
void ExpectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance,
                const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " hand " << i;
}

// Widens the float expectation to double so kernel-against-kernel comparisons reuse the same
// checker.
void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, double tolerance,
                const std::string& what) {
  ExpectNear(actual, std::vector<double>(expected.begin(), expected.end()), tolerance, what);
}

TEST(ShowdownKernelsTest, MatchesBruteForceOnRiverBoards) {
  std::mt19937 rng(23);
  for (const std::string& board : TestBoards()) {
    const BoardNode& node = RiverNode(board);
    // Every test board must expose the full list of hands and no more runs than the kernels
    // accept.
    ASSERT_EQ(node.HandCount(), kMaxRiverHands);
    ASSERT_LE(node.groupSizes.size(), static_cast<size_t>(kMaxStrengthGroups));
    // Eight reaches, the first one covering the nonzero hands of all (masks are their union).
    std::vector<std::vector<float>> reaches;
    std::vector<float> amounts;
    for (int l = 0; l < 8; ++l) {
      reaches.push_back(RandomReach(node.HandCount(), rng));
      // Amounts run 25, 35, ... 95, one per lane, so a lane that used another lane's amount would
      // fail.
      amounts.push_back(25.0f + 10.0f * l);
    }
    // Summing all eight reaches gives a vector that is nonzero wherever any lane is, so masks
    // built from it flag every hand some lane uses.
    std::vector<float> cover(node.HandCount(), 0.0f);
    for (const auto& r : reaches) {
      for (int32_t i = 0; i < node.HandCount(); ++i) cover[i] += r[i];
    }
    UseMasksOf(node, cover);
    const Lists lists = NodeLists(node);
    std::vector<std::vector<double>> expected;
    // The brute-force reference is O(n^2) in double, computed once per lane and reused for every
    // instruction set.
    for (int l = 0; l < 8; ++l) expected.push_back(BruteShowdown(node, reaches[l], amounts[l]));
    // Fold reference for reaches[1] with amount -15, matching the fold side of the
    // showdown-and-fold call below.
    const std::vector<double> fold = BruteFold(node.packedHands, reaches[1], -15.0);
    for (KernelIsa isa : AllIsas()) {
      const std::string where = board + " " + IsaName(isa);
      ExpectNear(Single(isa, lists, reaches[0], amounts[0]), expected[0],
                 PayoffTolerance(reaches[0], amounts[0]), where + " single");
      // Each lane count takes the first lanes of the same eight reaches, so lane l is always
      // checked against expected[l].
      for (int lanes : {2, 3, 4, 6, 7, 8}) {
        const std::vector<std::vector<float>> r(reaches.begin(), reaches.begin() + lanes);
        const auto outs = Multi(isa, lists, r, std::vector<float>(amounts.begin(), amounts.begin() + lanes));
        for (int l = 0; l < lanes; ++l) {
          ExpectNear(outs[l], expected[l], PayoffTolerance(reaches[l], amounts[l]),
                     where + " lanes " + std::to_string(lanes) + " lane " + std::to_string(l));
        }
      }
      const auto [sdS, sdF] = ShowdownAndFold(isa, lists, reaches[1], amounts[1], -15.0f);
      ExpectNear(sdS, expected[1], PayoffTolerance(reaches[1], amounts[1]), where + " showdown-and-fold S");
      // The fold amount is -15; the tolerance is built from its magnitude.
      ExpectNear(sdF, fold, PayoffTolerance(reaches[1], 15.0), where + " showdown-and-fold F");
      const std::vector<double> foldOf2 = BruteFold(node.packedHands, reaches[2], 40.0);
      // The showdown side reuses lane 0's reach and amount, while the fold side takes reaches[2]
      // with amount 40, so a mix-up of the two reaches shows.
      const auto [ttS, ttF] = TwoTerminal(isa, lists, reaches[0], reaches[2], amounts[0], 40.0f);
      ExpectNear(ttS, expected[0], PayoffTolerance(reaches[0], amounts[0]), where + " two-terminal S");
      ExpectNear(ttF, foldOf2, PayoffTolerance(reaches[2], 40.0), where + " two-terminal F");
    }
  }
}

// Only hand j has reach w: a hand sharing no card with it wins a x w when it ranks above j's
// run, loses it below, and gets 0 in j's own run or when it shares a card.
TEST(ShowdownKernelsTest, OneOpponentHand) {
  const BoardNode& node = RiverNode("9s 8s 7d 9c 2s");
  // Hand 0, an interior hand and hand 1080, the last of the 1081 hands left by a five-card board
  // (47 choose 2).
  for (int32_t j : {0, 400, 1080}) {
    std::vector<float> reach(node.HandCount(), 0.0f);
    reach[j] = 0.5f;
    // Masks come from this reach alone, so only j's run is flagged.
    UseMasksOf(node, reach);
    for (KernelIsa isa : AllIsas()) {
      const std::vector<float> out = Single(isa, NodeLists(node), reach, 4.0f);
      for (int32_t i = 0; i < node.HandCount(); ++i) {
        float expected = 0.0f;
        if (!SharesCard(node.packedHands[i], node.packedHands[j])) {
          // With amount 4 and weight 0.5 a win is 4 x 0.5 = 2; one nonzero product means the
          // result is exact, hence ASSERT_EQ rather than a tolerance.
          if (node.ranks[i] > node.ranks[j]) expected = 2.0f;
          if (node.ranks[i] < node.ranks[j]) expected = -2.0f;
        }
        ASSERT_EQ(out[i], expected) << IsaName(isa) << " j " << j << " hand " << i;
      }
    }
  }
}

TEST(ShowdownKernelsTest, BoardThatPlaysForEverybodyGivesZeros) {
  // A royal flush on the board plays for every hand, so all hands tie and form a single run.
  const BoardNode& node = RiverNode("Ah Kh Qh Jh Th");
  ASSERT_EQ(node.groupSizes.size(), 1u);
  std::mt19937 rng(2);
  const std::vector<float> reach = RandomReach(node.HandCount(), rng);
  UseMasksOf(node, reach);
  // Zero up to the rounding of removing and restoring the run's reach in the card sums.
  for (KernelIsa isa : AllIsas()) {
    for (float v : Single(isa, NodeLists(node), reach, 9.0f))
      ASSERT_NEAR(v, 0.0f, RoundingTolerance(reach, 9.0));
  }
}

// Masks decide which hands count: a hand with a clear bit is ignored whatever its weight, a
// set bit for a zero weight changes nothing, and a long run with mask 0 is skipped.
TEST(ShowdownKernelsTest, MasksSelectTheHands) {
  SyntheticBoard board;
  // Four hands on cards 0-1, 2-3, 4-5 and 6-7: none share a card, so card removal plays no part.
  board.packed = {0 | (1 << 8), 2 | (3 << 8), 4 | (5 << 8), 6 | (7 << 8)};
  board.groups = {2, 2};
  std::vector<float> reach = {0.5f, 0.0f, 0.25f, 1.0f};
  // Hand 3's bit is clear (bit 1 of run 1): only hands 0 and 2 count; hand 1's bit is set.
  board.masks = {0b11, 0b01};
  for (KernelIsa isa : AllIsas()) {
    // Counted reach is hand 0 at 0.5 and hand 2 at 0.25, hand 1 being flagged but weightless. With
    // amount 2, hands 0 and 1 lose 2 x 0.25 = 0.5 to the stronger run, and hands 2 and 3 win 2 x
    // 0.5 = 1.
    const std::vector<float> out = Single(isa, BoardLists(board), reach, 2.0f);
    // Weaker reach 0.5 (hand 0), stronger 0.25 (hand 2); no cards shared.
    EXPECT_EQ(out, (std::vector<float>{-0.5f, -0.5f, 1.0f, 1.0f})) << IsaName(isa);
  }
  SyntheticBoard longRun;
  // Twenty hands on cards 2i and 2i+1, so no two share a card.
  for (int i = 0; i < 20; ++i) longRun.packed.push_back(static_cast<uint16_t>((2 * i) | ((2 * i + 1) << 8)));
  longRun.groups = {17, 3};
  // Run 0 has 17 hands, longer than 16, so its mask is a single flag, here cleared.
  longRun.masks = {0, 0b111};
  std::vector<float> weights(20, 1.0f);
  for (KernelIsa isa : AllIsas()) {
    const std::vector<float> out = Single(isa, BoardLists(longRun), weights, 1.0f);
    // The first run is ignored: the three stronger hands see no weaker reach and tie.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], -3.0f) << IsaName(isa);
    for (int i = 17; i < 20; ++i) EXPECT_EQ(out[i], 0.0f) << IsaName(isa);
  }
  // A long run with a set mask but no weight joins the empty record just the same.
  longRun.masks = {1, 0b111};
  // Zeroes the weights of the whole long run while its flag stays set.
  std::fill_n(weights.begin(), 17, 0.0f);
  for (KernelIsa isa : AllIsas()) {
    const std::vector<float> out = Single(isa, BoardLists(longRun), weights, 1.0f);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], -3.0f) << IsaName(isa);
    for (int i = 17; i < 20; ++i) EXPECT_EQ(out[i], 0.0f) << IsaName(isa);
  }
}

TEST(ShowdownKernelsTest, ZeroResults) {
  std::mt19937 rng(8);
  // Forty hands on a random synthetic board.
  const SyntheticBoard board = RandomBoard(40, rng);
  const Lists lists = BoardLists(board);
  const std::vector<float> zeros(40, 0.0f);
  std::vector<float> tiny(40, 0.0f);
  // FLT_MIN on one hand is the only weight, and every output must still be exactly zero.
  tiny[7] = FLT_MIN;
  const std::vector<float> reach = RandomReach(40, rng);
  for (KernelIsa isa : AllIsas()) {
    SCOPED_TRACE(IsaName(isa));
    EXPECT_EQ(Single(isa, lists, zeros, 3.0f), zeros);
    EXPECT_EQ(Single(isa, lists, tiny, 1.0f), zeros);
    EXPECT_EQ(ShowdownAndFold(isa, lists, tiny, 1.0f, 1.0f), std::make_pair(zeros, zeros));
    // Two terminals: zero only when both totals are that small.
    EXPECT_EQ(TwoTerminal(isa, lists, tiny, tiny, 1.0f, 1.0f), std::make_pair(zeros, zeros));
    // Showdown side has no reach at all and the fold side a full random reach: the showdown output
    // must be exact zeros and the fold output the plain fold payoff.
    const auto [s, f] = TwoTerminal(isa, lists, zeros, reach, 1.0f, 2.0f);
    EXPECT_EQ(s, zeros);
    std::vector<float> fold(40);
    ComputeFoldPayoff(fold.data(), reach.data(), 40, board.packed.data(), 2.0f);
    ExpectNear(f, fold, RoundingTolerance(reach, 2.0), "fold side alone");
    // Null reaches write zeros; count 0 writes nothing.
    TestRow<float> outS(40, -7.0f), outF(40, -7.0f);
    const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
    // A null reach pointer counts as no reach and must overwrite every -7 with zero.
    k.single(outS.data(), nullptr, 40, board.groups.data(), board.packed.data(), 1.0f, board.masks.data());
    EXPECT_EQ(outS.values(), zeros);
    std::fill_n(outS.data(), 40, -7.0f);
    k.showdownAndFold(outS.data(), outF.data(), nullptr, 40, board.groups.data(), board.packed.data(), 1.0f,
                      1.0f, board.masks.data());
    EXPECT_EQ(outS.values(), zeros);
    EXPECT_EQ(outF.values(), zeros);
    std::fill_n(outS.data(), 40, -7.0f);
    std::fill_n(outF.data(), 40, -7.0f);
    k.twoTerminal(outS.data(), outF.data(), nullptr, nullptr, 40, board.groups.data(), board.packed.data(),
                  1.0f, 1.0f, board.masks.data());
    EXPECT_EQ(outS.values(), zeros);
    EXPECT_EQ(outF.values(), zeros);
    // Count 0 with a three-slot buffer: all three -7 values must survive, so nothing is written
    // past the count.
    TestRow<float> untouched(3, -7.0f);
    k.single(untouched.data(), reach.data(), 0, board.groups.data(), board.packed.data(), 1.0f,
             board.masks.data());
    EXPECT_EQ(untouched.values(), std::vector<float>(3, -7.0f));
  }
}

// Every vector body against the reference on lengths that reach every width and tail.
TEST(ShowdownKernelsTest, VectorBodiesMatchReference) {
  std::mt19937 rng(29);
  for (int32_t n : KernelTestLengths()) {
    // Lengths above kMaxRiverHands are skipped because the kernels end the process on them, as
    // BoundsOfARiverBoard shows.
    if (n > kMaxRiverHands) continue;
    const SyntheticBoard board = RandomBoard(n, rng);
    const Lists lists = BoardLists(board);
    std::vector<std::vector<float>> reaches;
    std::vector<float> amounts;
    for (int l = 0; l < 8; ++l) {
      reaches.push_back(RandomReach(n, rng));
      amounts.push_back(3.0f + l);
    }
    for (KernelIsa isa : VectorIsas()) {
      const std::string where = IsaName(isa) + " n " + std::to_string(n);
      // Built from lane 0's reach and amount 10, it also serves the fold outputs of amount -6,
      // whose magnitude is smaller.
      const double tolerance = RoundingTolerance(reaches[0], 10.0);
      ExpectNear(Single(isa, lists, reaches[0], 10.0f), Single(KernelIsa::kScalar, lists, reaches[0], 10.0f),
                 tolerance, where);
      for (int lanes : {2, 3, 4, 6, 7, 8}) {
        const std::vector<std::vector<float>> r(reaches.begin(), reaches.begin() + lanes);
        const std::vector<float> a(amounts.begin(), amounts.begin() + lanes);
        const auto actual = Multi(isa, lists, r, a);
        const auto expected = Multi(KernelIsa::kScalar, lists, r, a);
        for (int l = 0; l < lanes; ++l) {
          ExpectNear(actual[l], expected[l], RoundingTolerance(r[l], a[l]),
                     where + " lanes " + std::to_string(lanes));
        }
      }
      const auto sf = ShowdownAndFold(isa, lists, reaches[0], 10.0f, -6.0f);
      const auto sfRef = ShowdownAndFold(KernelIsa::kScalar, lists, reaches[0], 10.0f, -6.0f);
      ExpectNear(sf.first, sfRef.first, tolerance, where + " showdown-and-fold S");
      ExpectNear(sf.second, sfRef.second, tolerance, where + " showdown-and-fold F");
      const auto tt = TwoTerminal(isa, lists, reaches[0], reaches[1], 10.0f, -6.0f);
      const auto ttRef = TwoTerminal(KernelIsa::kScalar, lists, reaches[0], reaches[1], 10.0f, -6.0f);
      ExpectNear(tt.first, ttRef.first, tolerance, where + " two-terminal S");
      // The two-terminal fold side reads reaches[1], so its tolerance uses that reach and the
      // magnitude 6.
      ExpectNear(tt.second, ttRef.second, RoundingTolerance(reaches[1], 6.0), where + " two-terminal F");
    }
  }
}

// The vector bodies perform the reference's operations lane by lane: equal bit patterns, on
// real river lists with reaches that share their zeros, and on synthetic lists of every tail.
TEST(ShowdownKernelsTest, VectorBodiesEqualReferenceBitForBit) {
  std::mt19937 rng(53);
  // Compares each vector body against the scalar body on one list, across single, every lane
  // count, showdown-and-fold and two-terminal, demanding identical bits.
  const auto check = [&](const Lists& lists, const std::vector<std::vector<float>>& reaches,
                         const std::string& what) {
    // Amounts from 1e-3 to 1e6 vary the magnitudes of the products whose bits are compared.
    const std::vector<float> amounts = {30.0f, 0.7f, 1e6f, 3.0f, 55.5f, 1e-3f, 9.0f, 120.0f};
    for (KernelIsa isa : VectorIsas()) {
      const std::string where = what + " " + IsaName(isa);
      EXPECT_TRUE(SameBits(Single(isa, lists, reaches[0], 10.0f),
                           Single(KernelIsa::kScalar, lists, reaches[0], 10.0f)))
          << where;
      for (int lanes : {2, 3, 4, 6, 7, 8}) {
        const std::vector<std::vector<float>> r(reaches.begin(), reaches.begin() + lanes);
        const std::vector<float> a(amounts.begin(), amounts.begin() + lanes);
        const auto actual = Multi(isa, lists, r, a);
        const auto expected = Multi(KernelIsa::kScalar, lists, r, a);
        for (int l = 0; l < lanes; ++l) {
          EXPECT_TRUE(SameBits(actual[l], expected[l])) << where << " lanes " << lanes << " lane " << l;
        }
      }
      const auto sf = ShowdownAndFold(isa, lists, reaches[0], 10.0f, -6.0f);
      const auto sfRef = ShowdownAndFold(KernelIsa::kScalar, lists, reaches[0], 10.0f, -6.0f);
      EXPECT_TRUE(SameBits(sf.first, sfRef.first) && SameBits(sf.second, sfRef.second)) << where;
      const auto tt = TwoTerminal(isa, lists, reaches[0], reaches[1], 10.0f, -6.0f);
      const auto ttRef = TwoTerminal(KernelIsa::kScalar, lists, reaches[0], reaches[1], 10.0f, -6.0f);
      EXPECT_TRUE(SameBits(tt.first, ttRef.first) && SameBits(tt.second, ttRef.second)) << where;
    }
  };
  for (const std::string& board : TestBoards()) {
    const BoardNode& node = RiverNode(board);
    const int32_t n = node.HandCount();
    // A common range: half the hands hold nothing in every array.
    const std::vector<float> range = RandomReach(n, rng, 0.5);
    std::vector<std::vector<float>> reaches;
    for (int l = 0; l < 8; ++l) {
      std::vector<float> r = RandomReach(n, rng, 0.2);
      // Forces each lane to zero wherever the shared range is zero, so all eight reaches have
      // zeros on the same hands.
      for (int32_t i = 0; i < n; ++i) r[i] = range[i] == 0.0f ? 0.0f : r[i];
      reaches.push_back(r);
    }
    std::vector<float> cover(n, 0.0f);
    for (const auto& r : reaches) {
      for (int32_t i = 0; i < n; ++i) cover[i] += r[i];
    }
    // Masks from the union of the eight reaches, so every lane's nonzero hands are flagged.
    UseMasksOf(node, cover);
    check(NodeLists(node), reaches, board);
  }
  // Synthetic boards cover every length up to the river limit, including vector tails, with masks
  // that flag everything.
  for (int32_t n : KernelTestLengths()) {
    if (n > kMaxRiverHands) continue;
    const SyntheticBoard board = RandomBoard(n, rng);
    std::vector<std::vector<float>> reaches;
    for (int l = 0; l < 8; ++l) reaches.push_back(RandomReach(n, rng));
    check(BoardLists(board), reaches, "n " + std::to_string(n));
  }
}

// The fused walk of a group of four and a lone showdown gives, lane by lane, the bits of the
// two calls it replaces, each over its own root's masks: reaches with the split's tiny
// negative shares, -0, a lone total that cancels to zero, and all-zero sides.
TEST(ShowdownKernelsTest, FourAndOneEqualsTheGroupAndTheLoneShowdown) {
  std::mt19937 rng(71);
  const std::vector<float> amounts = {180.0f, 0.7f, 1e6f, 3.0f, 55.5f};
  // Copies the masks out of the scratch so the four-terminal and lone sets both survive the later
  // UseMasksOf call that writes the same scratch.
  const auto masksOf = [](const BoardNode& node, const std::vector<float>& reach) {
    UseMasksOf(node, reach);
    return std::vector<int16_t>(GetKernelScratch(), GetKernelScratch() + kMaxStrengthGroups);
  };
  for (const std::string& board : TestBoards()) {
    const BoardNode& node = RiverNode(board);
    const int32_t n = node.HandCount();
    // Kind 0 uses plain reaches, kind 1 zeroes the lone side, kind 2 zeroes the four, and kind 3
    // gives the lone side a total that cancels to exactly zero.
    for (int kind = 0; kind < 4; ++kind) {
      // Two subtree roots: the four terminals lie under the first, the lone one under the
      // second; a terminal's reach is nonzero only where its root's is.
      const std::vector<float> rootFour = RandomReach(n, rng, 0.4), rootOne = RandomReach(n, rng, 0.4);
      std::vector<std::vector<float>> reaches;
      std::uniform_int_distribution<int> pick(0, 9);
      for (int l = 0; l < 5; ++l) {
        const std::vector<float>& root = l < 4 ? rootFour : rootOne;
        std::vector<float> r = RandomReach(n, rng, 0.2);
        for (int32_t i = 0; i < n; ++i) {
          const int p = pick(rng);
          // Outside the root a reach is 0. Inside it, about one hand in ten gets a tiny negative
          // share of the root, one in ten gets -0, and the rest keep their random value.
          r[i] = root[i] == 0.0f ? 0.0f : p == 0 ? -2.5e-8f * root[i] : p == 1 ? -0.0f : r[i];
        }
        reaches.push_back(r);
      }
      if (kind == 1) reaches[4].assign(n, 0.0f);
      if (kind == 2) {
        for (int l = 0; l < 4; ++l) reaches[l].assign(n, 0.0f);
      }
      if (kind == 3) {
        // The lone terminal's weights cancel inside a short run (long runs take only
        // positive weights): its total is exactly zero.
        reaches[4].assign(n, 0.0f);
        // g advances in the increment expression, so inside the body groupSizes[g] is the run that
        // starts at start.
        for (int32_t g = 0, start = 0; start < n; start += node.groupSizes[g++]) {
          if (node.groupSizes[g] >= 2 && node.groupSizes[g] <= 16 && rootOne[start] != 0.0f &&
              rootOne[start + 1] != 0.0f) {
            reaches[4][start] = 0.25f;
            reaches[4][start + 1] = -0.25f;
            break;
          }
        }
      }
      // Each set of masks comes from its own root, so the fused call and the two reference calls
      // see the same masks.
      const std::vector<int16_t> four = masksOf(node, rootFour), one = masksOf(node, rootOne);
      std::vector<TestRow<float>> rows, outs(5, TestRow<float>(n, -7.0f));
      for (const auto& r : reaches) rows.emplace_back(r);
      float* out[5];
      const float* reach[5];
      for (int l = 0; l < 5; ++l) {
        out[l] = outs[l].data();
        reach[l] = rows[l].data();
      }
      const std::string where = board + " kind " + std::to_string(kind);
      for (KernelIsa isa : AllIsas()) {
        // The same outputs are reused for each instruction set; every call overwrites all five
        // rows before they are compared.
        ShowdownKernelsFor(isa).fourAndOne(out, reach, n, node.groupSizes.data(), node.packedHands.data(),
                                           amounts.data(), four.data(), one.data());
        const Lists groupLists{node.packedHands, node.groupSizes, four.data()};
        const Lists loneLists{node.packedHands, node.groupSizes, one.data()};
        // The reference for the four is the scalar multi-lane kernel over the four-terminal root's
        // masks with the first four amounts.
        const auto group = Multi(KernelIsa::kScalar, groupLists,
                                 std::vector<std::vector<float>>(reaches.begin(), reaches.begin() + 4),
                                 std::vector<float>(amounts.begin(), amounts.begin() + 4));
        for (int l = 0; l < 4; ++l) {
          EXPECT_TRUE(SameBits(outs[l].values(), group[l])) << where << " " << IsaName(isa) << " lane " << l;
        }
        // The lone reference is the scalar single kernel over the lone root's masks with amount
        // 55.5.
        const auto lone = Single(KernelIsa::kScalar, loneLists, reaches[4], amounts[4]);
        EXPECT_TRUE(SameBits(outs[4].values(), lone)) << where << " " << IsaName(isa) << " lone";
        // With a cancelled total the lone result must be exact zeros, not rounding residue.
        if (kind == 3) EXPECT_EQ(lone, std::vector<float>(n, 0.0f)) << where;
      }
    }
  }
}

// ShowdownAndFold equals the showdown kernel with one amount and the fold kernel with the
// other, up to rounding.
TEST(ShowdownKernelsTest, ShowdownAndFoldEqualsTheSeparateKernels) {
  std::mt19937 rng(41);
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  const std::vector<float> reach = RandomReach(node.HandCount(), rng);
  UseMasksOf(node, reach);
  std::vector<float> fold(node.HandCount());
  // The fold reference uses -30, the negation of the showdown amount 30.
  ComputeFoldPayoff(fold.data(), reach.data(), node.HandCount(), node.packedHands.data(), -30.0f);
  for (KernelIsa isa : AllIsas()) {
    const auto [s, f] = ShowdownAndFold(isa, NodeLists(node), reach, 30.0f, -30.0f);
    // Showdown side checked against the scalar single kernel, fold side against ComputeFoldPayoff,
    // both within the reach-scaled tolerance.
    ExpectNear(s, Single(KernelIsa::kScalar, NodeLists(node), reach, 30.0f), RoundingTolerance(reach, 30.0),
               IsaName(isa));
    ExpectNear(f, fold, RoundingTolerance(reach, 30.0), IsaName(isa));
  }
}

TEST(ShowdownKernelsTest, BoundsOfARiverBoard) {
  std::mt19937 rng(4);
  // 1081 hands in 136 runs fit.
  SyntheticBoard board = RandomBoard(kMaxRiverHands, rng);
  // 135 runs of 7 and a last run of 1081 - 7 x 135 = 136 hands, which makes 136 runs and 1081
  // hands in all.
  board.groups.assign(kMaxStrengthGroups, 7);
  board.groups.back() = static_cast<int16_t>(kMaxRiverHands - 7 * (kMaxStrengthGroups - 1));
  // 0x7F sets all seven bits of a short run; the last run is longer than 16 and takes the single
  // flag 1.
  board.masks.assign(kMaxStrengthGroups, 0x7F);
  board.masks.back() = 1;
  const std::vector<float> reach = RandomReach(kMaxRiverHands, rng);
  // The results are discarded: finishing without the process ending is the check.
  for (KernelIsa isa : AllIsas()) Single(isa, BoardLists(board), reach, 1.0f);
  // One hand more, or one run more, ends the process.
  std::vector<float> out(kMaxRiverHands + 1);
  std::vector<float> more(kMaxRiverHands + 1, 1.0f);
  // Every hand holds the same two cards; contents do not matter since the call must end the
  // process before returning.
  std::vector<uint16_t> packed(kMaxRiverHands + 1, 0 | (1 << 8));
  std::vector<int16_t> groups(kMaxStrengthGroups + 1, 1);
  std::vector<int16_t> masks(kMaxStrengthGroups + 1, 1);
  // A run of 946 followed by 136 runs of one gives 1082 hands over 137 runs.
  groups[0] = static_cast<int16_t>(kMaxRiverHands + 1 - kMaxStrengthGroups);
  EXPECT_EXIT(ShowdownKernelsFor(KernelIsa::kScalar)
                  .single(out.data(), more.data(), kMaxRiverHands + 1, groups.data(), packed.data(), 1.0f,
                          masks.data()),
              testing::ExitedWithCode(1), "");
  // 137 runs of one hand: the hand count stays under the limit, only the run count exceeds it, and
  // every instruction set is checked.
  std::vector<int16_t> manyRuns(kMaxStrengthGroups + 1, 1);
  for (KernelIsa isa : AllIsas()) {
    EXPECT_EXIT(ShowdownKernelsFor(isa).single(out.data(), more.data(), kMaxStrengthGroups + 1,
                                               manyRuns.data(), packed.data(), 1.0f, masks.data()),
                testing::ExitedWithCode(1), "");
  }
}

TEST(ShowdownKernelsTest, BoardNodeWrappers) {
  const BoardNode& node = RiverNode("Ks Qd 7h 4c 2s");
  const int32_t n = node.HandCount();
  // A reach with a count but no buffer.
  HandArray lazy;
  lazy.count = n;
  HandArray outS, outF;
  // A lazy reach leaves the output without a buffer but sets its count to the node's.
  ShowdownValues(node, outS, lazy, 5.0);
  EXPECT_EQ(outS.data, nullptr);
  EXPECT_EQ(outS.count, n);
  ShowdownAndFoldValues(node, outS, outF, lazy, 5.0, 5.0);
  EXPECT_EQ(outS.data, nullptr);
  EXPECT_EQ(outF.data, nullptr);
  EXPECT_EQ(outF.count, n);
  TwoTerminalValues(node, outS, outF, lazy, lazy, 5.0, 5.0);
  EXPECT_EQ(outS.data, nullptr);
  EXPECT_EQ(outF.count, n);
  // Lazy zero outputs of the node's count get buffers; a single null reach reads as zeros.
  HandArray reach;
  // A real reach buffer for the showdown side, while the fold side stays lazy.
  reach.Resize(n, /*usePool=*/false);
  std::mt19937 rng(6);
  const std::vector<float> values = RandomReach(n, rng);
  std::copy(values.begin(), values.end(), reach.data);
  UseMasksOf(node, values);
  // One real reach and one lazy reach: both outputs must get buffers, and the lazy fold reach
  // counts as zeros.
  TwoTerminalValues(node, outS, outF, reach, lazy, 5.0, 5.0);
  ASSERT_NE(outS.data, nullptr);
  ASSERT_NE(outF.data, nullptr);
  EXPECT_EQ(std::vector<float>(outS.data, outS.data + n),
            Single(KernelIsa::kScalar, NodeLists(node), values, 5.0f));
  // The fold output is zero because its reach is treated as empty.
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(outF.data[i], 0.0f);
}

}  // namespace
