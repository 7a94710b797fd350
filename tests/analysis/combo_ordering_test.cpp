#include "analysis/combo_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "query_test_support.h"

namespace {

using namespace query_test;

TEST(ComboOrderingTest, StableDescendingAndCutAtTheFirstNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {0.2, nan, 0.7, 0.2, 0.9, nan};
  EXPECT_EQ(OrderByValueDescending(values), (std::vector<int32_t>{4, 2, 0, 3}));
  EXPECT_TRUE(OrderByValueDescending({nan, nan}).empty());
}

TEST(ComboOrderingTest, FlopPositionListsEveryLiveComboStrongestFirst) {
  ResetGame();
  Command("set_board Ks Qs 7h");
  Command("set_pot 0 0 100");
  std::vector<double> all(kComboCount, 1.0);
  Command("set_range OOP " + ComboOrderText(all));
  Command("set_range IP " + ComboOrderText(all));
  Command("add_line 0 0 0 0 0 0");
  ASSERT_EQ(Command("build_tree"), "build_tree ok!\n");
  std::vector<int32_t> list = SortCombosByEquity("r:0");
  EXPECT_EQ(list.size(), 1326u - 3 * 51 + 3);  // 1176: combos that miss the flop
  EXPECT_EQ(SortCombosByEquity("r"), list);
  EXPECT_EQ(SortCombosByEquity("r:"), list);
  // Top set first; the two sets of sevens that differ only by clubs and diamonds (alike on
  // this board) have one equity and keep ComboOrder between them.
  std::string_view top = ComboOrderName(list[0]);
  EXPECT_TRUE(top[0] == 'K' && top[2] == 'K') << top;
  std::vector<int32_t> sevens;
  for (int32_t q : list) {
    std::string_view name = ComboOrderName(q);
    if (name == "7s7d" || name == "7s7c" || name == "7d7s" || name == "7c7s") sevens.push_back(q);
  }
  ASSERT_EQ(sevens.size(), 2u);
  EXPECT_LT(sevens[0], sevens[1]);
  auto at = [&](int32_t q) { return std::find(list.begin(), list.end(), q) - list.begin(); };
  EXPECT_EQ(std::abs(at(sevens[0]) - at(sevens[1])), 1);
  // The river position drops the combos of its two new cards; IP acts at r:0:c.
  std::vector<int32_t> river = SortCombosByEquity("r:0:c:c:2s:c:c:3d");
  EXPECT_EQ(river.size(), 1326u - 5 * 51 + 10);
  EXPECT_EQ(SortCombosByEquity("r:0:c:c:2s:c:c:3d:c").size(), river.size());
  ResetGame();
}

}  // namespace
