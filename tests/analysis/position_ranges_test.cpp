// show_range and show_probs against the products of the strategies show_strategy prints along
// the path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "query_test_support.h"

namespace {

using namespace query_test;

struct Step {
  const char* node;  // the decision on the way
  int player;        // who acts there
  int child;         // the action the path takes
};

// The start range times the shown strategy of every decision of `player` on the way, board
// combos 0.
std::vector<double> ExpectedRange(int player, const std::vector<Step>& steps, const char* board) {
  std::vector<double> range = player == 0 ? Pairs("AKQ7") : Pairs("AKQJ");
  for (const Step& step : steps) {
    if (step.player != player) continue;
    std::vector<double> strategy = ShowStrategy(step.node)[step.child];
    for (int c = 0; c < kComboCount; ++c) range[c] *= strategy[c];
  }
  CardMask dead = ParseCardList(board);
  for (int c = 0; c < kComboCount; ++c) {
    if ((gPositionCardMask[gComboIndexToPosition[c]] & dead) != 0) range[c] = 0;
  }
  return range;
}

double Sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

TEST(PositionRangesTest, RangesAreProductsOfTheShownStrategies) {
  BuildFlopGame(/*isomorphism=*/true);
  ASSERT_EQ(Command("go 30 steps"), "go ok!\n");
  WaitForSolver();
  // Checked turn, river bet: r:0:c:c:Qc:c:c:Js:b100.
  const std::vector<Step> steps = {{"r:0", 0, 0},
                                   {"r:0:c", 1, 0},
                                   {"r:0:c:c:Qc", 0, 1},
                                   {"r:0:c:c:Qc:c", 1, 0},
                                   {"r:0:c:c:Qc:c:c:Js", 0, 0}};
  const std::string path = "r:0:c:c:Qc:c:c:Js:b100";
  for (int player : {0, 1}) {
    std::vector<double> expected = ExpectedRange(player, steps, "AhKh7dQcJs");
    std::vector<double> shown =
        ParseComboLine(Command(std::string("show_range ") + (player ? "IP " : "OOP ") + path));
    for (int c = 0; c < kComboCount; ++c) ASSERT_NEAR(shown[c], expected[c], 1e-9) << player << " " << c;
  }

  // show_probs: each player's share of the start range, then the acting player's split over
  // the actions, which adds up to 1.
  std::vector<double> oop = ExpectedRange(0, steps, "AhKh7dQcJs");
  std::vector<double> ip = ExpectedRange(1, steps, "AhKh7dQcJs");
  std::vector<double> oopStart = ExpectedRange(0, {}, "AhKh7dQcJs");
  std::vector<double> ipStart = ExpectedRange(1, {}, "AhKh7dQcJs");
  double reachIp = Sum(ip) / Sum(ipStart);
  std::vector<double> call = ip;
  std::vector<double> callShare = ShowStrategy(path)[0];
  for (int c = 0; c < kComboCount; ++c) call[c] *= callShare[c];
  double callProbability = Sum(call) / Sum(ipStart) / reachIp;
  double oopReach = 0;
  double ipReach = 0;
  double callPrinted = 0;
  double foldPrinted = 0;
  std::string line = Command("show_probs " + path);
  ASSERT_EQ(std::sscanf(line.c_str(), "OOP %lf IP %lf c %lf f %lf", &oopReach, &ipReach, &callPrinted,
                        &foldPrinted),
            4)
      << line;
  EXPECT_NEAR(oopReach, Sum(oop) / Sum(oopStart), 1e-9);
  EXPECT_NEAR(ipReach, reachIp, 1e-9);
  EXPECT_NEAR(callPrinted, callProbability, 1e-9);
  EXPECT_NEAR(callPrinted + foldPrinted, 1.0, 1e-6);
}

TEST(PositionRangesTest, AnswersWithoutAnActionSplit) {
  BuildFlopGame(/*isomorphism=*/true);
  EXPECT_EQ(Command("show_probs r"), "OOP 1 IP 1 \n");
  EXPECT_EQ(Command("show_probs r:0:c:c"), "OOP 1 IP 1 \n");                   // split
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs:c:c:Jd:c:c"), "OOP 0.25 IP 1 \n");  // end node
  // Never solved: OOP bets half of every hand on the turn; IP's answer has no reach there
  // unless the bet was made.
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs"), "OOP 1 IP 1 b50 0.5 c 0.5\n");
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs:b50"), "OOP 0.5 IP 1 c 0.5 f 0.5\n");
  std::vector<double> none(kComboCount, 0.0);
  Command("set_strategy r:0:c:c:Qs 0 " + ComboOrderText(none));
  Command("set_strategy r:0:c:c:Qs 1 " + ComboOrderText(Pairs("AKQ7")));
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs:b50"), "OOP 0 IP 1 c 0.5 f 0.5\n");
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs:b50:c:Jd"), "OOP 0 IP 0.5 \n");  // OOP to act
  EXPECT_EQ(Command("show_probs r:0:c:c:c"), "ERROR: show_probs incorrect path\n");
  EXPECT_EQ(Command("show_range OOP r:0:c:c:c:c"), "ERROR: show_range incorrect path\n");
}

}  // namespace

namespace {

using namespace query_test;

TEST(PositionRangesTest, ARangeThatMeetsTheTurnCardHasNoReach) {
  // Every OOP combo holds the turn card Qs: past the turn its reach is 0 / 0, printed as the
  // C library prints that NaN; show_range still prints zeros.
  ResetGame();
  Command("set_isomorphism 0 0");
  Command("set_board Ah Kh 7d");
  Command("set_pot 0 0 100");
  Command("set_range OOP " + ComboOrderText(ByCombo({{"QsQc", 1}, {"QsQd", 1}})));
  Command("set_range IP " + ComboOrderText(Pairs("J")));
  Command("add_line 0 0 0 0 0 0");
  ASSERT_EQ(Command("build_tree"), "build_tree ok!\n");
  std::string line = Command("show_probs r:0:c:c:Qs:c");
  EXPECT_TRUE(line == "OOP -nan IP 1 c 1\n" || line == "OOP nan IP 1 c 1\n") << line;
  EXPECT_EQ(ParseComboLine(Command("show_range OOP r:0:c:c:Qs:c")), std::vector<double>(kComboCount, 0.0));
  EXPECT_EQ(Command("show_probs r:0:c:c:Qd:c"), "OOP 1 IP 1 c 1\n");
}

TEST(PositionRangesTest, ActionSharesAddUpToOneWhenTheNewCardMeetsTheRange) {
  // QsQc always checks the flop, JsJc half the time; on the turn Qs only JsJc is left, so
  // OOP's reach is JsJc's 0.5 and the shares of its two turn actions add up to 1 (counting
  // QsQc in the reach and not in the shares would print 0.333 twice).
  ResetGame();
  Command("set_isomorphism 0 0");
  Command("set_board Ah Kh 7d");
  Command("set_pot 0 0 100");
  Command("set_range OOP " + ComboOrderText(ByCombo({{"QsQc", 1}, {"JsJc", 1}})));
  Command("set_range IP " + ComboOrderText(ByCombo({{"2c2d", 1}})));
  Command("add_line 0 0 0 0 0 0");
  Command("add_line 0 0 50 50");
  Command("add_line 50 50");
  ASSERT_EQ(Command("build_tree"), "build_tree ok!\n");
  Command("set_strategy r:0 0 " + ComboOrderText(ByCombo({{"JsJc", 0.5}})));
  Command("set_strategy r:0 1 " + ComboOrderText(ByCombo({{"QsQc", 1}, {"JsJc", 0.5}})));
  EXPECT_EQ(Command("show_probs r:0:c:c:Qs"), "OOP 0.5 IP 1 b50 0.5 c 0.5\n");
  EXPECT_EQ(Command("show_probs r:0:c:c:2h"), "OOP 0.75 IP 1 b50 0.5 c 0.5\n");
  // IP holds the turn card's pair only through 2c2d: on the 2c turn IP has no hand.
  std::string line = Command("show_probs r:0:c:c:2c");
  EXPECT_TRUE(line == "OOP 0.75 IP -nan b50 0.5 c 0.5\n" || line == "OOP 0.75 IP nan b50 0.5 c 0.5\n")
      << line;
}

}  // namespace
