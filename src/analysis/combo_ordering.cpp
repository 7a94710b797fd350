/*
 * Turns per-combo equities at a query position into a display order. SortCombosByEquity resolves
 * the path, asks CalcNodeEquity for the equity of the node's player with weight 1 on every combo
 * of both ranges, and reorders the result by gPositionToComboIndex. OrderByValueDescending then
 * sorts the positions by value and cuts the list where the NaN entries begin.
 */
#include "analysis/combo_ordering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/equity.h"
#include "analysis/query_paths.h"
#include "model/cards.h"
#include "model/line_trie.h"

std::vector<int32_t> OrderByValueDescending(const std::vector<double>& values) {
  // NaN becomes the lowest finite double, the end marker of the list.
  constexpr double kEnd = std::numeric_limits<double>::lowest();
  std::vector<double> keys(values.size());
  for (size_t i = 0; i < values.size(); ++i) keys[i] = std::isnan(values[i]) ? kEnd : values[i];
  std::vector<int32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal values in ascending position order: if positions 4 and 9 both hold
  // 0.5, 4 stays ahead of 9.
  std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return keys[x] > keys[y]; });
  // Every NaN key was mapped to the lowest double, so after the sort they form one tail, and the
  // first of them marks where the list ends.
  auto end = std::find_if(order.begin(), order.end(), [&](int32_t q) { return keys[q] == kEnd; });
  order.erase(end, order.end());
  return order;
}

std::vector<int32_t> SortCombosByEquity(const std::string& path) {
  NodePosition position = ResolveQueryPath(path);
  const int player = position.node->player & 1;  // a loaded trie is not trusted to hold 0 or 1
  const std::vector<double> ones(kComboCount, 1.0);
  std::vector<double> equity(kComboCount, 0.0);
  std::vector<double> weight(kComboCount, 0.0);
  CalcNodeEquity(player, position.turn, position.river, ones, ones, equity, weight);
  return OrderByValueDescending(ReorderComboValues(gPositionToComboIndex, equity));
}
