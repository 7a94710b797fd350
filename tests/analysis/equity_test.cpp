/*
 * Checks CalcEquity against a plain enumeration: BruteForce shows down every compatible opponent
 * combo on every runout of the unseen cards with the same evaluator, and gives the expected share
 * and weight of one own combo. The fixture's Run turns CalcEquity's raw values into shares, and
 * ExpectMatches compares every combo against BruteForce. Combos without own weight, or touching
 * the board, must be NaN in both outputs. gLowCard is global and shared by all tests, so SetUp and
 * TearDown reset it.
 */
#include "analysis/equity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/cards.h"
#include "model/hand_evaluator.h"
#include "shell/settings.h"

namespace {

// Reference by plain enumeration: every opponent combo and every runout of the remaining
// deck, the share won (ties split), averaged over runouts and weighted by the opponent's
// weights. Weight = own weight x opponent weight x ordered runout count.
struct Reference {
  double equity = 0;
  double weight = 0;
};

Reference BruteForce(CardMask board, Card a, Card b, double ownWeight, const std::vector<double>& opponent,
                     int lowCard) {
  // Cards still to come: 0 on the river, 1 on the turn, 2 on the flop.
  const int need = 5 - CardCount(board);
  const CardMask own = CardBit(a) | CardBit(b);
  double sum = 0;
  double total = 0;
  double ordered = 0;
  for (Card c = 1; c < kCardCount; ++c) {
    for (Card d = 0; d < c; ++d) {
      double w = opponent[ComboIndexOf(c, d)];
      CardMask theirs = CardBit(c) | CardBit(d);
      // Skips zero-weight opponent combos and those sharing a card with our hand or the board
      // (card removal).
      if (w <= 0 || (theirs & (own | board)) != 0) continue;
      std::vector<Card> deck;
      for (Card x = 0; x < kCardCount; ++x) {
        // Ranks below lowCard never come as runout cards, so with gLowCard 3 the deck shrinks by
        // the twelve cards of the three lowest ranks.
        if (RankOf(x) >= lowCard && ((board | own | theirs) & CardBit(x)) == 0) deck.push_back(x);
      }
      double outcome = 0;
      double runouts = 0;
      auto showdown = [&](CardMask full) {
        uint8_t mine[7];
        uint8_t other[7];
        int n = 0;
        // Copies the board cards into the first slots; full must hold exactly five cards, so the
        // hole cards land in slots 5 and 6.
        for (CardMask m = full; m != 0; m &= m - 1) {
          mine[n] = other[n] = static_cast<uint8_t>(LowestCard(m));
          ++n;
        }
        mine[5] = static_cast<uint8_t>(a);
        mine[6] = static_cast<uint8_t>(b);
        other[5] = static_cast<uint8_t>(c);
        other[6] = static_cast<uint8_t>(d);
        HandValue x = EvaluateHandUnder(mine, 7, lowCard, kNaturalHandCategoryOrder);
        HandValue y = EvaluateHandUnder(other, 7, lowCard, kNaturalHandCategoryOrder);
        // A win counts 1 and a tie 0.5, so ties are split.
        outcome += x > y ? 1.0 : x == y ? 0.5 : 0.0;
        runouts += 1;
      };
      if (need == 0) {
        showdown(board);
      } else if (need == 1) {
        for (Card x : deck) showdown(board | CardBit(x));
      } else {
        for (size_t i = 0; i < deck.size(); ++i) {
          // Unordered pairs j < i, each two-card runout once.
          for (size_t j = 0; j < i; ++j) showdown(board | CardBit(deck[i]) | CardBit(deck[j]));
        }
      }
      // A flop runout can come in either order, so pairs count twice: AsAh against QdQc on Ks Kd
      // 7h leaves 45 cards, 990 pairs and an ordered count of 1980.
      ordered = need == 2 ? 2 * runouts : runouts;
      sum += w * outcome / runouts;
      total += w;
    }
  }
  Reference r;
  // With no compatible opponent weight the share is 0.5 and the weight 0, as
  // SharesAgainstOnlyWeakerStrongerOrTyingRanges expects.
  r.equity = total > 0 ? sum / total : 0.5;
  r.weight = ownWeight * total * ordered;
  return r;
}

CardMask Cards(const char* text) { return ParseCardList(text); }

class EquityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildComboOrderTables();
    gLowCard = 0;
    gMustUseHoleCards = 0;
  }
  void TearDown() override { gLowCard = 0; }

  // Shares and weights of CalcEquity (raw equities turned into shares).
  void Run(const char* flop, Card turn, Card river, const std::vector<double>& own,
           const std::vector<double>& opponent) {
    CalcEquity(Cards(flop), turn, river, own, opponent, equity_, weight_);
    // Maps a raw value e to the share (1 + e) / 2, so -1 becomes 0 and 1 becomes 1; NaN stays NaN.
    for (double& e : equity_) e = 0.5 * (1 + e);
  }
  void ExpectMatches(CardMask board, const std::vector<double>& own, const std::vector<double>& opponent,
                     int lowCard) {
    for (Card hi = 1; hi < kCardCount; ++hi) {
      for (Card lo = 0; lo < hi; ++lo) {
        int c = ComboIndexOf(lo, hi);
        if (own[c] == 0 || ((CardBit(lo) | CardBit(hi)) & board) != 0) {
          EXPECT_TRUE(std::isnan(equity_[c])) << c;
          EXPECT_TRUE(std::isnan(weight_[c])) << c;
          continue;
        }
        Reference r = BruteForce(board, lo, hi, own[c], opponent, lowCard);
        EXPECT_NEAR(equity_[c], r.equity, 2e-5) << CardText(hi) << CardText(lo);
        // The weight tolerance is relative once weights exceed 1, since flop weights run into the
        // thousands.
        EXPECT_NEAR(weight_[c], r.weight, 1e-4 * std::max(1.0, r.weight)) << CardText(hi) << CardText(lo);
      }
    }
  }

  std::vector<double> equity_;
  std::vector<double> weight_;
};

int Combo(const char* text) { return ComboIndexOfMask(ParseCardList(text)); }

std::vector<double> Only(std::initializer_list<const char*> combos) {
  std::vector<double> range(kComboCount, 0.0);
  for (const char* c : combos) range[Combo(c)] = 1.0;
  return range;
}

// Random weights on a share of the combos, the rest 0.
std::vector<double> RandomRange(std::mt19937& rng, double density) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> range(kComboCount, 0.0);
  // The first draw keeps a combo with probability density, the second gives its weight in [0, 1).
  for (double& w : range) w = u(rng) < density ? u(rng) : 0.0;
  return range;
}

TEST_F(EquityTest, KnownFiguresOnTurnAndFlop) {
  Run("Ks Kd 7h", LowestCard(Cards("4c")), -1, Only({"AsAh"}), Only({"QdQc"}));
  int aa = Combo("AsAh");
  // Against QdQc only Qs or Qh beat AsAh among the 44 unseen cards: 42/44. The weight is 1 x 1 x
  // 44.
  EXPECT_NEAR(equity_[aa], 0.954545455, 1e-6);
  EXPECT_NEAR(weight_[aa], 44, 1e-4);
  Run("Ks Kd 7h", -1, -1, Only({"AsAh"}), Only({"QdQc"}));
  // On the flop QdQc wins with a queen unless it pairs with an ace or king: 87 - 4 - 4 = 79 losing
  // pairs of 990, so 911/990.
  EXPECT_NEAR(equity_[aa], 0.92020202, 1e-6);
  EXPECT_NEAR(weight_[aa], 1980, 1e-2);
}

TEST_F(EquityTest, RiverMatchesEnumerationWithCardRemoval) {
  std::mt19937 rng(7);
  std::vector<double> own = RandomRange(rng, 0.3);
  std::vector<double> opponent = RandomRange(rng, 0.5);
  Run("Ks Qd 7h", LowestCard(Cards("4c")), LowestCard(Cards("2s")), own, opponent);
  ExpectMatches(Cards("Ks Qd 7h 4c 2s"), own, opponent, 0);
}

TEST_F(EquityTest, TurnMatchesEnumeration) {
  std::mt19937 rng(11);
  std::vector<double> own = RandomRange(rng, 0.05);
  std::vector<double> opponent = RandomRange(rng, 0.3);
  Run("9h 8h 2c", LowestCard(Cards("Th")), -1, own, opponent);
  ExpectMatches(Cards("9h 8h 2c Th"), own, opponent, 0);
}

TEST_F(EquityTest, FlopMatchesEnumeration) {
  std::vector<double> own = Only({"AhKh", "7c7d", "9s8s", "QcJd"});
  std::vector<double> opponent = Only({"AcAd", "Th9h", "6h5h", "KsQs", "2c2d", "Jh7h"});
  // A half weight checks that BruteForce and CalcEquity weight the opponent's combos alike.
  opponent[Combo("Th9h")] = 0.5;
  Run("Qh 8h 3s", -1, -1, own, opponent);
  ExpectMatches(Cards("Qh 8h 3s"), own, opponent, 0);
}

TEST_F(EquityTest, LowCardRemovesRanksFromRunoutsAndScales) {
  gLowCard = 3;  // lowest rank 5: 45 - 12 turn and 44 - 12 river cards
  std::vector<double> own = Only({"AhKh", "9s9d", "6c5c"});
  std::vector<double> opponent = Only({"AcAd", "Th9h", "7h6h", "KsQs"});
  Run("Qh 8h 5s", -1, -1, own, opponent);
  ExpectMatches(Cards("Qh 8h 5s"), own, opponent, 3);
  // 45 - 12 = 33 turn cards and 32 river cards, times four opponent combos of weight 1.
  EXPECT_NEAR(weight_[Combo("AhKh")], 33.0 * 32.0 * 4, 1e-2);  // all four opponent combos compatible
}

TEST_F(EquityTest, SharesAgainstOnlyWeakerStrongerOrTyingRanges) {
  Card four = LowestCard(Cards("4c"));
  Card two = LowestCard(Cards("2s"));
  Run("Ks Qd 7h", four, two, Only({"AhAd", "8c8d", "6c5c"}), Only({"JhJd"}));
  // On Ks Qd 7h 4c 2s, AhAd beats JhJd outright and 6c5c loses, so the shares are exactly 1 and 0.
  EXPECT_DOUBLE_EQ(equity_[Combo("AhAd")], 1.0);
  EXPECT_DOUBLE_EQ(equity_[Combo("6c5c")], 0.0);
  Run("Ks Qd 7h", four, two, Only({"AhTd"}), Only({"AcTh"}));
  // Both hands play ace-ten with the same board, so the showdown ties.
  EXPECT_DOUBLE_EQ(equity_[Combo("AhTd")], 0.5);
  // No compatible opponent weight: share 0.5, weight 0.
  Run("Ks Qd 7h", four, two, Only({"AhAd"}), Only({"AhAc"}));
  EXPECT_DOUBLE_EQ(equity_[Combo("AhAd")], 0.5);
  EXPECT_DOUBLE_EQ(weight_[Combo("AhAd")], 0.0);
}

// Nearly all of the opponent's weight on two combos, a trace on the rest: a combo that blocks
// both has a compatible weight below the rounding of the walk's sums over the whole range, and
// its quotient strayed outside the shares (up to 1.2).
TEST_F(EquityTest, SharesStayWithinZeroAndOneWhereTheCompatibleWeightIsATrace) {
  std::vector<double> opponent(kComboCount, 1e-8);
  opponent[Combo("AhAc")] = 1.0;
  opponent[Combo("AdAs")] = 1.0;
  // -1 marks a card not dealt, so the three pairs test the flop, the turn and the river.
  const Card cards[][2] = {
      {-1, -1}, {LowestCard(Cards("4c")), -1}, {LowestCard(Cards("4c")), LowestCard(Cards("2s"))}};
  for (const auto& [turn, river] : cards) {
    Run("Ks Qd 7h", turn, river, std::vector<double>(kComboCount, 1.0), opponent);
    for (int c = 0; c < kComboCount; ++c) {
      // Board and blocked combos give NaN and are left out.
      if (std::isnan(equity_[c])) continue;
      ASSERT_GE(equity_[c], 0.0) << turn << " " << river << " " << c;
      ASSERT_LE(equity_[c], 1.0) << turn << " " << river << " " << c;
    }
  }
}

}  // namespace
