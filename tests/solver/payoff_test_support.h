// River boards with real hand lists, random reach, and the O(n^2) payoff references of the
// fold and showdown kernel tests.
#pragma once

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_lists.h"
#include "model/startup_tables.h"
#include "solver/group_masks.h"

// The river node of a board dealt as written (three flop cards, turn, river), every combo in
// both ranges: 1081 hands. Built once per board.
inline const BoardNode& RiverNode(const std::string& cards) {
  static std::map<std::string, std::unique_ptr<BoardRoot>> cache;
  auto& slot = cache[cards];
  if (!slot) {
    InitHandEvaluatorTables();
    std::vector<Card> dealt;
    for (size_t i = 0; i + 1 < cards.size(); i += 3) {
      dealt.push_back(LowestCard(ParseCardList(cards.substr(i, 2))));
    }
    const CardMask flop = CardBit(dealt[0]) | CardBit(dealt[1]) | CardBit(dealt[2]);
    slot = std::make_unique<BoardRoot>();
    BuildBoardTree(*slot, flop, dealt[3], dealt[4], /*isomorphism=*/false, HandRules{});
    const std::vector<double> range(kComboCount, 1.0);
    SetHoles(*slot, range.data(), range.data());
  }
  return slot->turnNodes[0].rivers[0];
}

// A high-card board, a paired board with straight and flush draws filled, a board that plays
// for everybody (royal flush), and a full house on board.
inline const std::vector<std::string>& TestBoards() {
  static const std::vector<std::string> boards = {"Ks Qd 7h 4c 2s", "9s 8s 7d 9c 2s", "Ah Kh Qh Jh Th",
                                                  "7c 7d 7h 2s 2c"};
  return boards;
}

// Reach in [0, 1) with about a third of the hands exactly 0.
inline std::vector<float> RandomReach(int32_t n, std::mt19937& rng, double zeroShare = 0.35) {
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  std::bernoulli_distribution zero(zeroShare);
  std::vector<float> reach(n);
  for (float& w : reach) w = zero(rng) ? 0.0f : weight(rng);
  return reach;
}

inline bool SharesCard(uint16_t a, uint16_t b) {
  const int a0 = a & 0xFF, a1 = a >> 8, b0 = b & 0xFF, b1 = b >> 8;
  return a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1;
}

// amount x the reach of the hands sharing no card with each hand, in double.
inline std::vector<double> BruteFold(const std::vector<uint16_t>& packed, const std::vector<float>& reach,
                                     double amount) {
  const size_t n = packed.size();
  std::vector<double> out(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      if (!SharesCard(packed[i], packed[j])) out[i] += amount * reach[j];
    }
  }
  return out;
}

// amount x (reach of the weaker minus the stronger hands sharing no card), ties count for
// neither side; ranks ascend along the list.
inline std::vector<double> BruteShowdown(const BoardNode& node, const std::vector<float>& reach,
                                         double amount) {
  const size_t n = node.packedHands.size();
  std::vector<double> out(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      if (SharesCard(node.packedHands[i], node.packedHands[j])) continue;
      if (node.ranks[j] < node.ranks[i]) out[i] += amount * reach[j];
      if (node.ranks[j] > node.ranks[i]) out[i] -= amount * reach[j];
    }
  }
  return out;
}

// Single-precision kernels against a double reference: the error grows with the amount times
// the reach on the board (inclusion-exclusion over sums of up to 1081 terms).
inline double PayoffTolerance(const std::vector<float>& reach, double amount) {
  double total = 0.0;
  for (float w : reach) total += w;
  return 1e-5 * std::fabs(amount) * (total + 1.0);
}

// Puts the masks of `reach` into the calling thread's kernel scratch.
inline void UseMasksOf(const BoardNode& node, const std::vector<float>& reach) {
  HandArray array;
  array.Resize(static_cast<int32_t>(reach.size()), /*usePool=*/false);
  std::copy(reach.begin(), reach.end(), array.data);
  BuildGroupNonzeroMasks(ThreadGroupMasks(), array, node);
}

// Reach for the paired-kernel tests, by kind: 0 random with zeros, -0.0 and tiny weights
// (FLT_MIN, subnormals); 1 all zero but one hand of FLT_MIN (a total at the zero-test edge);
// 2 all -0.0; 3 as 0 with one NaN.
inline std::vector<float> EdgeReach(int32_t n, int kind, std::mt19937& rng) {
  std::vector<float> reach = RandomReach(n, rng, 0.3);
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_int_distribution<int32_t> hand(0, n > 0 ? n - 1 : 0);
  if (kind == 0 || kind == 3) {
    for (float& w : reach) {
      const int p = pick(rng);
      if (p == 0) w = -0.0f;
      if (p == 1) w = FLT_MIN;
      if (p == 2) w = 1e-41f;
    }
    if (kind == 3 && n > 0) reach[hand(rng)] = std::nanf("");
  } else {
    std::fill(reach.begin(), reach.end(), kind == 2 ? -0.0f : 0.0f);
    if (kind == 1 && n > 0) reach[hand(rng)] = FLT_MIN;
  }
  return reach;
}
