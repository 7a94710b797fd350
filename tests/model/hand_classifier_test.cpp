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

}  // namespace
