#include "analysis/node_ev.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/equity.h"
#include "analysis/node_locks.h"
#include "analysis/query_paths.h"
#include "model/game_tree.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "solver/engine_services.h"
#include "solver/forget_streets.h"
#include "solver/solver_test_support.h"
#include "solver/solver_thread.h"

namespace {

using solver_test::Build;
using solver_test::ClassRange;
using solver_test::Evaluate;
using solver_test::Iterate;
using solver_test::RangeOf;
using solver_test::Spot;

struct NodeEv {
  std::vector<double> ev;
  std::vector<double> weight;
};

NodeEv Query(int player, const std::string& path) {
  NodePosition position = ResolveQueryPath(path);
  NodeEv out{std::vector<double>(kComboCount, 0.0), std::vector<double>(kComboCount, 0.0)};
  ComputeNodeEv(player, position.ActionIndex(), position.turn, position.river, out.ev, out.weight);
  return out;
}

int Combo(const char* text) { return ComboIndexOfMask(ParseCardList(text)); }

// The board of a position as a flop mask and the cards after it.
struct Board {
  CardMask flop;
  Card turn;
  Card river;
};

// On a check-down tree every hand's EV is its showdown share of the pot: half the pot times
// the raw equity against the other range at that board, with the same weights. The
// equities come from CalcEquity, which its own tests hold against an enumeration.
void ExpectCheckDownEvs(const std::string& path, const Board& board, double pot) {
  GameTree& tree = *gGameTree;
  for (int player = 0; player < 2; ++player) {
    NodeEv node = Query(player, path);
    std::vector<double> equity, weight;
    CalcEquity(board.flop, board.turn, board.river, tree.ranges[player], tree.ranges[1 - player], equity,
               weight);
    int compared = 0;
    for (int c = 0; c < kComboCount; ++c) {
      if (std::isnan(equity[c])) {
        EXPECT_TRUE(std::isnan(node.ev[c])) << path << " " << c;
        continue;
      }
      EXPECT_NEAR(node.ev[c], 0.5 * pot * equity[c], 2e-3) << path << " player " << player << " combo " << c;
      EXPECT_NEAR(node.weight[c], weight[c], 1e-4 * std::max(1.0, weight[c])) << path << " combo " << c;
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }
}

// A flop where both players only check, to the river.
Spot CheckDownSpot() {
  Spot spot;
  spot.board = "Qs Jh 2h";
  spot.oop = ClassRange({"AA", "KQs", "T9s", "76s", "JTo"});
  spot.ip = ClassRange({"KK", "QJs", "AJo", "55", "98s"});
  spot.lines = {"0 0 0 0 0 0"};
  spot.pot = 60;
  return spot;
}

TEST(NodeEvTest, CheckDownEvsArePotTimesEquityOnEveryStreet) {
  Spot spot = CheckDownSpot();
  for (int isomorphism : {1, 0}) {
    SCOPED_TRACE(isomorphism);
    tree_test::ResetModel();
    gIsomorphismSettings[1] = static_cast<uint8_t>(isomorphism);
    ASSERT_EQ(solver_test::BuildWithCurrentSettings(spot).HasFlag(kIsomorphismOnFlag), isomorphism == 1);
    CardMask flop = ParseCardList("Qs Jh 2h");
    Card ks = LowestCard(ParseCardList("Ks"));
    Card d3 = LowestCard(ParseCardList("3d"));
    ExpectCheckDownEvs("r", {flop, -1, -1}, spot.pot);
    ExpectCheckDownEvs("r:0:c:c", {flop, -1, -1}, spot.pot);  // the turn split: the flop's values
    ExpectCheckDownEvs("r:0:c:c:Ks:c", {flop, ks, -1}, spot.pot);
    ExpectCheckDownEvs("r:0:c:c:Ks:c:c:3d", {flop, ks, d3}, spot.pot);
    ExpectCheckDownEvs("r:0:c:c:Ks:c:c:3d:c:c", {flop, ks, d3}, spot.pot);
  }
  tree_test::ResetModel();
}

// Below forgotten turns the queries re-solve the turn subgame; on a check-down tree the EVs
// must still be pot times equity. A turn node and the river split position once read the
// river split values that the re-solve writes in the units of its own reach (sum 200).
TEST(NodeEvTest, CheckDownEvsBelowForgottenTurnsArePotTimesEquity) {
  Spot spot = CheckDownSpot();
  GameTree& tree = Build(spot);
  Iterate(tree, 3);
  ASSERT_TRUE(ForgetStreets(tree, 2));
  CardMask flop = ParseCardList("Qs Jh 2h");
  Card ks = LowestCard(ParseCardList("Ks"));
  Card d3 = LowestCard(ParseCardList("3d"));
  ExpectCheckDownEvs("r:0:c:c:Ks", {flop, ks, -1}, spot.pot);
  ExpectCheckDownEvs("r:0:c:c:Ks:c", {flop, ks, -1}, spot.pot);
  ExpectCheckDownEvs("r:0:c:c:Ks:c:c", {flop, ks, -1}, spot.pot);
  ExpectCheckDownEvs("r:0:c:c:Ks:c:c:3d", {flop, ks, d3}, spot.pot);
  tree_test::ResetModel();
}

// A fold end before the river: the bettor wins the pot whatever it holds, the folder loses
// its half. The query walks the node twice on one frame, the second time over a value
// array the first walk left as lazy zeros.
TEST(NodeEvTest, FoldEndsBeforeTheRiverPayThePotToEveryHand) {
  Spot spot;
  spot.board = "Qs Jh 2h";
  spot.oop = ClassRange({"AA", "KQs", "T9s"});
  spot.ip = ClassRange({"KK", "QJs", "55"});
  spot.lines = {"0 0 0 0 0 0", "50 50 50 50 50 50", "0 0 50 50 50 50"};
  spot.pot = 60;
  Build(spot);
  for (const char* path : {"r:0:b50:f", "r:0:c:c:Ks:b50:f"}) {
    for (int player = 0; player < 2; ++player) {
      NodeEv node = Query(player, path);
      int finite = 0;
      for (int c = 0; c < kComboCount; ++c) {
        if (std::isnan(node.ev[c])) continue;
        EXPECT_NEAR(node.ev[c], player == 0 ? 30 : -30, 1e-3)
            << path << " player " << player << " combo " << c;
        ++finite;
      }
      EXPECT_GT(finite, 0) << path;
    }
  }
  tree_test::ResetModel();
}

// OOP holds the nuts (KhKc) and air (5d3c), IP a bluff-catcher; pot-sized bet. At the
// equilibrium OOP bets the nuts and half its air, IP calls half the time: the nuts win
// 0.5 x 200 + 0.5 x 100 = 150 of which half the pot, 50, is the baseline, the air 0, and the
// bluff-catcher is indifferent facing the bet (0).
TEST(NodeEvTest, SolvedToyGameMatchesItsEquilibrium) {
  Spot spot;
  spot.board = "Ks Qd 7h 4c 2s";
  spot.oop = RangeOf({{"KhKc", 1}, {"5d3c", 1}});
  spot.ip = RangeOf({{"JhJd", 1}});
  spot.lines = {"0 0", "100"};
  GameTree& tree = Build(spot);
  Iterate(tree, 3000);
  NodeEv root = Query(0, "r:0");
  EXPECT_NEAR(root.ev[Combo("KhKc")] + 50, 150, 0.5);
  EXPECT_NEAR(root.ev[Combo("5d3c")] + 50, 0, 0.5);
  EXPECT_DOUBLE_EQ(root.weight[Combo("KhKc")], 1.0);
  NodeEv facing = Query(1, "r:0:b100");
  EXPECT_NEAR(facing.ev[Combo("JhJd")] + 50, 0, 0.5);
  EXPECT_NEAR(facing.weight[Combo("JhJd")], 1.5, 0.01);  // IP's reach x (1 + 1/2) of OOP's
  // Outside the range and on the board: NaN in both.
  EXPECT_TRUE(std::isnan(root.ev[Combo("AhAd")]) && std::isnan(root.weight[Combo("AhAd")]));
  EXPECT_TRUE(std::isnan(root.ev[Combo("KsKd")]) && std::isnan(root.weight[Combo("KsKd")]));
  // Root paths all name the root decision.
  NodeEv plain = Query(0, "r");
  NodeEv colon = Query(0, "r:");
  EXPECT_EQ(plain.ev[Combo("KhKc")], root.ev[Combo("KhKc")]);
  EXPECT_EQ(colon.ev[Combo("KhKc")], root.ev[Combo("KhKc")]);
  tree_test::ResetModel();
}

// The per-combo EVs at the root, weighted by their weights, give the player's EV of the
// whole profile: the figure calc_results reports.
TEST(NodeEvTest, WeightedRootEvsGiveTheResultsOfASolvedFlop) {
  Spot spot;
  spot.board = "9c 8c 3d";
  spot.oop = ClassRange({"AA", "99", "T9s", "76s", "KQo", "A5s"});
  spot.ip = ClassRange({"KK", "88", "JTs", "AQo", "65s"});
  spot.lines = {"0 0 0 0 0 0", "0 50 50 50 50 50 50", "50 50 50 50 50 50"};
  GameTree& tree = Build(spot);
  Iterate(tree, 30);
  solver_test::Results results = Evaluate(tree);
  for (int player = 0; player < 2; ++player) {
    NodeEv root = Query(player, "r");
    double sum = 0, total = 0;
    for (int c = 0; c < kComboCount; ++c) {
      if (std::isnan(root.ev[c])) continue;
      sum += (root.ev[c] + 0.5 * spot.pot) * root.weight[c];
      total += root.weight[c];
    }
    EXPECT_NEAR(sum / total, results.ev[player], 1e-3 + 1e-3 * results.exploitability) << player;
  }
  tree_test::ResetModel();
}

// A strategy set by hand changes what the query reads above the river chance points: the
// split values cached by an earlier query under the same iteration count must not be used.
TEST(NodeEvTest, SetStrategyAfterAQueryIsSeenAboveTheChancePoints) {
  Spot spot;
  spot.board = "9c 8c 3d 2h";
  spot.oop = ClassRange({"AA", "99", "T9s", "76s", "KQo"});
  spot.ip = ClassRange({"KK", "88", "JTs", "AQo", "65s"});
  spot.lines = {"0 0 0 0", "50 50 50 50", "0 50 50 50 50"};
  // OOP bets its pairs a quarter of the time and everything else three quarters.
  auto setRoot = [] {
    NodePosition root = ResolveQueryPath("r:0");
    std::vector<double> bet(kComboCount), check(kComboCount);
    for (Card hi = 1; hi < 52; ++hi) {
      for (Card lo = 0; lo < hi; ++lo) {
        int c = ComboIndexOf(lo, hi);
        bet[c] = RankOf(lo) == RankOf(hi) ? 0.25 : 0.75;
        check[c] = 1 - bet[c];
      }
    }
    SetNodeStrategy(root.ActionIndex(), 0, root.turn, root.river, bet);
    SetNodeStrategy(root.ActionIndex(), 1, root.turn, root.river, check);
  };
  Build(spot);
  setRoot();
  std::vector<NodeEv> fresh = {Query(0, "r:0"), Query(1, "r:0:c:c")};
  Build(spot);
  Query(0, "r:0");  // fills the results cache with the default strategy
  setRoot();
  std::vector<NodeEv> later = {Query(0, "r:0"), Query(1, "r:0:c:c")};
  for (size_t k = 0; k < fresh.size(); ++k) {
    for (int c = 0; c < kComboCount; ++c) {
      if (std::isnan(fresh[k].ev[c])) continue;
      EXPECT_NEAR(later[k].ev[c], fresh[k].ev[c], 1e-4) << k << " combo " << c;
      EXPECT_NEAR(later[k].weight[c], fresh[k].weight[c], 1e-4 * fresh[k].weight[c]) << k << " combo " << c;
    }
  }
  tree_test::ResetModel();
}

// Suits absent from the board are dealt once, as the card of the lowest of them, which
// stands for the others. A strategy set apart for two such suits before the card must reach
// a position on the other suit's card with each real combo's own share, as it does without
// isomorphism: on the flop hearts and clubs (Th turn), on the turn clubs and diamonds (2d
// river).
TEST(NodeEvTest, ReachAtAnInterchangeableCardKeepsTheRealCombos) {
  struct Case {
    int rootStreet;
    Spot spot;
    int setSuits[2];  // the suits that bet a fifth and seven tenths of their combos
    std::vector<std::pair<int, std::string>> queries;
  };
  const std::vector<Case> cases = {
      {1,
       {"Ks Kd 7s",
        ClassRange({"AA", "76s", "QJs"}),
        ClassRange({"QQ", "98s", "A7s"}),
        {"0 0 0 0", "0 0 0 50", "50 50"},
        100},
       {0, 2},
       {{0, "r:0:c:c:Th"}, {1, "r:0:c:c:Th:c"}, {0, "r:0:c:c:Th:c:b50"}}},
      {2,
       {"Ks Qs 7h 4h",
        ClassRange({"AA", "JTs", "65s"}),
        ClassRange({"KK", "QQ", "98s"}),
        {"0 0 0 0", "0 0 0 40", "30 30"},
        100},
       {0, 1},
       {{0, "r:0:c:c:2d"}, {1, "r:0:c:c:2d:c"}, {0, "r:0:c:c:2d:c:b40"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.spot.board);
    std::vector<std::vector<NodeEv>> runs;
    for (int isomorphism : {0, 1}) {
      tree_test::ResetModel();
      gIsomorphismSettings[test.rootStreet] = static_cast<uint8_t>(isomorphism);
      ASSERT_EQ(solver_test::BuildWithCurrentSettings(test.spot).HasFlag(kIsomorphismOnFlag),
                isomorphism == 1);
      NodePosition root = ResolveQueryPath("r:0");
      std::vector<double> bet(kComboCount), check(kComboCount);
      for (Card hi = 1; hi < 52; ++hi) {
        for (Card lo = 0; lo < hi; ++lo) {
          int c = ComboIndexOf(lo, hi);
          auto holds = [&](int suit) { return SuitOf(lo) == suit || SuitOf(hi) == suit; };
          bet[c] = holds(test.setSuits[0]) ? 0.2 : holds(test.setSuits[1]) ? 0.7 : 0.5;
          check[c] = 1 - bet[c];
        }
      }
      SetNodeStrategy(root.ActionIndex(), 0, root.turn, root.river, bet);
      SetNodeStrategy(root.ActionIndex(), 1, root.turn, root.river, check);
      runs.emplace_back();
      for (const auto& [player, path] : test.queries) runs.back().push_back(Query(player, path));
    }
    for (size_t k = 0; k < test.queries.size(); ++k) {
      int compared = 0;
      for (int c = 0; c < kComboCount; ++c) {
        if (std::isnan(runs[0][k].ev[c])) continue;
        EXPECT_NEAR(runs[1][k].ev[c], runs[0][k].ev[c], 1e-4) << test.queries[k].second << " combo " << c;
        EXPECT_NEAR(runs[1][k].weight[c], runs[0][k].weight[c], 1e-5 * runs[0][k].weight[c])
            << test.queries[k].second << " combo " << c;
        ++compared;
      }
      EXPECT_GT(compared, 0);
    }
  }
  tree_test::ResetModel();
}

// The sums of a chance point's tasks do not depend on which task finishes first: a query
// asked again, or on a team of another size, prints the same digits. The flop all-in call
// ends in a showdown whose turn cards run as tasks even for a flop query; calc_results
// rewrites the split values that the query at the turn split reads.
TEST(NodeEvTest, RepeatedQueriesPrintTheSameDigitsOnAnyTeamSize) {
  solver_test::SettingsGuard settings;
  Spot spot;
  spot.board = "9c 8c 3d";
  spot.oop = ClassRange({"AA", "99", "T9s", "76s", "KQo", "A5s", "JTs"});
  spot.ip = ClassRange({"KK", "88", "JTs", "AQo", "65s", "QJs"});
  spot.lines = {"0 0 0 0 0 0", "0 0 50 50 50 50", "50 50 50 50 50 50", "200 200"};
  omp_set_num_threads(1);
  Build(spot);
  Iterate(*gGameTree, 5);
  const std::vector<std::string> commands = {"calc_results", "calc_ev OOP r:0", "calc_ev IP r:0:b200",
                                             "calc_ev OOP r:0:c:c", "calc_ev IP r:0:c:c:Kh"};
  auto printed = [&] {
    std::vector<std::string> out;
    for (const std::string& line : commands) {
      Tokens tokens = tree_test::Split(line);
      if (tokens[0] == "calc_results") {
        CmdCalcResults(tokens);
      } else {
        CmdCalcEv(tokens);
      }
      out.push_back(TakeOutput());
    }
    return out;
  };
  const std::vector<std::string> one = printed();
  omp_set_num_threads(4);
  for (int round = 0; round < 15; ++round) {
    std::vector<std::string> many = printed();
    for (size_t i = 0; i < commands.size(); ++i)
      ASSERT_EQ(many[i], one[i]) << commands[i] << ", round " << round;
  }
  tree_test::ResetModel();
}

// Queries take the solver lock between passes of a running solve and see one profile.
TEST(NodeEvTest, QueriesRunWhileTheSolverRuns) {
  solver_test::SettingsGuard settings;  // the first go sets the averaging delay
  Spot spot;
  spot.board = "9c 8c 3d 2h";
  spot.oop = ClassRange({"AA", "99", "T9s", "76s", "KQo"});
  spot.ip = ClassRange({"KK", "88", "JTs", "AQo", "65s"});
  spot.lines = {"0 0 0 0", "50 50 50 50", "0 50 50 50 50"};
  Build(spot);
  ASSERT_TRUE(StartSolver(/*limit=*/100000, /*stepsMode=*/true));
  int answered = 0;
  for (int i = 0; i < 5 || (i < 50 && IsSolverRunning() && answered < 5); ++i) {
    for (const char* path : {"r:0", "r:0:c:b50", "r:0:b50:c:Ah"}) {
      NodeEv node = Query(1, path);
      double total = 0;
      for (int c = 0; c < kComboCount; ++c) {
        if (std::isnan(node.ev[c])) continue;
        ASSERT_TRUE(std::isfinite(node.ev[c]));
        ASSERT_GE(node.weight[c], 0.0);
        total += node.weight[c];
      }
      EXPECT_GT(total, 0.0) << path;
    }
    ++answered;
  }
  RequestSolverStop();
  WaitForSolver();
  EXPECT_GE(answered, 5);
  tree_test::ResetModel();
}

}  // namespace
