#include "model/hand_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/hand_categories.h"
#include "shell/settings.h"

namespace {

std::vector<uint8_t> Cards(const std::string& text) {
  std::vector<uint8_t> cards;
  for (CardMask rest = ParseCardList(text); rest != 0; rest &= rest - 1) cards.push_back(LowestCard(rest));
  return cards;
}

HandValue Evaluate(const std::string& text) {
  const std::vector<uint8_t> cards = Cards(text);
  return EvaluateHand(cards.data(), static_cast<int>(cards.size()));
}

SuitRankSet SetOf(const std::vector<uint8_t>& cards) {
  SuitRankSet set = 0;
  for (uint8_t card : cards) set |= SuitRankBit(card);
  return set;
}

// An independent evaluator for up to five cards: ranks grouped by (count, rank) from the
// top fill the rank fields; a straight shows only its top card.
HandValue ReferenceValue(const std::vector<uint8_t>& cards) {
  int counts[13] = {};
  bool sameSuit = true;
  for (uint8_t card : cards) {
    ++counts[RankOf(card)];
    sameSuit = sameSuit && SuitOf(card) == SuitOf(cards[0]);
  }
  std::vector<std::pair<int, int>> groups;  // (count, rank)
  for (int rank = 0; rank < 13; ++rank)
    if (counts[rank]) groups.push_back({counts[rank], rank});
  std::sort(groups.rbegin(), groups.rend());
  const bool five = cards.size() == 5 && groups.size() == 5;
  const bool wheel = five && groups[0].second == 12 && groups[1].second == 3;
  const bool straight = five && (groups[0].second - groups[4].second == 4 || wheel);
  const bool flush = cards.size() == 5 && sameSuit;
  const int top = wheel ? 3 : groups[0].second;
  if (straight) return (flush ? kStraightFlush : kStraight) << 24 | top << 16;
  int category = kHighCard;
  if (groups[0].first == 4)
    category = kQuads;
  else if (groups[0].first == 3 && groups.size() > 1 && groups[1].first == 2)
    category = kFullHouse;
  else if (flush)
    category = kFlush;
  else if (groups[0].first == 3)
    category = kTrips;
  else if (groups[0].first == 2 && groups.size() > 1 && groups[1].first == 2)
    category = kTwoPair;
  else if (groups[0].first == 2)
    category = kPair;
  HandValue value = category << 24;
  for (size_t i = 0; i < groups.size(); ++i) value |= groups[i].second << (16 - 4 * i);
  return value;
}

HandValue BestFiveOf(const std::vector<uint8_t>& cards) {
  HandValue best = 0;
  const int n = cards.size();
  for (int drop = 0; drop < 1 << n; ++drop) {
    if (__builtin_popcount(drop) != n - 5) continue;
    SuitRankSet set = 0;
    for (int i = 0; i < n; ++i)
      if (!(drop >> i & 1)) set |= SuitRankBit(cards[i]);
    best = std::max(best, Evaluate5Cards(set));
  }
  return best;
}

// Calls visit(cards) for every hand of k cards from the 52.
template <typename Visit>
void ForEachHand(int k, Visit visit) {
  std::vector<uint8_t> cards(k);
  std::vector<int> index(k);
  for (int i = 0; i < k; ++i) index[i] = i;
  while (true) {
    for (int i = 0; i < k; ++i) cards[i] = index[i];
    visit(cards);
    int i = k - 1;
    while (i >= 0 && index[i] == kCardCount - k + i) --i;
    if (i < 0) return;
    ++index[i];
    for (int j = i + 1; j < k; ++j) index[j] = index[j - 1] + 1;
  }
}

class HandEvaluatorTest : public ::testing::Test {
 protected:
  // The explicit entry gives `value` under these rules while the settings say otherwise.
  static void ExpectUnderOtherSettings(const std::string& text, int low, const HandCategoryOrder& order,
                                       HandValue value) {
    gLowCard = (low + 1) % 5;
    const uint8_t pairBelowHighCard[kHandCategoryCount] = {1, 0, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(InstallHandCategoryOrder(pairBelowHighCard));
    const std::vector<uint8_t> cards = Cards(text);
    EXPECT_EQ(EvaluateHandUnder(cards.data(), static_cast<int>(cards.size()), low, order), value)
        << text << " low " << low;
    ASSERT_TRUE(RestoreHandCategoryOrder(nullptr));
  }

  void TearDown() override {
    gLowCard = 0;
    ASSERT_TRUE(RestoreHandCategoryOrder(nullptr));
  }
  static void SetOrder(const std::string& names) {
    Tokens tokens{"set_hand_type_order"};
    for (size_t start = 0; start < names.size();) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      tokens.push_back(names.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_TRUE(SetHandCategoryOrder(tokens)) << names;
  }
};

TEST_F(HandEvaluatorTest, KnownValues) {
  const std::pair<const char*, HandValue> cases[] = {
      {"Ah Kh Qh Jh Th", 0x80C0000},
      {"5c 4d 3h 2s Ac", 0x4030000},  // the wheel is the lowest straight
      {"6c 5d 4h 3s 2c", 0x4040000},
      {"Ac Ad Ah Kc Kd Kh Qs", 0x60cb000},  // two trips: aces over kings
      {"Ac Ad Kc Kd Qc Qd Js", 0x20cba00},  // three pairs: the queen is the kicker
      {"Ac Ad Ah As Kc Kd Kh", 0x70cb000},
      {"Ac Ad Ks", 0x10cb000},
      {"Ac Kd Qs Jh", 0x0cba90},
      {"As Ks Kd 9c 4h", 0x10bc720},
      {"2c 2d 2h 2s", 0x7000000},
      {"2c 2d 3h 3s", 0x2010000},
      {"Ac Ad As Kh", 0x30cb000},
      {"Ac Ad As Kh Kd Ks", 0x60cb000},  // two trips of six cards
      {"Ac Ad Kc Kd Qc Qd", 0x20cba00},  // three pairs of six cards
      {"Ac Ad Ah As Kc Kd", 0x70cb000},
      {"9c 9d 9h 2s 3s 4s 5c", 0x3073200},  // trips, two kickers of four
      {"2h 3h 4h 5h 6h 7h 8h", 0x8060000},  // the highest straight flush of the suit
      {"2h 3h 4h 5h 9h Ah 7c", 0x8030000},  // steel wheel
      {"2h 3h 4h 5h 9h Ah Kh", 0x8030000},
      {"2h 3h 4h 5h 9h Ac 6d", 0x5073210},  // straight and flush: the flush
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(Evaluate(text), value) << text;
  EXPECT_EQ(EvaluateHand(Cards("Ac Kd").data(), 2), 0u);
  EXPECT_EQ(EvaluateHand(Cards("Ac Kd Qs Jh Th 9h 8h 7h").data(), 8), 0u);
}

// Every hand of three to five cards against the reference; the five-card hands take the
// 7,462 distinct values known for poker.
TEST_F(HandEvaluatorTest, AllHandsOfThreeToFiveCardsMatchReference) {
  HandValue (*evaluators[])(SuitRankSet) = {Evaluate3Cards, Evaluate4Cards, Evaluate5Cards};
  for (int k = 3; k <= 5; ++k) {
    std::vector<HandValue> values;
    int64_t mismatches = 0;
    ForEachHand(k, [&](const std::vector<uint8_t>& cards) {
      const HandValue value = evaluators[k - 3](SetOf(cards));
      if (value != ReferenceValue(cards) && ++mismatches <= 5) {
        ADD_FAILURE() << "cards " << int(cards[0]) << "," << int(cards[1]) << "," << int(cards[2])
                      << "... value " << std::hex << value << " expected " << ReferenceValue(cards);
      }
      if (k == 5) values.push_back(value);
    });
    EXPECT_EQ(mismatches, 0) << k << " cards";
    if (k == 5) {
      std::sort(values.begin(), values.end());
      EXPECT_EQ(values.size(), 2598960u);
      EXPECT_EQ(std::unique(values.begin(), values.end()) - values.begin(), 7462);
    }
  }
}

// Six and seven cards are worth their best five. Every rank multiset with random suits
// reaches every shape the dispatch tells apart; fully random hands add flushes.
TEST_F(HandEvaluatorTest, SixAndSevenCardsAreWorthTheirBestFive) {
  std::mt19937 random(7);
  for (int n = 6; n <= 7; ++n) {
    std::vector<std::vector<uint8_t>> hands;
    std::vector<int> ranks(n, 0);
    while (true) {  // ranks non-decreasing, at most four of a rank
      bool valid = true;
      for (int i = 4; i < n; ++i) valid = valid && ranks[i] != ranks[i - 4];
      if (valid) {
        for (int trial = 0; trial < 3; ++trial) {
          std::vector<uint8_t> hand;
          for (int i = 0; i < n;) {  // each run of one rank takes distinct random suits
            int end = i;
            while (end < n && ranks[end] == ranks[i]) ++end;
            std::array<int, 4> suits = {0, 1, 2, 3};
            std::shuffle(suits.begin(), suits.end(), random);
            for (int k = 0; k < end - i; ++k) hand.push_back(suits[k] * 13 + ranks[i]);
            i = end;
          }
          hands.push_back(hand);
        }
      }
      int i = n - 1;
      while (i >= 0 && ranks[i] == 12) --i;
      if (i < 0) break;
      ++ranks[i];
      for (int j = i + 1; j < n; ++j) ranks[j] = ranks[i];
    }
    std::vector<uint8_t> deck(kCardCount);
    for (int c = 0; c < kCardCount; ++c) deck[c] = c;
    for (int trial = 0; trial < 200000; ++trial) {
      std::shuffle(deck.begin(), deck.end(), random);
      hands.emplace_back(deck.begin(), deck.begin() + n);
    }
    int64_t mismatches = 0;
    for (const std::vector<uint8_t>& hand : hands) {
      const HandValue value = n == 6 ? Evaluate6Cards(SetOf(hand)) : Evaluate7Cards(SetOf(hand));
      if (value != BestFiveOf(hand) && ++mismatches <= 5) {
        std::string text;
        for (uint8_t card : hand) text += CardText(card) + " ";
        ADD_FAILURE() << text << std::hex << value << " expected " << BestFiveOf(hand);
      }
    }
    EXPECT_EQ(mismatches, 0) << n << " cards, " << hands.size() << " hands";
  }
}

// All 133,784,560 seven-card hands against the published category counts and the 4,824
// distinct seven-card values.
TEST_F(HandEvaluatorTest, AllSevenCardHandsGiveTheKnownTallies) {
  int64_t tally[kHandCategoryCount] = {};
  std::vector<uint64_t> seen((kHandCategoryCount << 20) / 64);
  SuitRankSet bit[kCardCount];
  for (int c = 0; c < kCardCount; ++c) bit[c] = SuitRankBit(c);
  for (int a = 0; a < kCardCount; ++a)
    for (int b = a + 1; b < kCardCount; ++b)
      for (int c = b + 1; c < kCardCount; ++c)
        for (int d = c + 1; d < kCardCount; ++d) {
          const SuitRankSet four = bit[a] | bit[b] | bit[c] | bit[d];
          for (int e = d + 1; e < kCardCount; ++e)
            for (int f = e + 1; f < kCardCount; ++f) {
              const SuitRankSet six = four | bit[e] | bit[f];
              for (int g = f + 1; g < kCardCount; ++g) {
                const HandValue value = Evaluate7Cards(six | bit[g]);
                ++tally[value >> 24];
                const uint32_t key = (value >> 24) << 20 | (value & 0xFFFFF);
                seen[key / 64] |= uint64_t{1} << (key % 64);
              }
            }
        }
  const int64_t expected[kHandCategoryCount] = {23294460, 58627800, 31433400, 6461620, 6180020,
                                                4047644,  3473184,  224848,   41584};
  for (int k = 0; k < kHandCategoryCount; ++k) EXPECT_EQ(tally[k], expected[k]) << kHandCategoryNames[k];
  int distinct = 0;
  for (uint64_t word : seen) distinct += std::popcount(word);
  EXPECT_EQ(distinct, 4824);
}

// A raised lowest card L makes the ace with L..L+3 the lowest straight, below every other
// straight and above trips.
TEST_F(HandEvaluatorTest, LowestStraightUnderRaisedLowCard) {
  const struct {
    int low;
    const char* cards;
    HandValue value;
  } cases[] = {
      {4, "As 6c 7d 8h 9s", 0x4030000},
      {4, "6c 7d 8h 9s Ts", 0x4080000},
      {4, "As 6c 7d 8h 9s Td", 0x4080000},     // the six-to-ten straight is higher
      {4, "As 6c 7d 8h 9s Kd Kc", 0x4030000},  // pair of kings
      {4, "As 6c 7d 8h 9s 9d 9c", 0x4030000},  // trips
      {4, "As 6c 7d 8h 9s 9d 6d", 0x4030000},  // two pair
      {4, "Ah 6h 7h Kh Qh 8s 9c", 0x50cba54},  // the flush suit lacks the straight
      {4, "Ah 6h 7h 8h 9h", 0x8030000},
      {1, "Ah 3h 4h 5h 6h 2c", 0x8030000},     // above the off-suit six-high straight
      {4, "Ah 6h 7h 8h 9h Jh Kd", 0x8030000},  // from a longer flush
      {4, "Ah 6h 7h 8h 9d Jh Kh", 0x50cb965},  // straight and flush: the flush
      {4, "As Ad Ah 6c 6d 7h 8h", 0x60c4000},
      {2, "As 4c 5d 6h 7s", 0x4030000},
      {2, "As 4c 5d 6h 8s", 0x0c6432},
      {0, "As 6c 7d 8h 9s", 0x0c7654},  // no short-deck straight with the full deck
  };
  for (const auto& c : cases) {
    gLowCard = c.low;
    EXPECT_EQ(Evaluate(c.cards), c.value) << c.cards << " low " << c.low;
    ExpectUnderOtherSettings(c.cards, c.low, kNaturalHandCategoryOrder, c.value);
  }
}

// Under a user order the category byte is the category's position, and five to seven cards
// are worth the best five-card hand under that order.
TEST_F(HandEvaluatorTest, CategoryOrder) {
  const char* kTripsOverStraight = "highcard pair twopair straight trips flush fullhouse quads straightflush";
  const char* kStraightOverFlush = "highcard pair twopair trips flush straight fullhouse quads straightflush";
  const char* kTripsOverAll = "highcard pair twopair straight flush fullhouse quads straightflush trips";
  const char* kReversed = "straightflush quads fullhouse flush straight trips twopair pair highcard";
  const char* kFlushOverAll = "highcard pair twopair trips straight fullhouse quads straightflush flush";
  const char* kHighCardOverStraight =
      "pair twopair trips straight highcard flush fullhouse quads straightflush";
  const struct {
    const char* order;
    int low;
    const char* cards;
    HandValue value;
  } cases[] = {
      {kTripsOverStraight, 0, "9c 9d 9h Ts Jc Qd Kh", 0x407ba00},
      {kTripsOverStraight, 0, "9c Td Jh Qs Kc", 0x30b0000},
      {kTripsOverStraight, 0, "9c 9d Ts Jc Qd Kh", 0x30b0000},  // pair below straight
      {kTripsOverStraight, 4, "As 6c 7d 8h 9s 9d 9c", 0x407c600},
      {kTripsOverStraight, 4, "As 6c 7d 8h 9s Kd Kc", 0x3030000},
      {kStraightOverFlush, 0, "Ah Kh Qh Jh 9h", 0x40cba97},
      {kStraightOverFlush, 0, "9c Td Jh Qs Kc", 0x50b0000},
      {kStraightOverFlush, 0, "9h Th Jh Qc Kd 2h 3h", 0x50b0000},
      {kStraightOverFlush, 4, "Ah 6h 7h 8h 9h", 0x8030000},
      {kStraightOverFlush, 4, "Ah 6h 7h 8h 9c Kh 2h", 0x5030000},  // off-suit lowest straight
      // The lowest straight only where the order puts it above what the cards are anyway.
      {kFlushOverAll, 4, "Ah 6h 7h 8h 9h", 0x80c7654},
      {kFlushOverAll, 4, "Ah 6h 7h 8h 9h 2c Kd", 0x80c7654},
      {kFlushOverAll, 4, "As 6c 7d 8h 9s Kd", 0x4030000},
      {kHighCardOverStraight, 4, "Ah 6c 7h 8h 9h", 0x40c7654},
      {kHighCardOverStraight, 4, "Ah 6c 7h 8h 9h 2d 3s", 0x40c7654},
      {kTripsOverAll, 0, "Ac Ad Ah As Kc Qd Jh", 0x80cba00},  // quads held as trips
      {kTripsOverAll, 0, "9c 9d 9h Kc Kd", 0x507b000},        // five cards are what they are
      {kTripsOverAll, 0, "9c 9d 9h Kc Kd 2s 3s", 0x807b100},
      {kReversed, 0, "2c 5d 7h 9s Jc Kd Kh", 0x80b9753},  // high card from a pair
      {kReversed, 0, "Ac Ad Ks", 0x70cb000},              // three and four cards: remapped
      {kReversed, 0, "Ac Ad Kc Kd", 0x60cb000},
      {kReversed, 0, "Ah Kh Qh Jh Th 9h 8h", 0x30cba97},  // flush from a straight flush
  };
  for (const auto& c : cases) {
    SetOrder(c.order);
    gLowCard = c.low;
    EXPECT_EQ(Evaluate(c.cards), c.value) << c.cards << " under " << c.order;
    ExpectUnderOtherSettings(c.cards, c.low, CurrentHandCategoryOrder(), c.value);
  }
}

}  // namespace
