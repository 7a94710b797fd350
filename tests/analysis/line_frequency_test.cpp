// calc_line_freq and calc_global_freq against figures from outside the code: shares of
// deals on check-down trees, products of the strategies show_strategy prints.
#include "analysis/line_frequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "query_test_support.h"

namespace {

using namespace query_test;

double Number(const std::string& command) {
  std::string text = Command(command);
  return std::stod(text);
}

void BuildCheckDown(const char* board, const char* lines, int lowCard) {
  ResetGame();
  Command("set_low_card " + std::to_string(lowCard + 2));
  Command(std::string("set_board ") + board);
  Command("set_pot 0 0 100");
  std::vector<double> all(kComboCount, 1.0);
  Command("set_range OOP " + ComboOrderText(all));
  Command("set_range IP " + ComboOrderText(all));
  Command(std::string("add_line ") + lines);
  ASSERT_EQ(Command("build_tree"), "build_tree ok!\n");
}

// With uniform ranges and only checks, every line is followed by every deal; a named turn
// card is one of the 49 - 4k unseen cards, a named turn and river one of (49 - 4k)(48 - 4k).
TEST(LineFrequencyTest, CheckDownSharesOfDeals) {
  struct Case {
    const char* board;
    int lowCard;
    const char* turn;
    const char* river;
  } cases[] = {
      {"Qs Jh 2h", 0, "Ks", "3d"},
      {"Ah 9h 5h", 0, "2c", "Th"},  // monotone: three suits alike under isomorphism
      {"Ah 9h 7c", 3, "Ts", "Qd"},  // lowest card a five
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    BuildCheckDown(c.board, "0 0 0 0 0 0", c.lowCard);
    double unseen = 49 - 4 * c.lowCard;
    std::string turn = std::string("r:0:c:c:") + c.turn;
    std::string river = turn + ":c:c:" + c.river;
    for (const std::string& path :
         {std::string("r"), std::string("r:"), std::string("r:0:c"), std::string("r:0:c:c"), turn + ":c"}) {
      EXPECT_NEAR(Number("calc_line_freq " + path), 1.0, 1e-6) << path;
    }
    // Every runout of a river position (the slowest query: one walk per runout).
    if (c.lowCard > 0 || std::string(c.board) == "Ah 9h 5h") {
      EXPECT_NEAR(Number("calc_line_freq " + river + ":c:c"), 1.0, 1e-6);
    }
    EXPECT_NEAR(Number("calc_global_freq " + turn), 1.0 / unseen, 1e-9);
    EXPECT_NEAR(Number("calc_global_freq " + river), 1.0 / (unseen * (unseen - 1)), 1e-11);
    EXPECT_NEAR(Number("calc_global_freq r:0:c"), 1.0, 1e-6);
  }
  EXPECT_EQ(Command("calc_line_freq r:0:c:c:c"), "ERROR: calc_line_freq incorrect path\n");
  ResetGame();
  EXPECT_EQ(Command("calc_line_freq r"), "ERROR: calc_line_freq missing/incorrect tree\n");
}

// On the river game the frequency of a line is the weighted share of the deals in which each
// player takes its actions: sum over OOP combos of w x (compatible IP weight) x OOP's share
// of the action, times IP's share for IP's action, over the same sum without the shares.
TEST(LineFrequencyTest, ProductsOfTheShownStrategies) {
  BuildRiverGame();
  ASSERT_EQ(Command("go 300 steps"), "go ok!\n");
  WaitForSolver();
  TakeOutput();
  std::vector<std::vector<double>> root = ShowStrategy("r:0");        // OOP: b50, check
  std::vector<std::vector<double>> facing = ShowStrategy("r:0:b50");  // IP: call, fold
  std::vector<std::vector<double>> checked = ShowStrategy("r:0:c");   // IP: check
  const std::vector<double> oop = ByCombo({{"AdAc", 1}, {"QdQc", 1}, {"6c5c", 1}});
  const std::vector<double> ip = ByCombo({{"AsAh", 1}, {"QsQh", 1}, {"8d8c", 1}});
  double all = 0, bet = 0, call = 0, fold = 0, check = 0;
  for (int o = 0; o < kComboCount; ++o) {
    if (oop[o] == 0) continue;
    for (int i = 0; i < kComboCount; ++i) {
      if (ip[i] == 0) continue;
      if ((gPositionCardMask[gComboIndexToPosition[o]] & gPositionCardMask[gComboIndexToPosition[i]]) != 0)
        continue;
      double w = oop[o] * ip[i];
      all += w;
      bet += w * root[0][o];
      call += w * root[0][o] * facing[0][i];
      fold += w * root[0][o] * facing[1][i];
      check += w * root[1][o] * checked[0][i];
    }
  }
  EXPECT_NEAR(Number("calc_line_freq r:0:b50"), bet / all, 2e-6);
  EXPECT_NEAR(Number("calc_line_freq r:0:b50:c"), call / all, 2e-6);
  EXPECT_NEAR(Number("calc_line_freq r:0:b50:f"), fold / all, 2e-6);
  EXPECT_NEAR(Number("calc_line_freq r:0:c:c"), check / all, 2e-6);
  // The children of a decision add up to it; on the root street both commands agree.
  EXPECT_NEAR(Number("calc_line_freq r:0:b50:c") + Number("calc_line_freq r:0:b50:f"),
              Number("calc_line_freq r:0:b50"), 1e-6);
  EXPECT_EQ(Command("calc_global_freq r:0:b50:c"), Command("calc_line_freq r:0:b50:c"));
  ResetGame();
}

// A turn position of a flop-rooted tree: the line frequency is the sum of the global
// frequencies over every turn card, and the split before the card equals any card after it.
TEST(LineFrequencyTest, TurnLinesSumTheirCards) {
  BuildFlopGame(/*isomorphism=*/true);
  ASSERT_EQ(Command("go 20 steps"), "go ok!\n");
  WaitForSolver();
  TakeOutput();
  double sum = 0;
  CardMask board = ParseCardList("Ah Kh 7d");
  for (Card c = 0; c < kCardCount; ++c) {
    if ((board & CardBit(c)) != 0) continue;
    sum += Number("calc_global_freq r:0:c:c:" + CardText(c) + ":b50");
  }
  double line = Number("calc_line_freq r:0:c:c:Qs:b50");
  EXPECT_NEAR(line, sum, 1e-6);
  EXPECT_GT(line, 0.0);
  EXPECT_NEAR(Number("calc_line_freq r:0:c:c"), Number("calc_line_freq r:0:c:c:2c"), 1e-6);
  // River positions sum over every runout.
  double river = Number("calc_line_freq r:0:c:c:Qs:c:c:Js:b100");
  EXPECT_GT(river, 0.0);
  EXPECT_LT(river, 1.0);
  ResetGame();
}

}  // namespace
