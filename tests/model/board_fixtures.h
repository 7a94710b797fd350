// Card text and full-range board trees shared by the board-tree and hand-list tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_lists.h"
#include "model/startup_tables.h"

inline CardMask ParseCards(std::string_view text) { return ParseCardList(text); }
inline Card ParseCard(std::string_view text) { return LowestCard(ParseCardList(text)); }

inline std::vector<double> FullRange() { return std::vector<double>(kComboCount, 1.0); }

// Built once per process: every combo in both ranges, flop canonicalised when isomorphic.
// Lists and ranks follow the lowest card given here, not the settings.
inline const BoardRoot& FullRangeTree(const std::string& flop, bool iso, int lowCard) {
  static std::map<std::tuple<std::string, bool, int>, std::unique_ptr<BoardRoot>> cache;
  auto& slot = cache[{flop, iso, lowCard}];
  if (!slot) {
    InitHandEvaluatorTables();
    CardMask board = ParseCards(flop), turn = 0, river = 0;
    if (iso) {
      SuitPermutation perm;
      CanonicalizeSuits(perm, board, turn, river);
    }
    slot = std::make_unique<BoardRoot>();
    BuildBoardTree(*slot, board, -1, -1, iso, HandRules{lowCard, 0});
    const std::vector<double> range = FullRange();
    SetHoles(*slot, range.data(), range.data());
  }
  return *slot;
}
