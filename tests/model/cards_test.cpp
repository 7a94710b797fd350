/*
 * Checks the global combo-order tables that BuildComboOrderTables fills: the printed order's text,
 * the two tables mapping printed positions and combo indices to each other, each position's
 * two-card mask, and the per-class combo lists. It also checks which inputs ParseCardList accepts
 * and which it rejects. The fixture rebuilds the tables before each test.
 */
#include "model/cards.h"

#include <gtest/gtest.h>

#include <numeric>

#include "shell/output.h"

namespace {

class ComboOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildComboOrderTables(); }
};

// Positions and indices worked out by hand from the two definitions.
TEST_F(ComboOrderTest, AnchorsByHand) {
  // In these cases a card is rank + 13 x suit, with suits in the order clubs, diamonds, hearts,
  // spades (0 is 2c, 13 is 2d, 51 is As), and a combo's index is lo + hi(hi-1)/2.
  struct Case {
    int position;
    const char* text;
    int comboIndex;
    Card lo, hi;
  } cases[] = {
      {0, "2d2c", 78, 0, 13},        // 0 + 13 * 12 / 2
      {1, "2h2c", 325, 0, 26},       // 0 + 26 * 25 / 2
      {6, "3c2c", 0, 0, 1},          // the clubs deuce and three
      {1322, "AsKs", 1325, 50, 51},  // the two highest cards
      {1325, "AsAh", 1313, 38, 51},  // 38 + 51 * 50 / 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ComboOrderName(c.position), c.text);
    EXPECT_EQ(gPositionToComboIndex[c.position], c.comboIndex);
    EXPECT_EQ(gComboIndexToPosition[c.comboIndex], c.position);
    EXPECT_EQ(gPositionCardMask[c.position], CardBit(c.lo) | CardBit(c.hi));
  }
}

TEST_F(ComboOrderTest, TextShapeAndInverseTables) {
  std::string_view text = ComboOrderText();
  // Each of the 1326 names is four characters followed by a space, except the last, so the text is
  // 5 x 1326 - 1 = 6629 characters long.
  ASSERT_EQ(text.size(), 5u * kComboCount - 1);
  EXPECT_EQ(text.substr(0, 19), "2d2c 2h2c 2h2d 2s2c");
  EXPECT_EQ(text.substr(text.size() - 19), "AsKs AsAc AsAd AsAh");
  std::vector<int> seen(kComboCount, 0);
  for (int p = 0; p < kComboCount; ++p) {
    if (p > 0) {
      EXPECT_EQ(text[5 * p - 1], ' ') << p;
    }
    int c = gPositionToComboIndex[p];
    ASSERT_TRUE(c >= 0 && c < kComboCount) << p;
    ++seen[c];
    EXPECT_EQ(gComboIndexToPosition[c], p);
    EXPECT_EQ(CardCount(gPositionCardMask[p]), 2);
    EXPECT_EQ(ComboIndexOfMask(gPositionCardMask[p]), c);
  }
  // Seeing every index exactly once means the position table is a permutation of all combos.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kComboCount);
}

// The two directions use different tables; a swap would still pass a round trip.
TEST_F(ComboOrderTest, ReorderBothDirectionsByHand) {
  std::vector<double> byPosition(kComboCount);
  std::iota(byPosition.begin(), byPosition.end(), 0.0);  // value = its ComboOrder position
  // The reorder yields out[i] = values[table[i]]: byIndex[78] takes
  // byPosition[gComboIndexToPosition[78]], which is byPosition[0] = 0.
  std::vector<double> byIndex = ReorderComboValues(gComboIndexToPosition, byPosition);
  ASSERT_EQ(byIndex.size(), byPosition.size());
  EXPECT_EQ(byIndex[78], 0);
  EXPECT_EQ(byIndex[325], 1);
  EXPECT_EQ(byIndex[0], 6);
  EXPECT_EQ(byIndex[1325], 1322);
  EXPECT_EQ(byIndex[1313], 1325);

  std::vector<double> indexValues(kComboCount);
  std::iota(indexValues.begin(), indexValues.end(), 0.0);  // value = its ComboIndex
  std::vector<double> printed = ReorderComboValues(gPositionToComboIndex, indexValues);
  EXPECT_EQ(printed[0], 78);
  EXPECT_EQ(printed[1], 325);
  EXPECT_EQ(printed[6], 0);
  EXPECT_EQ(printed[1322], 1325);
  EXPECT_EQ(printed[1325], 1313);
}

TEST_F(ComboOrderTest, HandClasses) {
  // A class is 13 x row + col. Pairs lie on the diagonal (AA is 168), suited hands have row below
  // col (AsKs is 11 x 13 + 12 = 155), and offsuit hands have row above col (AsKd is 167), whatever
  // the card order.
  EXPECT_EQ(HandClassOf(38, 51), 168);  // AhAs
  EXPECT_EQ(HandClassOf(0, 13), 0);     // 2c2d
  EXPECT_EQ(HandClassOf(51, 50), 155);  // AsKs
  EXPECT_EQ(HandClassOf(51, 24), 167);  // AsKd
  EXPECT_EQ(HandClassOf(24, 51), 167);
  int total = 0;
  for (int row = 0; row < 13; ++row) {
    for (int col = 0; col < 13; ++col) {
      const std::vector<int16_t>& combos = gHandClassCombos[13 * row + col];
      // Pairs have 6 combos, suited hands 4 and offsuit hands 12, and 13 x 6 + 78 x 4 + 78 x 12 =
      // 1326.
      size_t want = row == col ? 6 : row < col ? 4 : 12;
      EXPECT_EQ(combos.size(), want) << row << "," << col;
      for (size_t k = 1; k < combos.size(); ++k) {
        EXPECT_LT(gComboIndexToPosition[combos[k - 1]], gComboIndexToPosition[combos[k]]);
      }
      total += static_cast<int>(combos.size());
    }
  }
  EXPECT_EQ(total, kComboCount);
  // Rebuilding (as tests and start-up both may) does not append twice.
  BuildComboOrderTables();
  EXPECT_EQ(gHandClassCombos[168].size(), 6u);
}

TEST(ParseCardListTest, Cases) {
  const CardMask ah = CardBit(38), kd = CardBit(24);
  struct Case {
    std::string text;
    CardMask mask;
  } cases[] = {
      {"ah", ah}, {"AH", ah},        {"aH", ah},         {"tc", CardBit(8)},
      {"", 0},    {"AhKd", ah | kd}, {"Ah Kd", ah | kd}, {"Ah   kD ", ah | kd},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCardList(c.text), c.mask) << c.text;

  // Rejected inputs: a card repeated in any letter case, an incomplete or unknown rank or suit, a
  // leading space, separators other than spaces, and embedded NUL bytes.
  for (const std::string& bad :
       std::vector<std::string>{"AhAh", "Ah Ah", "ahAH", "A", "Ax", "1h", " Ah", "Ah,Kd", "Ah\tKd",
                                std::string("A\0", 2), std::string("\0h", 2)}) {
    try {
      ParseCardList(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "ERROR: invalid card\n") << bad;
    }
  }
}

}  // namespace
