// Combo-locked hands keep the strategy they were locked with at every compression level: while
// solving, in queries and through a saved file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_test_support.h"
#include "savedtree/saved_tree_fixtures.h"

namespace {

using namespace query_test;

// Every combo of the given classes ("AA", "AKs", "AKo", "KQ").
std::vector<double> Classes(const std::vector<std::string>& names) {
  std::vector<double> values(kComboCount, 0.0);
  for (const std::string& name : names) {
    const std::string ranks = "23456789TJQKA";
    const int hi = static_cast<int>(ranks.find(name[0]));
    const int lo = static_cast<int>(ranks.find(name[1]));
    for (int s = 0; s < 4; ++s) {
      for (int t = 0; t < 4; ++t) {
        const Card a = s * 13 + hi;
        const Card b = t * 13 + lo;
        if (a == b || (hi == lo && s > t)) continue;
        if (name.size() == 3 && (name[2] == 's') != (s == t)) continue;  // suited or offsuit only
        values[ComboIndexOfMask(CardBit(a) | CardBit(b))] = 1.0;
      }
    }
  }
  return values;
}

TEST(ComboLockLevelsTest, LockedHandsKeepTheirStrategyAtEveryLevel) {
  ResetGame();  // the combo tables
  const int32_t threads = gSolverSettings.thread_count;
  const std::vector<double> oop = Classes({"AA", "77", "55", "KQ", "JTs", "65s", "43s"});
  const std::vector<double> ip = Classes({"KK", "JJ", "55", "AQs", "QJ", "86s"});
  const std::string node = "r:0:c:c:5d:c:c:2c";
  const CardMask board = ParseCardList("KsQs7h5d2c");
  // Shares with three and more digits, small ones among them: a halving of the block would
  // round them away.
  std::vector<double> bet(kComboCount, 0.0);
  std::vector<double> check(kComboCount, 0.0);
  std::vector<double> lock(kComboCount, 0.0);
  bool every = false;
  for (int c = 0; c < kComboCount; ++c) {
    if (oop[c] == 0 || (gPositionCardMask[gComboIndexToPosition[c]] & board) != 0) continue;
    bet[c] = (c * 7919 % 997) / 997.0;
    check[c] = 1.0 - bet[c];
    lock[c] = (every = !every) ? 1.0 : 0.0;
  }
  for (const char* level : {"none", "low", "medium", "high", "max", "fast", "auto"}) {
    SCOPED_TRACE(level);
    ResetGame();
    Command("set_threads 2");
    Command(std::string("set_compression ") + level);
    Command("set_board Ks Qs 7h");
    Command("set_pot 0 0 100");
    Command("set_range OOP " + ComboOrderText(oop));
    Command("set_range IP " + ComboOrderText(ip));
    // The lines of the river node under test; the flop and turn bets only make the tree
    // bigger.
    for (const char* line : {"0 0 0 0 0 0", "0 0 0 0 50 50", "0 0 0 0 0 50"}) {
      Command(std::string("add_line ") + line);
    }
    ASSERT_EQ(Command("build_tree"), "build_tree ok!\n");
    ASSERT_EQ(Command("set_strategy " + node + " 0 " + ComboOrderText(bet)), "set_strategy ok!\n");
    ASSERT_EQ(Command("set_strategy " + node + " 1 " + ComboOrderText(check)), "set_strategy ok!\n");
    ASSERT_EQ(Command("combo_lock_node " + node + " " + ComboOrderText(lock)), "combo_lock_node ok!\n");
    const std::vector<std::vector<double>> locked = ShowStrategy(node);
    ASSERT_EQ(locked.size(), 2u);

    ASSERT_EQ(Command("go 100 steps"), "go ok!\n");
    WaitForSolver();
    const std::vector<std::vector<double>> solved = ShowStrategy(node);
    // The test writer keeps split reach in 16 bits, too narrow for the sums of a solve; the
    // file leaves it out, which the strategies read here do not need.
    for (ActionNode& n : gGameTree->nodes) {
      for (SplitRecord& record : n.splitRecords) record.reach0Missing = record.reach1Missing = 1;
    }
    const std::vector<uint8_t> bytes =
        saved_tree_test::WriteSavedTree(saved_tree_test::SaveOptions{10, /*fileMode=*/1});
    ASSERT_EQ(saved_tree_test::LoadBytes(bytes), "");
    const std::vector<std::vector<double>> loaded = ShowStrategy(node);
    ASSERT_EQ(solved.size(), 2u);
    ASSERT_EQ(loaded.size(), 2u);
    for (int c = 0; c < kComboCount; ++c) {
      if (lock[c] == 0) continue;
      // Set rows hold whole thousandths of the given shares.
      EXPECT_NEAR(locked[0][c], bet[c], 1e-3) << c;
      for (size_t a = 0; a < 2; ++a) {
        EXPECT_EQ(solved[a][c], locked[a][c]) << "solved, child " << a << " combo " << c;
        EXPECT_EQ(loaded[a][c], locked[a][c]) << "loaded, child " << a << " combo " << c;
      }
    }
  }
  gSolverSettings.thread_count = threads;
}

}  // namespace
