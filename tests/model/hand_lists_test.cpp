#include "model/hand_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>

#include "model/board_fixtures.h"
#include "model/hand_evaluator.h"
#include "model/startup_tables.h"
#include "shell/settings.h"
#include "storage/storage_interface.h"

namespace {

// Best five-card value of the hand on a four- or five-card board under the rules' lowest
// card and category order, by trying every choice of five cards that the hole-card rule
// allows: any (0), exactly one hole card (1), exactly both (2).
int32_t BruteForceValue(CardMask board, CardMask hand, const HandRules& rules) {
  std::vector<uint8_t> cards;
  for (CardMask m = board; m != 0; m &= m - 1) cards.push_back(static_cast<uint8_t>(LowestCard(m)));
  const int n = static_cast<int>(cards.size());
  cards.push_back(static_cast<uint8_t>(LowestCard(hand)));
  cards.push_back(static_cast<uint8_t>(HighestCard(hand)));
  HandValue best = 0;
  for (unsigned pick = 0; pick < (1u << (n + 2)); ++pick) {
    if (std::popcount(pick) != 5) continue;
    const int holes = ((pick >> n) & 1) + ((pick >> (n + 1)) & 1);
    if ((rules.mustUseHoleCards == 1 && holes != 1) || (rules.mustUseHoleCards == 2 && holes != 2)) continue;
    uint8_t five[5];
    int k = 0;
    for (int i = 0; i < n + 2; ++i)
      if (pick & (1u << i)) five[k++] = cards[i];
    best = std::max(best, EvaluateHandUnder(five, 5, rules.lowCard, rules.categoryOrder));
  }
  return static_cast<int32_t>(best);
}

// The node of a tree dealt on the four or five cards (flop = the three lowest): the turn
// node, or its river node; every combo in play is in range.
const BoardNode& DealtNode(BoardRoot& root, CardMask cardsDealt, const HandRules& rules) {
  std::vector<Card> cards;
  for (CardMask m = cardsDealt; m != 0; m &= m - 1) cards.push_back(LowestCard(m));
  const CardMask flop = CardBit(cards[0]) | CardBit(cards[1]) | CardBit(cards[2]);
  const bool river = cards.size() == 5;
  BuildBoardTree(root, flop, cards[3], river ? cards[4] : -1, /*isomorphism=*/false, rules);
  const std::vector<double> range = FullRange();
  EXPECT_TRUE(SetHoles(root, range.data(), range.data()).missing.empty());
  return river ? root.turnNodes[0].rivers[0] : root.turnNodes[0];
}

// Every hand's rank equals the brute force under the rules, and the list ascends by rank
// (on the river, equal ranks by the sort key).
void ExpectRanksMatchBruteForce(const BoardNode& node, const HandRules& rules) {
  ASSERT_EQ(node.ranks.size(), node.handMasks.size());
  for (size_t i = 0; i < node.handMasks.size(); ++i)
    ASSERT_EQ(node.ranks[i], BruteForceValue(node.board, node.handMasks[i], rules))
        << BoardCardsText(node.handMasks[i]);
  const bool river = CardCount(node.board) == 5;
  for (size_t i = 1; i < node.ranks.size(); ++i) {
    ASSERT_LE(node.ranks[i - 1], node.ranks[i]);
    if (river && node.ranks[i - 1] == node.ranks[i]) {
      ASSERT_LE(HandSortKey(node.board, node.handMasks[i - 1]), HandSortKey(node.board, node.handMasks[i]));
    }
  }
}

HandCategoryOrder OrderOf(std::array<uint8_t, kHandCategoryCount> order) {
  HandCategoryOrder result{};
  result.identity = true;
  for (int position = 0; position < kHandCategoryCount; ++position) {
    result.order[position] = order[position];
    result.inverse[order[position]] = static_cast<uint8_t>(position);
    result.identity = result.identity && order[position] == position;
  }
  return result;
}

// Ranking needs the evaluator's tables, built once per process at start-up.
class HandListsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitHandEvaluatorTables(); }
  void TearDown() override {
    gLowCard = 0;
    ASSERT_TRUE(InstallHandCategoryOrder(kNaturalHandCategoryOrder.order));
  }
};

// Ranks of turn boards and ranks and strength groups of random river boards against a brute
// force, for all three hole-card rules.
TEST_F(HandListsTest, RanksAndStrengthGroupsMatchBruteForce) {
  std::mt19937 rng(5);
  // Four-card boards: a four-flush (one hole heart is enough only under rule 1) and trips
  // with two hearts (rule 2 plays at most two of the trips).
  std::vector<CardMask> boards = {
      ParseCards("2h5h9hJh"),   ParseCards("7c7d7h8h"),   ParseCards("2h5h9hJhKs"), ParseCards("2h5h9hJhKh"),
      ParseCards("AcKdQhJsTc"), ParseCards("7c7d7h7s2c"), ParseCards("2c2d5h5s9c")};
  while (boards.size() < 26) {
    CardMask b = 0;
    while (CardCount(b) < 5) b |= CardBit(std::uniform_int_distribution<int>(0, 51)(rng));
    boards.push_back(b);
  }
  for (int rule = 0; rule <= 2; ++rule) {
    for (CardMask board : boards) {
      SCOPED_TRACE("rule " + std::to_string(rule) + " board " + BoardCardsText(board));
      const HandRules rules{0, rule};
      BoardRoot root;
      const BoardNode& node = DealtNode(root, board, rules);
      ExpectRanksMatchBruteForce(node, rules);
      if (CardCount(board) == 4) {
        ASSERT_EQ(node.HandCount(), 1128);
        continue;
      }
      const BoardNode& river = node;
      ASSERT_EQ(river.HandCount(), kMaxRiverHands);

      // Brute force: hands grouped by value, weakest group first.
      std::map<int32_t, int> groupSize;
      for (int32_t rank : river.ranks) groupSize[rank]++;
      ASSERT_LE(groupSize.size(), static_cast<size_t>(kMaxStrengthGroups));
      ASSERT_EQ(river.groupSizes.size(), groupSize.size());

      size_t g = 0, small = 0, large = 0;
      int first = 0;
      for (const auto& [value, size] : groupSize) {
        EXPECT_EQ(river.groupSizes[g], size);
        if (size > 16) {
          ASSERT_LT(large, river.largeGroups.size());
          const LargeGroup& rec = river.largeGroups[large++];
          EXPECT_EQ(rec.group, g);
          EXPECT_EQ(rec.firstHand, first);
          EXPECT_EQ(rec.size, static_cast<uint32_t>(size));
        } else {
          ASSERT_LT(small, river.smallGroups.size());
          const SmallGroup& rec = river.smallGroups[small++];
          EXPECT_EQ(rec.group, g);
          EXPECT_EQ(rec.firstHand, first);
          EXPECT_EQ(rec.size, size);
          const int lanes = size > 8 ? size - 8 : size;
          for (int lane = 0; lane < 8; ++lane)
            EXPECT_EQ((rec.laneMask >> (8 * lane)) & 0xFF, lane < lanes ? 0xFFu : 0u) << "size " << size;
        }
        first += size;
        ++g;
      }
      EXPECT_EQ(small, river.smallGroups.size());
      EXPECT_EQ(large, river.largeGroups.size());
    }
  }
}

// A tree's lowest card, hole-card rule and category order decide its ranks and hand lists,
// whatever the settings say: here they say a third lowest card and the reversed order.
TEST_F(HandListsTest, RanksFollowTheTreesRulesNotTheSettings) {
  const HandCategoryOrder natural = kNaturalHandCategoryOrder;
  const HandCategoryOrder straightOverFlush = OrderOf({0, 1, 2, 3, 5, 4, 6, 7, 8});
  const HandCategoryOrder tripsOverStraight = OrderOf({0, 1, 2, 4, 3, 5, 6, 7, 8});
  const struct {
    const char* board;
    HandRules rules;
  } cases[] = {
      {"6c7d8h9sKc", {4, 0, natural}},
      {"6h7h8h9sKh", {4, 1, straightOverFlush}},
      {"6h7h8hTs", {4, 2, tripsOverStraight}},
      {"9c9dTsJhQc", {0, 0, tripsOverStraight}},  // 9 9 9 T J Q K is trips
      {"2h5h9hJhKs", {0, 2, natural}},
  };
  gLowCard = 2;
  const uint8_t reversed[kHandCategoryCount] = {8, 7, 6, 5, 4, 3, 2, 1, 0};
  ASSERT_TRUE(InstallHandCategoryOrder(reversed));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " low " + std::to_string(c.rules.lowCard) + " rule " +
                 std::to_string(c.rules.mustUseHoleCards));
    BoardRoot root;
    const CardMask board = ParseCards(c.board);
    const BoardNode& node = DealtNode(root, board, c.rules);
    // Every combo of the cards in play that misses the board, none with a lower card.
    const int cards = 4 * (13 - c.rules.lowCard) - CardCount(board);
    EXPECT_EQ(node.HandCount(), cards * (cards - 1) / 2);
    ExpectRanksMatchBruteForce(node, c.rules);
  }

  // From the six up, A-6-7-8-9 is the lowest straight, not ace high.
  BoardRoot root;
  const BoardNode& river = DealtNode(root, ParseCards("6c7d8h9sKc"), HandRules{4, 0});
  EXPECT_EQ(river.ranks[river.comboToHand[ComboIndexOfMask(ParseCards("AhJd"))]], 0x4030000);
}

TEST_F(HandListsTest, GroupSizesAtTheSmallAndLargeBounds) {
  struct Case {
    int hands;
    bool large;
    uint64_t mask;
  } cases[] = {
      {17, true, 0}, {16, false, ~uint64_t{0}}, {9, false, 0xFF}, {8, false, ~uint64_t{0}}, {1, false, 0xFF},
  };
  for (const Case& c : cases) {
    BoardNode river;
    river.handMasks.assign(c.hands, CardBit(0) | CardBit(1));
    river.ranks.assign(c.hands, 7);
    BuildStrengthGroups(river);
    ASSERT_EQ(river.groupSizes, std::vector<int16_t>{static_cast<int16_t>(c.hands)});
    ASSERT_EQ(river.largeGroups.size(), c.large ? 1u : 0u) << c.hands;
    ASSERT_EQ(river.smallGroups.size(), c.large ? 0u : 1u) << c.hands;
    if (!c.large) {
      EXPECT_EQ(river.smallGroups[0].laneMask, c.mask) << c.hands;
    }
  }
}

TEST_F(HandListsTest, RootListKeepsCombosWeightedInEitherRange) {
  const CardMask flop = ParseCards("AhKd7c");
  std::vector<double> oop(kComboCount, 0.0), ip(kComboCount, 0.0);
  const int both = ComboIndexOfMask(ParseCards("QsQd")), oopOnly = ComboIndexOfMask(ParseCards("8s8d"));
  const int ipOnly = ComboIndexOfMask(ParseCards("JcTc")), onBoard = ComboIndexOfMask(ParseCards("AhAs"));
  const int lowCombo = ComboIndexOfMask(ParseCards("5s4s"));
  oop[both] = ip[both] = 0.5;
  oop[oopOnly] = 1;
  ip[ipOnly] = 0.25;
  oop[onBoard] = ip[onBoard] = 1;
  oop[lowCombo] = 1;  // below the lowest card of a short deck

  BoardRoot root;
  BuildBoardTree(root, flop, -1, -1, /*isomorphism=*/false, HandRules{/*lowCard=*/4, 0});
  ASSERT_TRUE(SetHoles(root, oop.data(), ip.data()).missing.empty());
  // ComboIndex order; every hand is in the lists of both players.
  std::vector<int> combos;
  for (CardMask h : root.handMasks) combos.push_back(ComboIndexOfMask(h));
  EXPECT_EQ(combos, (std::vector<int>{ipOnly, oopOnly, both}));
  EXPECT_EQ(root.comboToHand[both], 2);
  EXPECT_EQ(root.comboToHand[onBoard], -1);
  EXPECT_EQ(root.comboToHand[lowCombo], -1);
  for (const BoardNode& turn : root.turnNodes) {
    EXPECT_LE(turn.HandCount(), 3);
    for (const BoardNode& river : turn.rivers)
      for (CardMask h : river.handMasks) EXPECT_EQ(h & river.board, 0u);
  }
  const BoardNode& turn8s = root.turnNodes[root.cardToChild[ParseCard("8s")]];
  EXPECT_EQ(turn8s.HandCount(), 2);
  EXPECT_EQ(root.turnHandCounts[root.cardToChild[ParseCard("8s")]], 2);
}

TEST_F(HandListsTest, NormalizedReachDividesByTheWeightOfCompatiblePairs) {
  // Uniform ranges on a flop: S counts the ordered pairs of hands that share no card.
  const BoardRoot& root = FullRangeTree("AsKs2d", false, 0);
  std::vector<float> uniform(root.handMasks.size(), 1.0f), reach;
  NormalizeRangeWeights(reach, uniform, uniform, root.handMasks);
  const double s = 1176.0 * 1081.0;
  for (float r : reach) ASSERT_FLOAT_EQ(r, static_cast<float>(1.0 / s));

  // Random weights against the pairwise sum; S is the same for both players.
  std::mt19937 rng(3);
  std::vector<CardMask> hands(root.handMasks.begin(), root.handMasks.begin() + 300);
  std::vector<float> a(hands.size()), b(hands.size());
  for (size_t i = 0; i < hands.size(); ++i) {
    a[i] = std::uniform_real_distribution<float>(0, 1)(rng);
    b[i] = i % 7 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(rng);
  }
  double pairs = 0;
  for (size_t i = 0; i < hands.size(); ++i)
    for (size_t j = 0; j < hands.size(); ++j)
      if ((hands[i] & hands[j]) == 0) pairs += static_cast<double>(a[i]) * b[j];
  std::vector<float> ra, rb;
  NormalizeRangeWeights(ra, a, b, hands);
  NormalizeRangeWeights(rb, b, a, hands);
  for (size_t i = 0; i < hands.size(); ++i) {
    ASSERT_FLOAT_EQ(ra[i], static_cast<float>(a[i] / pairs));
    ASSERT_FLOAT_EQ(rb[i], static_cast<float>(b[i] / pairs));
  }

  // No compatible pair carries weight: all zero, not a division by zero.
  std::vector<CardMask> clash = {ParseCards("AcAd"), ParseCards("AcKc")};
  std::vector<float> w = {1, 0}, v = {0, 1}, out;
  NormalizeRangeWeights(out, w, v, clash);
  EXPECT_EQ(out, (std::vector<float>{0, 0}));
}

TEST_F(HandListsTest, RiverRootedListIsSortedByStrength) {
  BoardRoot root;
  BuildBoardTree(root, ParseCards("Ah7d2c"), ParseCard("9s"), ParseCard("Td"), false, HandRules{});
  const std::vector<double> range = FullRange();
  SetHoles(root, range.data(), range.data());
  const std::vector<CardMask>& list = RootHandList(root, 0, 0);
  const BoardNode& river = root.turnNodes[0].rivers[0];
  EXPECT_EQ(&list, &river.handMasks);
  EXPECT_TRUE(std::is_sorted(river.ranks.begin(), river.ranks.end()));
  std::vector<int> combos;
  for (CardMask h : list) combos.push_back(ComboIndexOfMask(h));
  EXPECT_FALSE(std::is_sorted(combos.begin(), combos.end()));
  EXPECT_EQ(&RootHandList(root, -1, -1), &root.handMasks);
  EXPECT_EQ(&RootHandList(root, 0, -1), &root.turnNodes[0].handMasks);
}

// River storages of a full rainbow tree: 49 x 48 rows of 1081 hands, each action row padded
// to 1084 entries.
TEST_F(HandListsTest, RiverLayoutOfAFullRangeTree) {
  const BoardRoot& root = FullRangeTree("Ah7d2c", true, 0);
  const RiverLayout layout = BuildRiverLayout(2, root.turnRiverHandCounts);
  EXPECT_EQ(layout.turnCount, 49);
  EXPECT_EQ(layout.rowCount, 49 * 48);
  EXPECT_EQ(layout.entryCount, 2 * 49 * 48 * 1081);
  EXPECT_EQ(layout.paddedEntries, 2 * 49 * 48 * 1084);
  EXPECT_EQ(layout.groups[1].groupOffset, 2 * 48 * 1084);
}

}  // namespace
