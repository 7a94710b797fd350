/*
 * Tests a global ranking of the nine hand categories and the hand lines that DescribeHand builds
 * with it. The ranking can be set from command tokens, read from a saved byte stream, or restored
 * to the natural ranking. Every test changes global state (the ranking and gLowCard), so the
 * fixture's TearDown resets both before the next test. OrderTokens and OrderText turn name lists
 * into command tokens and the current ranking into a string the tests can compare. The two reader
 * structs give ReadHandCategoryOrder either good bytes or a thrown error.
 */
#include "model/hand_categories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "shell/settings.h"

namespace {

// kNatural lists the categories in their natural ranking; the other two move flush below straight,
// or above every other category.
const char* const kNatural = "highcard pair twopair trips straight flush fullhouse quads straightflush";
const char* const kFlushBelowStraight =
    "highcard pair twopair trips flush straight fullhouse quads straightflush";
const char* const kFlushOverAll = "highcard pair twopair trips straight fullhouse quads straightflush flush";

Tokens OrderTokens(const std::string& names) {
  Tokens tokens{"set_hand_type_order"};
  // Splits on single blanks, so "a b" gives "a" then "b". The loop runs while start is at most the
  // size, so a trailing blank or an empty string yields one empty token.
  for (size_t start = 0; start <= names.size();) {
    size_t end = std::min(names.find(' ', start), names.size());
    tokens.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// A flush and straight swap reads "012354678/012354678": a swap is its own inverse, so both halves
// match.
std::string OrderText(const HandCategoryOrder& order) {
  std::string text;
  for (int i = 0; i < kHandCategoryCount; ++i) text += std::to_string(order.order[i]);
  text += "/";
  for (int i = 0; i < kHandCategoryCount; ++i) text += std::to_string(order.inverse[i]);
  return text + (order.identity ? " identity" : "");
}

class HandCategoriesTest : public ::testing::Test {
 protected:
  // Runs after every test, even a failed one, so the next test starts from the full deck and the
  // natural ranking.
  void TearDown() override {
    gLowCard = 0;
    ASSERT_TRUE(RestoreHandCategoryOrder(nullptr));
  }
};

TEST_F(HandCategoriesTest, DescriptionLines) {
  const struct {
    const char* order;
    int low;
    const char* cards;
    const char* line;
  } cases[] = {
      {kNatural, 0, "AhKhQhJhTh",
       "AhKhQhJhTh | 5 cards | 080c0000 | straightflush | ace king queen jack ten \n"},
      {kNatural, 0, "As Ks Kd 9c 4h",
       "As Ks Kd 9c 4h | 5 cards | 010bc720 |          pair | kings, ace nine four kicker\n"},
      {kNatural, 0, "5c 4d 3h 2s Ac",
       "5c 4d 3h 2s Ac | 5 cards | 04030000 |      straight | five four trey deuce ace\n"},
      {kNatural, 4, "As 6c 7d 8h 9s",
       "As 6c 7d 8h 9s | 5 cards | 04030000 |      straight | nine eight seven six ace\n"},
      // Cards below the lowest rank may still make the ace-to-five straight.
      {kNatural, 4, "5c 4d 3h 2s Ac",
       "5c 4d 3h 2s Ac | 5 cards | 04030000 |      straight | five four trey deuce ace\n"},
      {kNatural, 4, "ah6h7h8h9h",
       "ah6h7h8h9h | 5 cards | 08030000 | straightflush | nine eight seven six ace\n"},
      // Off-suit deuces and treys do not make the suit's lowest straight ace to five.
      {kNatural, 1, "Ah 3h 4h 5h 6h 2c",
       "Ah 3h 4h 5h 6h 2c | 6 cards | 08030000 | straightflush | six five four trey ace\n"},
      {kNatural, 2, "Ah 4h 5h 6h 7h 2c 3d",
       "Ah 4h 5h 6h 7h 2c 3d | 7 cards | 08030000 | straightflush | seven six five four ace\n"},
      {kNatural, 1, "Ah 2h 3h 4h 5h 6c",
       "Ah 2h 3h 4h 5h 6c | 6 cards | 08030000 | straightflush | five four trey deuce ace\n"},
      {kFlushOverAll, 4, "Ah 6h 7h 8h 9h",
       "Ah 6h 7h 8h 9h | 5 cards | 080c7654 |         flush | ace nine eight seven six \n"},
      {kNatural, 0, "6c 7d 8h 9s Ts",
       "6c 7d 8h 9s Ts | 5 cards | 04080000 |      straight | ten nine eight seven six \n"},
      {kNatural, 0, "Ah Kd 9c 7s 3h 2c",
       "Ah Kd 9c 7s 3h 2c | 6 cards | 000cb751 |      highcard | ace king nine seven trey \n"},
      {kNatural, 0, "Ac Ad Kc Kd Qc Qd Js",
       "Ac Ad Kc Kd Qc Qd Js | 7 cards | 020cba00 |       twopair | aces and kings, queen kicker\n"},
      {kNatural, 0, "9c 9d 9h 2s 3s 4s 5c",
       "9c 9d 9h 2s 3s 4s 5c | 7 cards | 03073200 |         trips | nines, five four kicker\n"},
      {kNatural, 0, "2h 3h 4h 5h 9h Ac 6d",
       "2h 3h 4h 5h 9h Ac 6d | 7 cards | 05073210 |         flush | nine five four trey deuce \n"},
      {kNatural, 0, "Ac Ad Ah Kc Kd Kh Qs",
       "Ac Ad Ah Kc Kd Kh Qs | 7 cards | 060cb000 |     fullhouse | aces over kings\n"},
      {kNatural, 0, "Ac Ad Ah As Kc Kd Kh",
       "Ac Ad Ah As Kc Kd Kh | 7 cards | 070cb000 |         quads | aces, king kicker\n"},
      // The category byte is the position; the name and words are the category's.
      {kFlushBelowStraight, 0, "Ah Kh Qh Jh 9h",
       "Ah Kh Qh Jh 9h | 5 cards | 040cba97 |         flush | ace king queen jack nine \n"},
  };
  // Each line holds the cards, their count, the value in hex, the category name padded to 13
  // characters, and words. The hex value is a category byte followed by ranks, where deuce is 0
  // and ace is c. For example, "010bc720" is pair 01, kings 0b, then kickers ace c, nine 7 and
  // four 2. With low 4 the ace-to-nine straight codes as 04030000, the same as the ace-to-five
  // straight.
  for (const auto& c : cases) {
    // The ranking and lowest rank are set on every pass because any case may change either.
    ASSERT_TRUE(SetHandCategoryOrder(OrderTokens(c.order)));
    gLowCard = c.low;
    EXPECT_EQ(DescribeHand(c.cards, ParseCardList(c.cards)), c.line);
  }
}

TEST_F(HandCategoriesTest, LongCardTextIsCutButEndsTheLine) {
  const std::string text = "Ah Kh Qh Jh" + std::string(300, ' ') + "Th";
  const std::string line = DescribeHand(text, ParseCardList(text));
  // The line is capped at 256 characters including its newline, so the long run of blanks pushes
  // "Th" out of it.
  EXPECT_EQ(line.size(), 256u);
  EXPECT_EQ(line.substr(0, 11), "Ah Kh Qh Jh");
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(HandCategoriesTest, SetOrderAppliesOnlyAFullPermutation) {
  ASSERT_TRUE(SetHandCategoryOrder(OrderTokens(kFlushBelowStraight)));
  const std::string swapped = OrderText(CurrentHandCategoryOrder());
  EXPECT_EQ(swapped, "012354678/012354678");

  // A misspelt name, a wrongly cased name, a repeated name or a list of only eight names each
  // refuse the whole list.
  const char* refused[] = {
      "highcard pair twopair trips flush straight fullhouse quads straighflush",   // misspelt
      "highcard pair twopair trips Flush straight fullhouse quads straightflush",  // case
      "highcard pair twopair trips flush flush fullhouse quads straightflush",     // repeat
      "highcard pair twopair trips flush straight fullhouse quads",                // eight
  };
  for (const char* names : refused) {
    EXPECT_FALSE(SetHandCategoryOrder(OrderTokens(names))) << names;
    // A refused list must leave the previously set ranking in place.
    EXPECT_EQ(OrderText(CurrentHandCategoryOrder()), swapped) << names;
  }

  ASSERT_TRUE(SetHandCategoryOrder(OrderTokens(kNatural)));
  EXPECT_EQ(OrderText(CurrentHandCategoryOrder()), "012345678/012345678 identity");
}

// Copies bytes forward with no bound and counts them in consumed, so the test can check how many
// bytes ReadHandCategoryOrder took.
struct ByteReader {
  const uint8_t* bytes;
  size_t consumed = 0;
  void Read(void* buffer, size_t length) {
    memcpy(buffer, bytes + consumed, length);
    consumed += length;
  }
};

// The exception must pass through ReadHandCategoryOrder and leave the loaded ranking unchanged.
struct FailingReader {
  void Read(void*, size_t) { throw std::runtime_error("can't read from file (errno 5)"); }
};

TEST_F(HandCategoriesTest, ReadOrderFromSavedTree) {
  // Only nine bytes, one per category, are consumed, so the tenth stays unread. A reversal is its
  // own inverse, which is why 876543210 appears twice.
  const uint8_t reversed[] = {8, 7, 6, 5, 4, 3, 2, 1, 0, 99};
  ByteReader reader{reversed};
  ASSERT_TRUE(ReadHandCategoryOrder(&reader));
  EXPECT_EQ(reader.consumed, 9u);
  const std::string loaded = OrderText(CurrentHandCategoryOrder());
  EXPECT_EQ(loaded, "876543210/876543210");

  // The rows hold an out-of-range 9, a repeated 7, and a 255. Each is rejected after all nine of
  // its bytes are read.
  const uint8_t bad[][9] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 7}, {255, 1, 2, 3, 4, 5, 6, 7, 8}};
  for (const auto& bytes : bad) {
    ByteReader badReader{bytes};
    EXPECT_FALSE(ReadHandCategoryOrder(&badReader));
    EXPECT_EQ(badReader.consumed, 9u);
    EXPECT_EQ(OrderText(CurrentHandCategoryOrder()), loaded);
  }
  FailingReader failing;
  EXPECT_THROW((void)ReadHandCategoryOrder(&failing), std::runtime_error);
  EXPECT_EQ(OrderText(CurrentHandCategoryOrder()), loaded);

  // Files from before the order was saved: the natural order.
  ASSERT_TRUE(ReadHandCategoryOrder(nullptr));
  EXPECT_EQ(OrderText(CurrentHandCategoryOrder()), "012345678/012345678 identity");
  ASSERT_TRUE(SetHandCategoryOrder(OrderTokens(kFlushBelowStraight)));
  // A typed null pointer also resets to the natural ranking, even right after a swapped ranking
  // was set.
  ASSERT_TRUE(ReadHandCategoryOrder(static_cast<ByteReader*>(nullptr)));
  EXPECT_TRUE(CurrentHandCategoryOrder().identity);
}

}  // namespace
