#include "solver/traversal.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "shell/command_handlers.h"
#include "shell/compression.h"
#include "shell/output.h"
#include "solver/river_workspace.h"
#include "solver/solver_fixtures.h"
#include "solver/solver_test_support.h"
#include "solver/solver_thread.h"
#include "solver/traversal_support.h"
#include "storage/short_river_storage.h"
#include "support/command_errors.h"

namespace {

using solver_test::Build;
using solver_test::ClassRange;
using solver_test::Evaluate;
using solver_test::Iterate;
using solver_test::RangeOf;
using solver_test::SettingsGuard;
using solver_test::Spot;

// An evaluator independent of the program's: the best of the 21 five-card choices, scored as
// (category, ranks in order of importance). `low` is the lowest rank in play (0 = deuce):
// the lowest straight runs from the ace to low + 3.
int64_t ScoreFive(const std::array<int, 5>& cards, int low) {
  int count[13] = {};
  bool flush = true;
  for (int c : cards) {
    ++count[c % 13];
    if (c / 13 != cards[0] / 13) flush = false;
  }
  int straightHigh = -1;
  for (int top = 12; top >= low + 4 && straightHigh < 0; --top) {
    bool run = true;
    for (int k = 0; k < 5; ++k) run = run && count[top - k] == 1;
    if (run) straightHigh = top;
  }
  if (straightHigh < 0 && count[12] == 1) {
    bool wheel = true;
    for (int k = 0; k < 4; ++k) wheel = wheel && count[low + k] == 1;
    if (wheel) straightHigh = low + 3;
  }
  // Ranks ordered by (count, rank), highest first.
  std::vector<std::pair<int, int>> groups;
  for (int r = 12; r >= 0; --r) {
    if (count[r] > 0) groups.push_back({count[r], r});
  }
  std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) { return a.first > b.first; });
  int category;
  if (straightHigh >= 0 && flush) {
    category = 8;
  } else if (groups[0].first == 4) {
    category = 7;
  } else if (groups[0].first == 3 && groups.size() == 2) {
    category = 6;
  } else if (flush) {
    category = 5;
  } else if (straightHigh >= 0) {
    category = 4;
  } else if (groups[0].first == 3) {
    category = 3;
  } else if (groups[0].first == 2 && groups[1].first == 2) {
    category = 2;
  } else if (groups[0].first == 2) {
    category = 1;
  } else {
    category = 0;
  }
  // Five rank fields after the category, unused ones 0.
  int64_t score = category;
  int fields = 0;
  if (category == 4 || category == 8) {
    score = score * 16 + straightHigh;
    fields = 1;
  } else {
    for (auto [n, r] : groups) {
      score = score * 16 + r;
      ++fields;
    }
  }
  for (; fields < 5; ++fields) score *= 16;
  return score;
}

int64_t ScoreSeven(const std::vector<int>& cards, int low) {
  int64_t best = -1;
  const int n = static_cast<int>(cards.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      std::array<int, 5> five;
      int k = 0;
      for (int i = 0; i < n; ++i) {
        if (i != a && i != b) five[k++] = cards[i];
      }
      best = std::max(best, ScoreFive(five, low));
    }
  return best;
}

// OOP's share of the pot when every hand checks down, by enumeration of the runouts.
double CheckDownEquity(const std::vector<int>& board, const std::vector<double>& oop,
                       const std::vector<double>& ip, int low) {
  std::vector<int> deck;
  for (int c = 0; c < 52; ++c) {
    if (c % 13 >= low && std::find(board.begin(), board.end(), c) == board.end()) deck.push_back(c);
  }
  auto combo = [](int index, int& lo, int& hi) {
    hi = 1;
    while (hi * (hi - 1) / 2 + hi <= index) ++hi;
    lo = index - hi * (hi - 1) / 2;
  };
  double total = 0;
  double won = 0;
  const int missing = 5 - static_cast<int>(board.size());
  for (int i = 0; i < kComboCount; ++i) {
    if (oop[i] <= 0) continue;
    int a, b;
    combo(i, a, b);
    for (int j = 0; j < kComboCount; ++j) {
      if (ip[j] <= 0) continue;
      int c, d;
      combo(j, c, d);
      std::vector<int> dead = {a, b, c, d};
      bool clash = false;
      for (int x : dead) {
        clash = clash || std::find(board.begin(), board.end(), x) != board.end() || x % 13 < low;
      }
      if (clash || a == c || a == d || b == c || b == d) continue;
      std::vector<int> rest;
      for (int x : deck) {
        if (x != a && x != b && x != c && x != d) rest.push_back(x);
      }
      double share = 0;
      int runouts = 0;
      auto score = [&](const std::vector<int>& full) {
        std::vector<int> mine = full, theirs = full;
        mine.push_back(a);
        mine.push_back(b);
        theirs.push_back(c);
        theirs.push_back(d);
        int64_t s0 = ScoreSeven(mine, low), s1 = ScoreSeven(theirs, low);
        share += s0 > s1 ? 1.0 : s0 == s1 ? 0.5 : 0.0;
        ++runouts;
      };
      if (missing == 0) {
        score(board);
      } else if (missing == 1) {
        for (int x : rest) {
          std::vector<int> full = board;
          full.push_back(x);
          score(full);
        }
      } else {
        for (size_t x = 0; x < rest.size(); ++x)
          for (size_t y = x + 1; y < rest.size(); ++y) {
            std::vector<int> full = board;
            full.push_back(rest[x]);
            full.push_back(rest[y]);
            score(full);
          }
      }
      double w = oop[i] * ip[j];
      total += w;
      won += w * share / runouts;
    }
  }
  return won / total;
}

std::vector<int> BoardCards(const std::string& text) {
  std::vector<int> cards;
  for (CardMask m = ParseCardList(text); m != 0; m &= m - 1) cards.push_back(LowestCard(m));
  return cards;
}

std::string Joined(const std::string& board) {
  std::string out;
  for (char c : board) {
    if (c != ' ') out += c;
  }
  return out;
}

// Hand classes ("AA", "KQs") and single combos ("AhKh") together.
std::vector<double> Mixed(const std::vector<std::string>& items) {
  std::vector<double> range(kComboCount, 0.0);
  for (const std::string& item : items) {
    std::vector<double> part = item.size() == 4 ? RangeOf({{item, 1.0}}) : ClassRange({item});
    for (int k = 0; k < kComboCount; ++k) range[k] = std::max(range[k], part[k]);
  }
  return range;
}

TEST(TraversalTest, CheckDownValuesMatchAnEnumeration) {
  SettingsGuard guard;
  omp_set_num_threads(2);
  struct Case {
    const char* board;
    std::vector<std::string> oop;
    std::vector<std::string> ip;
    const char* line;
    int low;
    bool isomorphism;
  } cases[] = {
      {"Ks Qd 7h 4c 2s", {"AK", "QJs", "72o"}, {"KQ", "44", "A5s"}, "0 0", 0, false},
      {"Ks Qd 7h 4c", {"AA"}, {"JJ"}, "0 0 0 0", 0, false},
      {"Ks Qd 7h 4c", {"AK", "T9s", "55"}, {"KQ", "JT", "A4s"}, "0 0 0 0", 0, false},
      {"Ks Qd 7h 8c", {"AA", "T9s"}, {"JJ", "KQo"}, "0 0 0 0", 4, false},
      {"Ks Qd 7h", {"AA", "JTs"}, {"JJ", "KQs"}, "0 0 0 0 0 0", 0, true},
      {"9h 8h 2h", {"AhKh", "QQ"}, {"TT", "JsTs"}, "0 0 0 0 0 0", 0, false},
      {"Ah 6h 7d", {"98s", "AK"}, {"KK", "TT"}, "0 0 0 0 0 0", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    Spot spot{c.board, Mixed(c.oop), Mixed(c.ip), {c.line}, 100};
    tree_test::ResetModel();
    gLowCard = c.low;
    gIsomorphismSettings[1] = c.isomorphism;
    gIsomorphismSettings[2] = c.isomorphism;
    // Build without resetting the low card.
    gPot[2] = 100;
    tree_test::SetBoard(c.board);
    gRange[0] = spot.oop;
    gRange[1] = spot.ip;
    tree_test::SetLines(spot.lines);
    BuildGameTree(true);
    AllocateAllStorages(*gGameTree);
    solver_test::Results r = Evaluate(*gGameTree);
    double expected = 100 * CheckDownEquity(BoardCards(Joined(c.board)), spot.oop, spot.ip, c.low);
    EXPECT_NEAR(r.ev[0], expected, 1e-3);
    EXPECT_NEAR(r.ev[0] + r.ev[1], 100, 1e-3);
    EXPECT_NEAR(r.exploitability, 0, 1e-4);
    gLowCard = 0;
  }
  tree_test::ResetModel();
}

// The root's values of one update walk from the root of a river-rooted tree (the batched route
// updates such a tree in both walks of a pass, so whole passes are not comparable there).
HandArray RootWalkValues(GameTree& tree, int player, PassPhase phase) {
  tree.walk.passMode = kModeUpdate;
  tree.walk.passPhase = phase;
  tree.walk.traverser = player;
  EnsureThreadPool(tree.boardRoot->HandCount());
  TraversalFrame root;
  root.tree = &tree;
  root.node = &tree.nodes[0];
  root.turn = tree.turnIndex;
  root.river = tree.riverIndex;
  const std::vector<float>& w = tree.rangeWeights[1 - player];
  root.reach.Resize(static_cast<int32_t>(w.size()), false);
  std::copy(w.begin(), w.end(), root.reach.data);
  TraverseNode(root);
  HandArray values = std::move(root.values);
  root.FreeArrays();
  return values;
}

// The bits of every value (lazy zeros as +0).
std::vector<uint32_t> Bits(const HandArray& values) {
  std::vector<uint32_t> bits(static_cast<size_t>(values.count), 0);
  for (int32_t h = 0; h < values.count && values.data != nullptr; ++h)
    bits[h] = std::bit_cast<uint32_t>(values.data[h]);
  return bits;
}

double RootWalkEv(GameTree& tree, int player, PassPhase phase = kPhaseCollect) {
  const HandArray values = RootWalkValues(tree, player, phase);
  double ev = 0;
  for (int32_t h = 0; h < values.count && values.data != nullptr; ++h) {
    ev += values.data[h] * tree.normalizedReach[player][h];
  }
  return ev;
}

Spot BettingSpot(const char* board) {
  return {board,
          ClassRange({"AA", "KK", "QQ", "AK", "AQs", "KQs", "JTs", "98s", "76s", "A5s"}),
          ClassRange({"JJ", "TT", "99", "AQ", "KJs", "QJs", "T9s", "87s", "65s", "A4s"}),
          // Amounts are what each player has put in so far.
          {"0 0 0 0 0 0", "0 0 0 0 0 50", "0 0 0 0 0 50 50", "0 0 0 0 0 50 150", "0 0 0 0 0 50 150 150",
           "0 0 0 0 50", "0 0 0 0 50 50", "0 0 0 0 50 120", "0 0 0 0 50 120 120", "0 0 50", "0 0 50 50 50 50",
           "0 0 50 50 50 100", "0 0 50 50 50 100 100", "50", "50 50 50 50 50 50", "50 50 50 150",
           "50 50 50 150 150 150 150", "50 50 100", "50 50 100 100 100 100"},
          100};
}

// The lines above, cut to what follows the given root street.
Spot Rooted(Spot spot, int skip) {
  std::vector<std::string> lines;
  for (const std::string& line : spot.lines) {
    Tokens t = tree_test::Split(line);
    // Drop lines that end before the root street; keep the rest after the first `skip` checks.
    bool checks = static_cast<int>(t.size()) > skip;
    for (int k = 0; k < skip && checks; ++k) checks = t[k] == "0";
    if (!checks) continue;
    std::string rest;
    for (size_t k = skip; k < t.size(); ++k) rest += (rest.empty() ? "" : " ") + t[k];
    if (std::find(lines.begin(), lines.end(), rest) == lines.end()) lines.push_back(rest);
  }
  spot.lines = lines;
  return spot;
}

TEST(TraversalTest, BatchedRouteMatchesThePlainRoute) {
  SettingsGuard guard;
  omp_set_num_threads(1);
  SetThreadCount(1);
  struct Case {
    Spot spot;
    bool rootWalk;
  } cases[] = {
      {Rooted(BettingSpot("Ks Qd 7h 4c 2s"), 4), true},
      {Rooted(BettingSpot("Ks Qd 7h 4c"), 2), false},
      {BettingSpot("Ks Qd 7h"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spot.board);
    auto onePass = [&](int simd, int threads) {
      gSolverSettings.simd_level = 1;
      SetThreadCount(1);
      GameTree& tree = Build(c.spot);
      Iterate(tree, 6);
      gSolverSettings.simd_level = simd;
      SetThreadCount(threads);  // 32 threads or more take the per-root route
      return c.rootWalk ? RootWalkEv(tree, 1) : RunTraversalPass(&tree, 1, kModeUpdate).ev;
    };
    double plain = onePass(1, 1);
    for (int simd : {1, 2, 4, 8}) {
      for (int threads : {1, 32}) {
        EXPECT_NEAR(onePass(simd, threads), plain, 1e-4 * c.spot.pot)
            << "simd " << simd << " threads " << threads;
      }
    }
  }
  tree_test::ResetModel();
}

// The first walk of a river-rooted update pass makes the second walk's updates too (the
// terminal values are the same in both) and accumulates the opponent's averages for both;
// iterating that way must leave the tree exactly as two walks that each evaluate everything
// (before and after the averaging delay, at two compression settings, which leave a
// river-rooted tree float rows, with EV boosts on a terminal and on a decision node and with a
// locked node).
TEST(TraversalTest, RiverPassReplayEqualsTwoFullWalks) {
  SettingsGuard guard;
  omp_set_num_threads(1);
  SetThreadCount(1);
  gSolverSettings.simd_level = 8;
  const Spot spot = Rooted(BettingSpot("Ks Qd 7h 4c 2s"), 4);
  const int32_t setting = gCompressionSetting;
  // EV boosts on the first terminal and the first decision node below the root; the last
  // decision node locked.
  const auto boost = [](GameTree& tree) {
    bool terminal = false, decision = false;
    ActionNode* last = nullptr;
    for (size_t i = 1; i < tree.nodes.size(); ++i) {
      ActionNode& node = tree.nodes[i];
      bool& done = node.kind == kDecisionNode ? decision : terminal;
      if (!done) node.evBoost = node.kind == kDecisionNode ? 0.25f : 0.125f;
      done = true;
      if (node.kind == kDecisionNode) last = &node;
    }
    last->regretStorage->LockRecord(tree.turnIndex, tree.riverIndex)->flags |= StorageLockRecord::kLocked;
  };
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    gCompressionSetting = level;
    GameTree& replayed = Build(spot);
    boost(replayed);
    Iterate(replayed, 70);
    const solver_test::Results expected = Evaluate(replayed);
    // The first walk of a pass leaves the root's values of its second walk: the pass's result.
    std::vector<uint32_t> passValues[2];
    for (int player : {1, 0}) {
      GetRiverWorkspace().replay = RiverReplay::kRecord;
      passValues[player] = Bits(RootWalkValues(replayed, player, kPhaseQueue));
      EXPECT_EQ(GetRiverWorkspace().replay, RiverReplay::kRecorded);
      GetRiverWorkspace().replay = RiverReplay::kOff;
    }
    GameTree& walked = Build(spot);
    boost(walked);
    for (int i = 0; i < 70; ++i) {
      const int32_t t = walked.iteration;
      gCompletedIterations = t;
      SetAverageThisIteration(walked);
      for (int player : {1, 0}) {
        RootWalkEv(walked, player, kPhaseQueue);
        RootWalkEv(walked, player, kPhaseCollect);
      }
      walked.iteration = t + 1;
      gCompletedIterations = t + 1;
    }
    const solver_test::Results r = Evaluate(walked);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(r.ev[p], expected.ev[p]);
      EXPECT_EQ(r.mes[p], expected.mes[p]);
    }
    for (int player : {1, 0}) {
      RootWalkEv(walked, player, kPhaseQueue);
      EXPECT_EQ(Bits(RootWalkValues(walked, player, kPhaseCollect)), passValues[player])
          << "player " << player;
    }
  }
  gCompressionSetting = setting;
  tree_test::ResetModel();
}

// Tasks add into their chance point's sums in queue order, so a team of any size and either
// schedule gives the one-thread figures to the last bit, iterations included.
TEST(TraversalTest, ThreadCountsAndSchedulesAgree) {
  SettingsGuard guard;
  Spot spot = BettingSpot("Ks Qd 7h");
  omp_set_num_threads(1);
  GameTree& tree = Build(spot);
  Iterate(tree, 10);
  solver_test::Results one = Evaluate(tree);
  Iterate(tree, 3);
  solver_test::Results oneLater = Evaluate(tree);
  int numa = gSolverSettings.numa_mode;
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    gSolverSettings.numa_mode = mode;
    omp_set_num_threads(1);
    Build(spot);
    Iterate(*gGameTree, 10);
    omp_set_num_threads(4);
    for (int round = 0; round < 3; ++round) {
      solver_test::Results many = Evaluate(*gGameTree);
      for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(many.ev[p], one.ev[p]) << "round " << round;
        ASSERT_EQ(many.mes[p], one.mes[p]) << "round " << round;
      }
    }
    Iterate(*gGameTree, 3);
    solver_test::Results later = Evaluate(*gGameTree);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(later.ev[p], oneLater.ev[p]);
      EXPECT_EQ(later.mes[p], oneLater.mes[p]);
    }
  }
  gSolverSettings.numa_mode = numa;
  tree_test::ResetModel();
}

TEST(TraversalTest, IsomorphismOnAndOffAgree) {
  SettingsGuard guard;
  omp_set_num_threads(4);
  Spot spot = BettingSpot("Ks Qd 7h");
  solver_test::Results fresh[2], solved[2];
  for (int iso : {0, 1}) {
    tree_test::ResetModel();
    gIsomorphismSettings[1] = iso;
    spot.lines = BettingSpot("Ks Qd 7h").lines;
    gPot[2] = spot.pot;
    tree_test::SetBoard(spot.board);
    gRange[0] = spot.oop;
    gRange[1] = spot.ip;
    tree_test::SetLines(spot.lines);
    BuildGameTree(true);
    AllocateAllStorages(*gGameTree);
    EXPECT_EQ(gGameTree->HasFlag(kIsomorphismOnFlag), iso == 1);
    fresh[iso] = Evaluate(*gGameTree);
    Iterate(*gGameTree, 60);
    solved[iso] = Evaluate(*gGameTree);
  }
  for (int p = 0; p < 2; ++p) {
    EXPECT_NEAR(fresh[1].ev[p], fresh[0].ev[p], 1e-4 * spot.pot);
    EXPECT_NEAR(fresh[1].mes[p], fresh[0].mes[p], 1e-4 * spot.pot);
    EXPECT_NEAR(solved[1].ev[p], solved[0].ev[p], 2 * (solved[0].exploitability + solved[1].exploitability));
  }
  tree_test::ResetModel();
}

TEST(TraversalTest, ExploitabilityFallsAndEvsAddUpToThePot) {
  SettingsGuard guard;
  omp_set_num_threads(4);
  Spot spot = Rooted(BettingSpot("Ks Qd 7h 4c"), 2);
  GameTree& tree = Build(spot);
  double last = Evaluate(tree).exploitability;
  for (int round = 0; round < 3; ++round) {
    Iterate(tree, 50);
    solver_test::Results r = Evaluate(tree);
    EXPECT_NEAR(r.ev[0] + r.ev[1], spot.pot, 1e-3);
    EXPECT_GE(r.mes[0] + 1e-4, r.ev[0]);
    EXPECT_GE(r.mes[1] + 1e-4, r.ev[1]);
    EXPECT_GE(r.exploitability, -1e-4);
    EXPECT_LT(r.exploitability, last);
    last = r.exploitability;
  }
  EXPECT_LT(last, 0.02 * spot.pot);
  tree_test::ResetModel();
}

// Every compression level keeps the river rows of a flop tree in another form (16-bit rows,
// fast or compressed streams opened and closed in turn groups around each turn task); all of
// them must solve to the same game.
TEST(TraversalTest, EveryCompressionLevelSolvesToTheSameValues) {
  SettingsGuard guard;
  omp_set_num_threads(4);
  Spot spot = BettingSpot("Ks Qd 7h");
  int32_t setting = gCompressionSetting;
  solver_test::Results results[6];
  for (int level = 0; level <= 5; ++level) {
    SCOPED_TRACE(level);
    gCompressionSetting = level;
    GameTree& tree = Build(spot);
    EXPECT_EQ(gActualCompression, level);
    Iterate(tree, 60);
    results[level] = Evaluate(tree);
    EXPECT_NEAR(results[level].ev[0] + results[level].ev[1], spot.pot, 1e-3);
    EXPECT_LT(results[level].exploitability, 0.05 * spot.pot);
  }
  for (int level = 1; level <= 5; ++level) {
    double allowed = 2 * (results[0].exploitability + results[level].exploitability);
    EXPECT_NEAR(results[level].ev[0], results[0].ev[0], allowed) << "level " << level;
  }
  gCompressionSetting = setting;
  tree_test::ResetModel();
}

// Turn tasks walk small river subtrees per river card across all their roots, with each
// root's compressed rows decoded once for the turn, and larger ones root by root (32 threads
// or more take that route too). Both routes must solve a compressed tree to the same game,
// also once the river averages are kept.
TEST(TraversalTest, CompressedRiverRowsSolveAlikeOnBothTurnRoutes) {
  SettingsGuard guard;
  omp_set_num_threads(1);
  gSolverSettings.averaging_delay = 4;
  int32_t setting = gCompressionSetting;
  Spot spot = BettingSpot("Ks Qd 7h");
  for (int level : {1, 2, 3, 4}) {
    SCOPED_TRACE(level);
    gCompressionSetting = level;
    solver_test::Results results[2];
    for (int route = 0; route < 2; ++route) {
      SetThreadCount(route == 0 ? 1 : 32);
      GameTree& tree = Build(spot);
      Iterate(tree, 20);
      results[route] = Evaluate(tree);
    }
    for (int p = 0; p < 2; ++p) {
      EXPECT_NEAR(results[0].ev[p], results[1].ev[p], 1e-4 * spot.pot) << p;
      EXPECT_NEAR(results[0].mes[p], results[1].mes[p], 1e-4 * spot.pot) << p;
    }
  }
  gCompressionSetting = setting;
  tree_test::ResetModel();
}

TEST(TraversalTest, AveragingWeightAndDefaults) {
  SettingsGuard guard;
  gSolverSettings.averaging_delay = 60;
  gAveragingExponent = 1.5;
  gAveragingCap = 262143.0;
  EXPECT_EQ(ComputeAveragingWeight(60), 0.0);
  EXPECT_EQ(ComputeAveragingWeight(61), 1.0);
  EXPECT_DOUBLE_EQ(ComputeAveragingWeight(64), 8.0);
  EXPECT_EQ(ComputeAveragingWeight(1000000), 262143.0);
  // The table worked out when compiling gives the defaults of the formula run here.
  for (size_t n = 1; n <= 10; ++n) {
    volatile size_t runtimeCount = n;
    float expected[10] = {}, tabled[10] = {};
    ComputeCurrentStrategyDefaults(runtimeCount, expected);
    CurrentStrategyDefaults(n, tabled);
    for (size_t a = 0; a < n; ++a)
      EXPECT_EQ(std::bit_cast<uint32_t>(tabled[a]), std::bit_cast<uint32_t>(expected[a])) << n;
  }
  float one[1];
  CurrentStrategyDefaults(1, one);
  EXPECT_EQ(one[0], 1.0f);
}

// A line whose answers lie at the depth bound, on a river and a turn root. The walks recurse
// once per action on the solver thread (go), the command thread (results, a node-EV query,
// the re-solve of a forgotten subgame) and the team's threads (subgame tasks, split solving):
// none may run out of stack, also in the sanitizer build, whose frames are larger.
TEST(TraversalTest, EveryWalkRunsOnALineAtTheDepthBound) {
  SettingsGuard settings;
  struct Root {
    const char* board;
    std::vector<std::string> checks;  // from the root to the river
    std::string path;                 // of the position the checks reach
  } roots[] = {{"Ks 9s 6d 8c 7h", {}, "r:0"}, {"Ks 9s 6d 8c", {"0", "0"}, "r:0:c:c:2c"}};
  auto run = [](void (*handler)(const Tokens&), const std::string& line) {
    EXPECT_EQ(ErrorOf(handler, tree_test::Split(line)), "") << line.substr(0, 40);
    return TakeOutput();
  };
  for (const Root& root : roots) {
    SCOPED_TRACE(root.board);
    std::string line;
    for (const std::string& check : root.checks) line += check + " ";
    std::string deepest = root.path;
    for (int a = 1; a < kMaxLineDepth - static_cast<int>(root.checks.size()); ++a) {
      line += std::to_string(a) + " ";
      deepest += ":b" + std::to_string(a);
    }
    Build(
        {root.board, RangeOf({{"AhAd", 1}, {"QhJh", 1}}), RangeOf({{"AsQs", 1}, {"5c4c", 1}}), {line}, 100});
    SetThreadCount(2);
    omp_set_num_threads(2);
    run(CmdLockNode, "lock_node " + deepest);
    run(CmdGo, "go 3 steps");
    WaitForSolver();
    EXPECT_EQ(run(CmdCalcResults, "calc_results").find("nan"), std::string::npos);
    run(CmdCalcEv, "calc_ev OOP " + deepest);
    if (root.checks.empty()) continue;
    run(CmdForget, "forget rivers");
    run(CmdCalcEv, "calc_ev IP " + deepest);
    run(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
    run(CmdSolveAllSplits, "solve_all_splits rivers");
    EXPECT_EQ(run(CmdCalcResults, "calc_results").find("nan"), std::string::npos);
  }
  FreeTree();
}

// Whether an array of the calling thread's workspaces holds a pool block.
bool WorkspacesHoldPoolBlocks() {
  auto pooled = [](const std::vector<HandArray>& arrays) {
    return std::any_of(arrays.begin(), arrays.end(), [](const HandArray& a) { return a.pooled; });
  };
  const RiverWorkspace& river = GetRiverWorkspace();
  const TurnWorkspace& turn = GetTurnWorkspace();
  return pooled(river.reachArrays) || pooled(river.results) || pooled(turn.entryReach) ||
         pooled(turn.entryValues) || pooled(turn.cardReach) || pooled(turn.cardValues);
}

class WorkspaceFailureTest : public split_test::SolverTest {};

// An iteration that runs out of memory at its n-th buffer allocation leaves no pool block in
// the thread's workspaces: the blocks are of this tree's pools, and the first walk of a tree
// with wider ranges would take them into its own pool of larger blocks.
TEST_F(WorkspaceFailureTest, AFailedIterationLeavesNoPoolBlockInTheWorkspaces) {
  // One thread: the tasks run on this one, with its workspaces.
  GameTree& tree = split_test::BuildTree("Qs Td 6c", split_test::FixtureLines(), /*averageMode=*/0,
                                         /*threads=*/1);
  Iterate(tree, 2);
  int failures = 0;
  for (int64_t n = 0; n < 60; ++n) {
    SCOPED_TRACE(n);
    FailAllocationAfterForTests(n);
    try {
      Iterate(tree, 1);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    ASSERT_LT(FailAllocationAfterForTests(-1), 0);
    ASSERT_FALSE(WorkspacesHoldPoolBlocks());
  }
  EXPECT_EQ(failures, 60);
  gLowCard = 2;
  gRange[0] = ClassRange({"AA", "KK", "QQ", "AK", "KQ", "98", "76", "54", "32"});
  GameTree& wider = split_test::BuildTree("Qs Td 6c", split_test::FixtureLines(), /*averageMode=*/0,
                                          /*threads=*/1);
  Iterate(wider, 1);
  EXPECT_GE(Evaluate(wider).exploitability, -1e-6);
}

}  // namespace
