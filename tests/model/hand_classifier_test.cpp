#include "model/hand_classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "shell/command_handlers.h"
#include "shell/settings.h"
#include "support/command_errors.h"

namespace {

int PositionOf(const std::string& combo) {
  return gComboIndexToPosition[ComboIndexOfMask(ParseCardList(combo))];
}

class HandClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildComboOrderTables(); }
  void TearDown() override { gLowCard = 0; }
};

// Categories worked out by hand from the rules; low is the lowest rank index in play.
TEST_F(HandClassifierTest, HandTable) {
  const struct {
    const char* board;
    int low;
    const char* combo;
    int32_t made;
    int32_t draw;
  } cases[] = {
      // Rainbow flop: the ace, the second and third board ranks, pocket pairs.
      {"Kh 8d 3c", 0, "AsTs", kMadeAceHigh, kNoDraw},
      {"Kh 8d 3c", 0, "Ah2c", kMadeAceHigh, kNoDraw},
      {"Kh 8d 3c", 0, "8s7s", kMadeSecondPair, kNoDraw},
      {"Kh 8d 3c", 0, "9s9c", kMadeUnderpair, kNoDraw},
      {"Kh 8d 3c", 0, "KsQs", kMadeTopPair, kNoDraw},
      {"Kh 8d 3c", 0, "3s3d", kMadeSet, kNoDraw},
      {"Kh 8d 3c", 0, "3d2c", kMadeThirdPair, kNoDraw},
      {"Kh 8d 3c", 0, "2d2c", kMadeLowPair, kNoDraw},
      {"Kh 8d 3c", 0, "AcAd", kMadeOverpair, kNoDraw},
      {"Kh 8d 3c", 0, "Ks8s", kMadeTwoPair, kNoDraw},
      {"Kh 8d 3c", 0, "KhQd", kNoCategory, kNoCategory},
      // Straight draws: open-ended eight outs, a gutshot four.
      {"9h 8d 2c", 0, "JcTc", kMadeNothing, kEightOutStraightDraw},
      {"9h 8d 2c", 0, "Tc6c", kMadeNothing, kFourOutStraightDraw},
      // Flush draw; flush draw with a wheel gutshot whose heart counts for the flush.
      {"Ah 7h 2c", 0, "KhQh", kMadeKingHigh, kFlushDraw},
      {"Ah 7h 2c", 0, "5h4h", kMadeNothing, kComboDraw},
      // Paired flop: kickers decide, pairs below the board pair count from the top rank.
      {"Kh Kd 7c", 0, "AsQs", kMadeAceHigh, kNoDraw},
      {"Kh Kd 7c", 0, "5s4s", kMadeNothing, kNoDraw},
      {"Kh Kd 7c", 0, "9s7s", kMadeSecondPair, kNoDraw},
      {"Kh Kd 7c", 0, "9s9c", kMadeUnderpair, kNoDraw},
      {"Kh Kd 7c", 0, "5s5d", kMadeThirdPair, kNoDraw},
      {"Kh Kd 7c", 0, "AsAc", kMadeOverpair, kNoDraw},
      {"Kh Kd 7c", 0, "KsQs", kMadeTrips, kNoDraw},
      {"Kh Kd 7c", 0, "Ks7s", kMadeFullHouse, kNoDraw},
      {"Kh Kd 7c", 0, "7s7d", kMadeFullHouse, kNoDraw},
      // Trips on the board: only ace and king kickers count.
      {"9h 9d 9c", 0, "AsKd", kMadeAceHigh, kNoDraw},
      {"9h 9d 9c", 0, "KsQs", kMadeKingHigh, kNoDraw},
      {"9h 9d 9c", 0, "Ts8s", kMadeNothing, kNoDraw},
      {"9h 9d 9c", 0, "2s2d", kMadeFullHouse, kNoDraw},
      {"9h 9d 9c", 0, "9s2c", kMadeQuads, kNoDraw},
      // Monotone flop.
      {"Ah 9h 4h", 0, "Kh2h", kMadeFlush, kNoDraw},
      {"Ah 9h 4h", 0, "Kh2c", kMadeKingHigh, kFlushDraw},
      {"Ah 9h 4h", 0, "5h3h", kMadeFlush, kNoDraw},
      {"Ah 9h 4h", 0, "Th3s", kMadeNothing, kFlushDraw},
      {"Ah 9h 4h", 0, "QsQd", kMadeUnderpair, kNoDraw},
      {"Ah 9h 4h", 0, "KsQs", kMadeKingHigh, kNoDraw},
      // Wheel: made, the gutshot to it, and an ace with a double draw.
      {"5c 4d 3h", 0, "As2s", kMadeStraight, kNoDraw},
      {"5c 4d 3h", 0, "7s6s", kMadeStraight, kNoDraw},
      {"5c 4d 3h", 0, "AsKs", kMadeAceHigh, kFourOutStraightDraw},
      {"5c 4d 3h", 0, "Ah6h", kMadeAceHigh, kEightOutStraightDraw},
      // Broadway: made, the ace's gutshot, and the open end below it.
      {"Ks Qd Jc", 0, "AsTs", kMadeStraight, kNoDraw},
      {"Ks Qd Jc", 0, "Ad2c", kMadeAceHigh, kFourOutStraightDraw},
      {"Ks Qd Jc", 0, "Ts9s", kMadeStraight, kNoDraw},
      {"Ks Qd Jc", 0, "Td8d", kMadeNothing, kEightOutStraightDraw},
      // Turn boards.
      {"Kh 8d 3c 2s", 0, "Ah4c", kMadeAceHigh, kFourOutStraightDraw},
      {"Kh 8d 3c 2s", 0, "8s7s", kMadeSecondPair, kNoDraw},
      {"Kh 8d 3c 2s", 0, "Ks8s", kMadeTwoPair, kNoDraw},
      {"Kh 8d 3c 2s", 0, "3h3d", kMadeSet, kNoDraw},
      {"Kh 8d 3c 2s", 0, "2h2d", kMadeSet, kNoDraw},
      {"Kh 8d 8c 3s", 0, "4h3h", kMadeThirdPair, kNoDraw},
      {"Kh Kd 7c 4s", 0, "7h4h", kMadeSecondPair, kNoDraw},
      {"9c Tc Jd 2s", 0, "Qh3h", kMadeNothing, kEightOutStraightDraw},
      // A card that gives the board itself the straight is no out.
      {"5c 6d 7h 8s", 0, "As2d", kMadeAceHigh, kNoDraw},
      {"5c 6d 7h 8s", 0, "Ts2d", kMadeNothing, kFourOutStraightDraw},
      {"5c 6d 7h 8s", 0, "9s9d", kMadeStraight, kNoDraw},
      {"5c 6d 7h 8s", 0, "4c4d", kMadeStraight, kNoDraw},
      // Three hearts on the turn; then four, where a heart gives everyone the board's flush.
      {"Ah 9h 4h 2c", 0, "Kh3s", kMadeKingHigh, kComboDraw},
      {"Ah 9h 4h 2c", 0, "5h3s", kMadeStraight, kFlushDraw},
      {"Ah 9h 4h 2c", 0, "5h3h", kMadeFlush, kNoDraw},
      {"Ah 9h 4h 2h", 0, "Kh3s", kMadeFlush, kNoDraw},
      {"Ah 9h 4h 2h", 0, "QsJs", kMadeNothing, kNoDraw},
      {"Ah 9h 4h 2h", 0, "5s3s", kMadeStraight, kNoDraw},
      // Quads on the turn board.
      {"9h 9d 9c 9s", 0, "AsKd", kMadeAceHigh, kNoDraw},
      {"9h 9d 9c 9s", 0, "KsQs", kMadeKingHigh, kNoDraw},
      {"9h 9d 9c 9s", 0, "QsJs", kMadeNothing, kNoDraw},
      // River boards: no draws, blocked combos included.
      {"Ac Kd 9h 6s 4c", 0, "4s2d", kMadeLowPair, kNoDraw},
      {"Ac Kd 9h 6s 4c", 0, "6d2s", kMadeLowPair, kNoDraw},
      {"Ac Kd 9h 6s 4c", 0, "9d2s", kMadeThirdPair, kNoDraw},
      {"Ac Kd 9h 6s 4c", 0, "Kh2s", kMadeSecondPair, kNoDraw},
      {"Ac Kd 9h 6s 4c", 0, "Ah2s", kMadeTopPair, kNoDraw},
      {"Ac Kd 9h 6s 4c", 0, "Ac2s", kNoCategory, kNoDraw},
      // Two pair on the board.
      {"Kh Kd 7c 7s 2h", 0, "AsQs", kMadeAceHigh, kNoDraw},
      {"Kh Kd 7c 7s 2h", 0, "9s9d", kMadeUnderpair, kNoDraw},
      {"Kh Kd 7c 7s 2h", 0, "AhAd", kMadeOverpair, kNoDraw},
      {"Kh Kd 7c 7s 2h", 0, "Qs2s", kMadeNothing, kNoDraw},
      {"Kh Kd 7c 7s 2h", 0, "7h2c", kMadeFullHouse, kNoDraw},
      {"Kh Kd 7c 7s 2h", 0, "Ks5c", kMadeFullHouse, kNoDraw},
      // Full house on the board: beating its trips, its pair, or neither.
      {"Kh Kd Ks 7c 7s", 0, "AcQc", kMadeNothing, kNoDraw},
      {"Kh Kd Ks 7c 7s", 0, "AcAd", kMadeFullHouse, kNoDraw},
      {"Kh Kd 7h 7c 7s", 0, "AcAd", kMadeFullHouse, kNoDraw},
      {"Kh Kd 7h 7c 7s", 0, "KcQc", kMadeTopFullHouse, kNoDraw},
      {"Kh Kd Ks 7c 7s", 0, "7h2c", kMadeNothing, kNoDraw},
      {"Kh Kd Ks 7c 7s", 0, "Kc2c", kMadeQuads, kNoDraw},
      // A straight on the board: only a higher straight counts.
      {"5c 6d 7h 8s 9c", 0, "Ts2d", kMadeStraight, kNoDraw},
      {"5c 6d 7h 8s 9c", 0, "AcKd", kMadeNothing, kNoDraw},
      {"5c 6d 7h 8s 9c", 0, "4s2d", kMadeNothing, kNoDraw},
      {"5c 6d 7h 8s 9c", 0, "9h9d", kMadeNothing, kNoDraw},
      {"As Kd Qh Jc Ts", 0, "3c2c", kMadeNothing, kNoDraw},
      // A flush on the board: a better flush is still nothing, a straight flush counts.
      {"2h 5h 9h Jh Kh", 0, "Ah3c", kMadeNothing, kNoDraw},
      {"2h 5h 9h Jh Kh", 0, "AsAd", kMadeNothing, kNoDraw},
      {"2h 5h 9h Jh Kh", 0, "QhTh", kMadeStraightFlush, kNoDraw},
      // Lowest rank six: ace-six-to-nine is the lowest straight, the fives and below are
      // out of the deck (no category, no outs).
      {"7c 8d 9h", 4, "As6s", kMadeStraight, kNoDraw},
      {"7c 8d 9h", 4, "Ts6d", kMadeStraight, kNoDraw},
      {"7c 8d 9h", 4, "AsKs", kMadeAceHigh, kFourOutStraightDraw},
      {"7c 8d 9h", 4, "KsQs", kMadeKingHigh, kNoDraw},
      {"7c 8d 9h", 4, "6s6d", kMadeLowPair, kEightOutStraightDraw},
      {"7c 8d 9h", 4, "6s5s", kNoCategory, kNoCategory},
      {"7c 8d 9h", 4, "Ts2s", kNoCategory, kNoCategory},
      {"7c 8d 9h Ks", 4, "As6s", kMadeStraight, kNoDraw},
      {"As 6c 7d 8h 9s", 4, "TsJd", kMadeStraight, kNoDraw},
      {"As 6c 7d 8h 9s", 4, "KdQd", kMadeNothing, kNoDraw},
      {"6h 7h 8h", 4, "Ah9h", kMadeStraightFlush, kNoDraw},
      {"6h 7h 8h", 4, "AhKh", kMadeFlush, kNoDraw},
      {"6h 7h 8h", 4, "Ah9c", kMadeStraight, kFlushDraw},
      // The same full-deck flop: the five is an out there, the ace is not.
      {"7c 8d 9h", 0, "AsKs", kMadeAceHigh, kNoDraw},
      {"7c 8d 9h", 0, "6s5s", kMadeStraight, kNoDraw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + c.combo + " low " + std::to_string(c.low));
    const ClassifierBoard board = MakeClassifierBoard(ParseCardList(c.board), c.low);
    ComboCodes made{}, draws{};
    ClassifyMadeHands(made, board);
    ClassifyDraws(draws, board);
    const int p = PositionOf(c.combo);
    EXPECT_EQ(made[p], c.made);
    EXPECT_EQ(draws[p], c.draw);
  }
}

TEST_F(HandClassifierTest, CommandErrors) {
  const struct {
    Tokens tokens;
    const char* error;
  } cases[] = {
      {{"show_categories"}, "ERROR: show_categories invalid board\n"},
      {{"show_categories", "Kh", "8d"}, "ERROR: show_categories invalid board\n"},
      {{"show_categories", "Kh8d3c2c4c5c"}, "ERROR: show_categories invalid board\n"},
      {{"show_categories", "Kh", "8d", "3x"}, "ERROR: invalid card\n"},
      {{"show_categories", "Kh", "8d", "kh"}, "ERROR: invalid card\n"},
      {{"show_categories", "Kh", "8d", "3"}, "ERROR: invalid card\n"},
      {{"show_categories", std::string(300, 'A')}, "ERROR: invalid card\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens.size() > 1 ? c.tokens[1] : "");
    EXPECT_EQ(ErrorOf(CmdShowCategories, c.tokens), c.error);
    EXPECT_EQ(TakeOutput(), "");
  }
}

// Split on single blanks, keeping the empty piece after a trailing blank.
std::vector<std::string> Pieces(const std::string& line) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1)
    pieces.push_back(line.substr(start, blank - start));
  pieces.push_back(line.substr(start));
  return pieces;
}

TEST_F(HandClassifierTest, CategoriesOutputForm) {
  // The board text has no length bound: blanks between cards are skipped however many.
  const std::string board = "kH" + std::string(400, ' ') + "8d";
  ASSERT_EQ(ErrorOf(CmdShowCategories, {"show_categories", board, "3C"}), "");
  const std::string text = TakeOutput();
  const size_t first = text.find('\n'), second = text.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.substr(second + 1), "END\n");
  const std::vector<std::string> made = Pieces(text.substr(0, first));
  const std::vector<std::string> draws = Pieces(text.substr(first + 1, second - first - 1));
  // Each value is followed by one blank.
  ASSERT_EQ(made.size(), kComboCount + 1u);
  ASSERT_EQ(draws.size(), kComboCount + 1u);
  EXPECT_EQ(made.back(), "");
  EXPECT_EQ(draws.back(), "");
  // In hundreds; a blocked combo is 0 and -1.
  EXPECT_EQ(made[PositionOf("3s3d")], "12");
  EXPECT_EQ(made[PositionOf("KsQs")], "7");
  EXPECT_EQ(made[PositionOf("Kh2c")], "0");
  EXPECT_EQ(draws[PositionOf("Kh2c")], "-1");
  EXPECT_EQ(made[0], "3");  // 2d2c
  EXPECT_EQ(draws[0], "0");

  // The river's draw line is all zeros, blocked combos included.
  ASSERT_EQ(ErrorOf(CmdShowCategories, {"show_categories", "Kh", "8d", "3c", "2s", "Ac"}), "");
  const std::string river = TakeOutput();
  std::string zeros;
  for (int p = 0; p < kComboCount; ++p) zeros += "0 ";
  EXPECT_NE(river.find("\n" + zeros + "\nEND\n"), std::string::npos);
}

TEST_F(HandClassifierTest, CategoryNames) {
  CmdShowCategoryNames({"show_category_names"});
  EXPECT_EQ(
      TakeOutput(),
      "nothing king_high ace_high low_pair third_pair second_pair underpair top_pair top_pair_tp overpair "
      "two_pair trips set straight flush fullhouse top_fullhouse quads straight_flush \n"
      "no_draw 4out_straight_draw 8out_straight_draw flush_draw combo_draw \n"
      "END\n");
}

// The cards of the deck that a lowest rank leaves in play, dealt at random.
std::vector<Card> RandomBoard(std::mt19937& rng, int count, int low) {
  std::vector<Card> deck;
  for (Card card = 0; card < kCardCount; ++card)
    if (RankOf(card) >= low) deck.push_back(card);
  std::shuffle(deck.begin(), deck.end(), rng);
  deck.resize(count);
  return deck;
}

HandValue ValueOf(const std::vector<Card>& cards, int low) {
  std::vector<uint8_t> list(cards.begin(), cards.end());
  return EvaluateHandUnder(list.data(), static_cast<int>(list.size()), low, kNaturalHandCategoryOrder);
}

std::vector<Card> With(std::vector<Card> cards, std::initializer_list<Card> more) {
  cards.insert(cards.end(), more);
  return cards;
}

// Made-hand codes on a board that holds no pair, straight or flush of its own, read from
// what the hole cards do rather than from rank fields.
int32_t ReferenceMade(const std::vector<Card>& board, int low, Card a, Card b) {
  const int category = ValueOf(With(board, {a, b}), low) >> 24;
  std::vector<int> ranks;  // the board's ranks, highest first
  for (Card card : board) ranks.push_back(RankOf(card));
  std::sort(ranks.rbegin(), ranks.rend());
  const int high = std::max(RankOf(a), RankOf(b));
  switch (category) {
    case kHighCard:
      return high == 12 ? kMadeAceHigh : high == 11 ? kMadeKingHigh : kMadeNothing;
    case kPair: {
      if (RankOf(a) == RankOf(b)) {
        const int above = std::count_if(ranks.begin(), ranks.end(), [&](int r) { return r > high; });
        const int32_t byAbove[] = {kMadeOverpair, kMadeUnderpair, kMadeThirdPair};
        return above < 3 ? byAbove[above] : kMadeLowPair;
      }
      const int paired = std::count(ranks.begin(), ranks.end(), RankOf(a)) > 0 ? RankOf(a) : RankOf(b);
      const int index = std::find(ranks.begin(), ranks.end(), paired) - ranks.begin();
      const int32_t byIndex[] = {kMadeTopPair, kMadeSecondPair, kMadeThirdPair};
      return index < 3 ? byIndex[index] : kMadeLowPair;
    }
    case kTwoPair:
      return kMadeTwoPair;
    case kTrips:
      return kMadeSet;
    default: {
      const int32_t byCategory[] = {kMadeStraight, kMadeFlush, kMadeFullHouse, kMadeQuads,
                                    kMadeStraightFlush};
      return byCategory[category - kStraight];
    }
  }
}

// Draw codes counted combo by combo over every card still in the deck.
int32_t ReferenceDraw(const std::vector<Card>& board, int low, Card a, Card b) {
  if (board.size() == 5) return kNoDraw;
  const int now = ValueOf(With(board, {a, b}), low) >> 24;
  int straight = 0, flush = 0;
  for (Card k = 0; k < kCardCount; ++k) {
    if (RankOf(k) < low || k == a || k == b || std::count(board.begin(), board.end(), k) > 0) continue;
    const HandValue w = ValueOf(With(board, {k, a, b}), low);
    const HandValue t = board.size() == 4 ? ValueOf(With(board, {k}), low) : 0;
    if (w <= t) continue;
    straight += (w >> 24) == kStraight && now <= kTrips;
    flush += ((w >> 24) == kFlush || (w >> 24) == kStraightFlush) && now <= kStraight;
  }
  if (straight == 0) return flush == 0 ? kNoDraw : kFlushDraw;
  return flush == 0 ? straight / 4 : kComboDraw;
}

// Random boards of every street with the full deck and with the lowest rank six, each combo
// checked against the references (made hands where the board holds nothing itself).
TEST_F(HandClassifierTest, MatchesComboByComboReference) {
  std::mt19937 rng(20261212);
  int unmadeBoards = 0;
  for (int low : {0, 4}) {
    for (int count = 3; count <= 5; ++count) {
      for (int round = 0; round < 10; ++round) {
        const std::vector<Card> cards = RandomBoard(rng, count, low);
        CardMask mask = 0;
        for (Card card : cards) mask |= CardBit(card);
        const ClassifierBoard board = MakeClassifierBoard(mask, low);
        ComboCodes made{}, draws{};
        ClassifyMadeHands(made, board);
        ClassifyDraws(draws, board);
        const bool unmade = (ValueOf(cards, low) >> 24) == kHighCard;
        unmadeBoards += unmade;
        for (int p = 0; p < kComboCount; ++p) {
          const Card a = LowestCard(gPositionCardMask[p]), b = HighestCard(gPositionCardMask[p]);
          SCOPED_TRACE(std::string(ComboOrderName(p)) + " low " + std::to_string(low));
          const bool blocked = (gPositionCardMask[p] & mask) != 0 || RankOf(a) < low || RankOf(b) < low;
          if (blocked) {
            ASSERT_EQ(made[p], kNoCategory);
            ASSERT_EQ(draws[p], count == 5 ? kNoDraw : kNoCategory);
            continue;
          }
          ASSERT_NE(made[p], kMadeTopPairTp);
          if (unmade) {
            ASSERT_EQ(made[p], ReferenceMade(cards, low, a, b));
          }
          ASSERT_EQ(draws[p], ReferenceDraw(cards, low, a, b));
        }
      }
    }
  }
  EXPECT_GE(unmadeBoards, 12);
}

}  // namespace
