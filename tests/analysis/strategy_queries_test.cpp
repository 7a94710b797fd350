// show_strategy, set_strategy, locks and show_locked_combos on the flop pair game, with suit
// isomorphism on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "query_test_support.h"

namespace {

using namespace query_test;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The combo with clubs and spades exchanged (the two suits the flop Ah Kh 7d leaves alike).
int SwapClubsSpades(int combo) {
  CardMask mask = gPositionCardMask[gComboIndexToPosition[combo]];
  CardMask swapped = 0;
  for (CardMask rest = mask; rest != 0; rest &= rest - 1) {
    Card c = LowestCard(rest);
    int suit = SuitOf(c) == 0 ? 3 : SuitOf(c) == 3 ? 0 : SuitOf(c);
    swapped |= CardBit(suit * 13 + RankOf(c));
  }
  return ComboIndexOfMask(swapped);
}

bool Meets(int combo, const char* cards) {
  return (gPositionCardMask[gComboIndexToPosition[combo]] & ParseCardList(cards)) != 0;
}

TEST(StrategyQueriesTest, BeforeAnySolveRangeCombosPlayEveryActionAlike) {
  BuildFlopGame(/*isomorphism=*/true);
  const std::vector<double> oop = Pairs("AKQ7");
  const std::vector<double> ip = Pairs("AKQJ");
  struct Case {
    const char* path;
    const char* board;  // every card of the position
    const std::vector<double>* range;
    size_t children;
  } cases[] = {
      {"r:0", "AhKh7d", &oop, 1},
      {"r:0:c:c:Qs", "AhKh7dQs", &oop, 2},
      {"r:0:c:c:Qs:b50", "AhKh7dQs", &ip, 2},
      {"r:0:c:c:Qs:c:c:Jd", "AhKh7dQsJd", &oop, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<double>> rows = ShowStrategy(c.path);
    ASSERT_EQ(rows.size(), c.children) << c.path;
    for (const std::vector<double>& row : rows) {
      for (int combo = 0; combo < kComboCount; ++combo) {
        bool plays = (*c.range)[combo] > 0 && !Meets(combo, c.board);
        ASSERT_EQ(row[combo], plays ? 1.0 / static_cast<double>(c.children) : 0.0) << c.path << " " << combo;
      }
    }
  }
}

TEST(StrategyQueriesTest, SetStrategyReadsBackInRealSuits) {
  for (bool isomorphism : {true, false}) {
    BuildFlopGame(isomorphism);
    for (const char* path : {"r:0:c:c:Qs", "r:0:c:c:Qs:c:c:Jd"}) {
      // A share that differs from combo to combo, so a wrong relabelling shows.
      std::vector<double> bet(kComboCount);
      std::vector<double> check(kComboCount);
      for (int c = 0; c < kComboCount; ++c) {
        bet[c] = (c * 37 % 101) / 100.0;
        check[c] = 1.0 - bet[c];
      }
      ASSERT_EQ(Command(std::string("set_strategy ") + path + " 0 " + ComboOrderText(bet)),
                "set_strategy ok!\n");
      ASSERT_EQ(Command(std::string("set_strategy ") + path + " 1 " + ComboOrderText(check)),
                "set_strategy ok!\n");
      std::vector<std::vector<double>> rows = ShowStrategy(path);
      ASSERT_EQ(rows.size(), 2u);
      const std::vector<double> oop = Pairs("AKQ7");
      for (int c = 0; c < kComboCount; ++c) {
        if (oop[c] == 0 || Meets(c, "AhKh7dQsJd")) continue;
        EXPECT_NEAR(rows[0][c], bet[c], 1.5e-3) << path << " " << c;
        EXPECT_NEAR(rows[1][c], check[c], 1.5e-3) << path << " " << c;
      }
    }
    // Qc is interchangeable with Qs only under isomorphism: there it shows the same block with
    // the clubs and spades of every combo exchanged.
    std::vector<std::vector<double>> qs = ShowStrategy("r:0:c:c:Qs");
    std::vector<std::vector<double>> qc = ShowStrategy("r:0:c:c:Qc");
    const std::vector<double> oop = Pairs("AKQ7");
    for (int c = 0; c < kComboCount; ++c) {
      if (oop[c] == 0 || Meets(c, "AhKh7dQc")) continue;
      double expected = isomorphism ? qs[0][SwapClubsSpades(c)] : 0.5;
      EXPECT_EQ(qc[0][c], expected) << isomorphism << " " << c;
    }
  }
}

TEST(StrategyQueriesTest, SuitIsomorphismGivesTheSameSolve) {
  const char* paths[] = {"r:0:c:c:Qs",        "r:0:c:c:Qc",        "r:0:c:c:Qd",         "r:0:c:c:Qc:b50",
                         "r:0:c:c:Qc:c:c:Js", "r:0:c:c:2s:c:c:Jc", "r:0:c:c:2s:b50:c:3c"};
  std::vector<std::vector<std::vector<double>>> solved[2];
  for (int isomorphism : {1, 0}) {
    BuildFlopGame(isomorphism != 0);
    ASSERT_EQ(Command("go 100 steps"), "go ok!\n");
    WaitForSolver();
    for (const char* path : paths) solved[isomorphism].push_back(ShowStrategy(path));
  }
  // Averages (past the averaging delay) are compared. Tasks add their results in the order
  // they finish, and the 16-bit river regrets amplify the last bits a little: a single combo
  // may stray, a wrong relabelling moves whole boards.
  for (size_t i = 0; i < std::size(paths); ++i) {
    ASSERT_EQ(solved[0][i].size(), solved[1][i].size());
    double total = 0;
    int count = 0;
    for (size_t a = 0; a < solved[0][i].size(); ++a) {
      for (int c = 0; c < kComboCount; ++c) {
        double diff = std::fabs(solved[0][i][a][c] - solved[1][i][a][c]);
        ASSERT_LT(diff, 0.05) << paths[i] << " child " << a << " combo " << c;
        total += diff;
        ++count;
      }
    }
    EXPECT_LT(total / count, 1e-4) << paths[i];
  }
}

// A row given at a path (values by combo name), with or without isomorphism, and the reply.
struct RowCase {
  const char* path;
  std::map<std::string, double> values;
  bool isomorphism;
  const char* reply;
};

TEST(StrategyQueriesTest, SetStrategyMustNotTellMergedSuitsApart) {
  // On Ah Kh 7d clubs and spades are merged; on the turn Qs only clubs are missing, so
  // nothing is merged there; on the turn Qd clubs and spades are merged again.
  const char* kRefused =
      "ERROR: set_strategy inconsistent strategy: OOP P(Qc Qd) == 0.5, P(Qd Qs) == 0.25, use "
      "'set_isomorphism 0 "
      "0' if intended\n";
  // Values on top of 0.5 for every pair.
  const RowCase cases[] = {
      {"r:0", {{"QsQd", 0.25}}, true, kRefused},
      {"r:0", {{"QsQd", 0.25}}, false, "set_strategy ok!\n"},
      {"r:0", {{"QhQd", 0.25}}, true, "set_strategy ok!\n"},  // hearts are on the flop
      // Merged combos may differ by DBL_EPSILON: one step above 0.5 passes, three do not
      // (the values reach the command with 17 digits, exactly as they are).
      {"r:0", {{"QsQd", 0.5 + 1e-16}}, true, "set_strategy ok!\n"},
      {"r:0",
       {{"QsQd", 0.5 + 3e-16}},
       true,
       "ERROR: set_strategy inconsistent strategy: OOP P(Qc Qd) == 0.5, P(Qd Qs) == 0.5, use "
       "'set_isomorphism 0 "
       "0' if intended\n"},
      {"r:0:c:c:Qd",
       {{"QsQh", 0.25}},
       true,
       "ERROR: set_strategy inconsistent strategy: OOP P(Qc Qh) == 0.5, P(Qh Qs) == 0.25, use "
       "'set_isomorphism 0 0' if intended\n"},
      {"r:0:c:c:Qs", {{"QcQh", 0.25}}, true, "set_strategy ok!\n"},
  };
  for (const RowCase& c : cases) {
    BuildFlopGame(c.isomorphism);
    std::vector<double> values = Pairs("AKQ7", 0.5);
    for (const auto& [combo, v] : c.values) values[ComboOf(combo)] = v;
    std::vector<std::vector<double>> before = ShowStrategy(c.path);
    std::string reply = Command(std::string("set_strategy ") + c.path + " 0 " + ComboOrderText(values));
    EXPECT_EQ(reply, c.reply) << c.path;
    if (reply != "set_strategy ok!\n") {
      EXPECT_EQ(ShowStrategy(c.path), before) << c.path;
    }
  }
}

std::string FlagsLine(const std::string& path) {
  std::vector<std::string> lines = Lines(Command("show_node " + path));
  return lines.size() == 6 ? lines[5] : "";
}

// A combo lock mask is kept per hand of the tree too: one that locks a combo and frees one the
// tree merges with it is refused before anything changes, as set_strategy refuses such values
// (accepted, it left EV OOP + EV IP 1.1 away from the pot). Only locked against free counts.
TEST(StrategyQueriesTest, ComboLockMustNotTellMergedSuitsApart) {
  const RowCase cases[] = {
      // Ah Kh 7d merges clubs and spades, and so does the turn Qd; the turn Qs leaves them apart.
      {"r:0",
       {{"AcAd", 1}},
       true,
       "ERROR: combo_lock_node inconsistent combo lock: OOP P(Ac Ad) == 1, P(Ad As) == 0, use "
       "'set_isomorphism 0 0' if intended\n"},
      {"r:0:c:c:Qd",
       {{"QhQs", 0.5}},
       true,
       "ERROR: combo_lock_node inconsistent combo lock: OOP P(Qc Qh) == 0, P(Qh Qs) == 0.5, use "
       "'set_isomorphism 0 0' if intended\n"},
      {"r:0:c:c:Qd", {{"QhQs", 1}}, false, "combo_lock_node ok!\n"},
      {"r:0:c:c:Qd", {{"QhQs", 1}, {"QcQh", 2}}, true, "combo_lock_node ok!\n"},
      {"r:0:c:c:Qs", {{"QcQh", 1}}, true, "combo_lock_node ok!\n"},
      // A mark is any number but zero: negative, NaN, infinite or too small for a float.
      {"r:0:c:c:Qd",
       {{"QhQs", -1}, {"QcQh", kNan}, {"QcQs", kInf}, {"JcJs", 1e-300}},
       true,
       "combo_lock_node ok!\n"},
      {"r:0:c:c:Qd", {{"QhQs", -0.0}, {"AcAs", -kInf}}, true, "combo_lock_node ok!\n"},
      {"r:0:c:c:Qd",
       {{"QhQs", kNan}},
       true,
       "ERROR: combo_lock_node inconsistent combo lock: OOP P(Qc Qh) == 0, P(Qh Qs) == nan, use "
       "'set_isomorphism 0 0' if intended\n"},
  };
  for (const RowCase& c : cases) {
    BuildFlopGame(c.isomorphism);
    const std::string before = Command(std::string("show_locked_combos ") + c.path);
    const std::string flags = FlagsLine(c.path);
    std::string reply =
        Command(std::string("combo_lock_node ") + c.path + " " + ComboOrderText(ByCombo(c.values)));
    EXPECT_EQ(reply, c.reply) << c.path;
    std::vector<double> locked = ParseComboLine(Command(std::string("show_locked_combos ") + c.path));
    if (reply == "combo_lock_node ok!\n") {
      std::map<std::string, double> ones;
      for (const auto& [combo, v] : c.values) {
        if (v != 0) ones[combo] = 1;
      }
      EXPECT_EQ(locked, ByCombo(ones)) << c.path;
    } else {
      EXPECT_EQ(Command(std::string("show_locked_combos ") + c.path), before) << c.path;
      EXPECT_EQ(FlagsLine(c.path), flags) << c.path;
    }
  }

  // A symmetric mask over set strategies keeps the results whole.
  BuildFlopGame(/*isomorphism=*/true);
  const std::string node = "r:0:c:c:Qd";
  ASSERT_EQ(Command("set_strategy " + node + " 0 " + ComboOrderText(Pairs("AKQ7", 0.25))),
            "set_strategy ok!\n");
  ASSERT_EQ(Command("set_strategy " + node + " 1 " + ComboOrderText(Pairs("AKQ7", 0.75))),
            "set_strategy ok!\n");
  ASSERT_EQ(Command("combo_lock_node " + node + " " + ComboOrderText(Pairs("A7"))), "combo_lock_node ok!\n");
  ASSERT_EQ(Command("go 40 steps"), "go ok!\n");
  WaitForSolver();
  double ev[2] = {0, 0};
  for (const std::string& line : Lines(Command("calc_results"))) {
    if (line.rfind("EV OOP: ", 0) == 0) ev[0] = std::stod(line.substr(8));
    if (line.rfind("EV IP: ", 0) == 0) ev[1] = std::stod(line.substr(7));
  }
  // Three printed decimals each.
  EXPECT_NEAR(ev[0] + ev[1], 100.0, 0.0011);
}

TEST(StrategyQueriesTest, LockStatesMoveBetweenWholeNodeAndCombos) {
  BuildFlopGame(/*isomorphism=*/true);
  const std::string node = "r:0:c:c:Qs";
  std::vector<double> none(kComboCount, 0.0);
  EXPECT_EQ(ParseComboLine(Command("show_locked_combos " + node)), none);
  EXPECT_EQ(FlagsLine(node), "flags: ");

  EXPECT_EQ(Command("lock_node " + node), "lock_node ok!\n");
  EXPECT_EQ(FlagsLine(node), "flags: LOCKED");
  EXPECT_EQ(FlagsLine("r:0:c:c:Qc"), "flags: LOCKED");  // the same canonical turn card
  EXPECT_EQ(FlagsLine("r:0:c:c:Qd"), "flags: ");

  // Given on the board of Qc, AdAc is AdAs on the board of Qs; AhAd and QdQc share a card
  // with the board.
  std::vector<double> mask = ByCombo({{"AdAc", 1}, {"AhAd", 1}, {"QdQc", 1}});
  EXPECT_EQ(Command("combo_lock_node r:0:c:c:Qc " + ComboOrderText(mask)), "combo_lock_node ok!\n");
  EXPECT_EQ(FlagsLine(node), "flags: COMBO_LOCKED");
  EXPECT_EQ(ParseComboLine(Command("show_locked_combos " + node)), ByCombo({{"AdAs", 1}}));
  EXPECT_EQ(ParseComboLine(Command("show_locked_combos r:0:c:c:Qc")), ByCombo({{"AdAc", 1}}));

  EXPECT_EQ(Command("lock_node " + node), "lock_node ok!\n");
  EXPECT_EQ(FlagsLine(node), "flags: LOCKED");
  EXPECT_EQ(ParseComboLine(Command("show_locked_combos " + node)), none);
  EXPECT_EQ(Command("unlock_node " + node), "unlock_node ok!\n");
  EXPECT_EQ(FlagsLine(node), "flags: ");

  // A river lock holds for its own river card only.
  EXPECT_EQ(Command("lock_node r:0:c:c:Qs:c:c:Jd"), "lock_node ok!\n");
  EXPECT_EQ(FlagsLine("r:0:c:c:Qs:c:c:Jd"), "flags: LOCKED");
  EXPECT_EQ(FlagsLine("r:0:c:c:Qs:c:c:Jh"), "flags: ");
  // A path without the card of its street names no block: nothing to show, nothing to lock.
  EXPECT_EQ(FlagsLine("r:0:c:c:c"), "flags: ");
  EXPECT_EQ(Command("lock_node r:0:c:c:c"), "ERROR: lock_node incorrect path\n");
}

TEST(StrategyQueriesTest, LockedStrategiesDoNotMoveDuringASolve) {
  BuildFlopGame(/*isomorphism=*/true);
  const std::string turn = "r:0:c:c:Qd";
  std::vector<double> bet = Pairs("AKQ7", 0.3);
  std::vector<double> check = Pairs("AKQ7", 0.7);
  Command("set_strategy " + turn + " 0 " + ComboOrderText(bet));
  Command("set_strategy " + turn + " 1 " + ComboOrderText(check));
  Command("lock_node " + turn);
  // On the river only the queens keep what they were given.
  const std::string river = "r:0:c:c:Qd:c:c:Jd";
  std::vector<double> queens = ByCombo({{"QsQh", 1}, {"QsQc", 1}, {"QhQc", 1}});
  Command("set_strategy " + river + " 0 " + ComboOrderText(queens));
  Command("set_strategy " + river + " 1 " + ComboOrderText(std::vector<double>(kComboCount, 0.0)));
  Command("combo_lock_node " + river + " " + ComboOrderText(queens));
  std::vector<std::vector<double>> turnBefore = ShowStrategy(turn);
  std::vector<std::vector<double>> riverBefore = ShowStrategy(river);

  ASSERT_EQ(Command("go 100 steps"), "go ok!\n");
  WaitForSolver();
  EXPECT_EQ(ShowStrategy(turn), turnBefore);
  std::vector<std::vector<double>> riverAfter = ShowStrategy(river);
  // The locked shares hold up to the reciprocal estimate's error, as every share does: the solve
  // splits the reach by shares taken through it (the last action's as 1 less the others'), and
  // show_strategy reads the averages through it again. Each share is within 6.25 x 2^-24 of its
  // quotient (tests/cli/run_cases.py derives it), so the two readings within 2^-20.
  constexpr double kEstimatedShares = 0x1p-20;
  bool othersMoved = false;
  for (int c = 0; c < kComboCount; ++c) {
    if (queens[c] != 0) {
      EXPECT_NEAR(riverAfter[0][c], 1.0, kEstimatedShares) << c;
      EXPECT_NEAR(riverAfter[1][c], 0.0, kEstimatedShares) << c;
    } else if (riverAfter[0][c] != riverBefore[0][c]) {
      othersMoved = true;
    }
  }
  EXPECT_TRUE(othersMoved);
}

}  // namespace

namespace {

using namespace query_test;

TEST(StrategyQueriesTest, ForgottenNodesAreSolvedAgainBeforeTheyAreRead) {
  BuildFlopGame(/*isomorphism=*/true);
  Command("set_recalc_accuracy 0.01 0.01 0.01");
  ASSERT_EQ(Command("go 20 steps"), "go ok!\n");
  WaitForSolver();
  ASSERT_EQ(Command("forget rivers"), "forget ok!\n");
  const std::string river = "r:0:c:c:Qs:c:c:Jd";
  // Lock commands re-solve nothing: a node without storages is refused.
  EXPECT_EQ(Command("lock_node " + river), "ERROR: lock_node incomplete tree\n");
  std::vector<std::vector<double>> rows = ShowStrategy(river);
  ASSERT_EQ(rows.size(), 2u);
  for (int c = 0; c < kComboCount; ++c) {
    if (rows[0][c] + rows[1][c] != 0) {
      EXPECT_NEAR(rows[0][c] + rows[1][c], 1.0, 1e-4) << c;
    }
  }
  EXPECT_EQ(Command("lock_node " + river), "lock_node ok!\n");
  EXPECT_EQ(ShowStrategy(river), rows);
}

}  // namespace
