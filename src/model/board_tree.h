// The board (chance) tree: the flop root, one node per dealt turn card and below each one
// node per dealt river card, with suit isomorphism folding interchangeable suits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/cards.h"
#include "model/hand_evaluator.h"

// Largest hand list of any board node: C(47, 2) hands on a five-card board.
inline constexpr int kMaxRiverHands = 1081;
// Largest number of runs of equal showdown rank on one river board. The showdown kernels
// size their per-run arrays by it.
inline constexpr int kMaxStrengthGroups = 136;

// Strength group of at most 16 hands. The lowest d bytes of laneMask are 0xFF, d = size for
// sizes 1..8 and size - 8 for sizes 9..16 (the lanes of the run's last 8-hand chunk).
struct SmallGroup {
  uint32_t group;
  int16_t firstHand;
  int16_t size;
  uint64_t laneMask;
};

// Strength group of more than 16 hands.
struct LargeGroup {
  uint32_t group;
  int32_t firstHand;
  uint32_t size;
};

// One dealt turn or river card. Every per-hand array of the node is indexed by handMasks'
// order; the list is a subset of the parent's, weakest first (MapIsomorphicHands).
struct BoardNode {
  CardMask board = 0;  // parent's board plus this card
  int32_t card = -1;
  int32_t weight = 1;  // number of real cards this node stands for, 1..4
  std::vector<CardMask> handMasks;
  std::vector<uint16_t> packedHands;             // lower card | higher card << 8, per hand
  std::array<int16_t, kComboCount> comboToHand;  // -1: combo not in the list
  std::vector<int32_t> ranks;                    // ascending along the list; river: showdown strength

  // Map k, per hand of this node, gives the parent's index of the hand that corresponds to
  // it when the representative suit is exchanged with the k-th interchangeable suit; map 0
  // restricts parent arrays to this node. `weight` maps, never holding -1 once built.
  std::vector<std::vector<int16_t>> parentMaps;

  // Turn nodes: river children in dealing order (position = river index).
  std::vector<BoardNode> rivers;
  std::vector<int32_t> riverHandCounts;
  std::array<int16_t, kCardCount> cardToChild;  // river index per card, -1 none

  // River nodes: runs of equal rank in list order; every run has one record in exactly
  // one of the two group lists.
  std::vector<int16_t> groupSizes;
  std::vector<SmallGroup> smallGroups;
  std::vector<LargeGroup> largeGroups;

  BoardNode() {
    comboToHand.fill(-1);
    cardToChild.fill(-1);
  }
  int32_t HandCount() const { return static_cast<int32_t>(handMasks.size()); }
};

// The settings a board tree is built with; its hand lists and showdown ranks honour these
// copies whatever the settings are later.
struct HandRules {
  int32_t lowCard = 0;           // lowest rank in play, 0..4 (rank index, 0 = deuce)
  int32_t mustUseHoleCards = 0;  // hole-card rule of the showdown ranks, 0..2
  HandCategoryOrder categoryOrder = kNaturalHandCategoryOrder;
};

// The cards a chance point can deal after a board of `boardCards` cards: neither on the board
// nor in the two players' hands nor below the lowest rank. A turn chance point divides its sum
// by UnseenCardCount(3, lowCard) = 45 - 4 * lowCard, a river one by UnseenCardCount(4, lowCard).
constexpr int UnseenCardCount(int boardCards, int lowCard) { return 52 - 4 - boardCards - 4 * lowCard; }

// The flop level.
struct BoardRoot {
  CardMask board = 0;  // the flop (canonical suits when built with isomorphism)
  std::vector<CardMask> handMasks;
  std::vector<uint16_t> packedHands;
  std::array<int16_t, kComboCount> comboToHand;
  std::vector<BoardNode> turnNodes;  // dealing order; position = turn index
  std::vector<int32_t> turnHandCounts;
  std::vector<std::vector<int32_t>> turnRiverHandCounts;
  std::array<int16_t, kCardCount> cardToChild;  // turn index per card, -1 none
  HandRules rules;

  BoardRoot() {
    comboToHand.fill(-1);
    cardToChild.fill(-1);
  }
  int32_t HandCount() const { return static_cast<int32_t>(handMasks.size()); }
};

// perm[s] = canonical number of suit s.
using SuitPermutation = std::array<uint8_t, 4>;

// Relabels suits canonically from the flop (most populated suit first), then the turn's and
// river's new suits, then the rest in suit order; rewrites the three masks (empty turn or
// river masks stay empty).
void CanonicalizeSuits(SuitPermutation& perm, CardMask& flop, CardMask& turn, CardMask& river);
CardMask PermuteSuits(const SuitPermutation& perm, CardMask mask);
inline Card PermuteCard(const SuitPermutation& perm, Card card) {
  return perm[SuitOf(card)] * 13 + RankOf(card);
}
// out[ComboIndex of the canonical image of c] = in[c] for every combo c (1326 entries each),
// the permutation being that of CanonicalizeSuits on the three masks.
void PermuteRange(CardMask flop, CardMask turn, CardMask river, double* out, const double* in);

// Deals the turn and river nodes (boards, cards, weights, card tables; no hands yet). With
// isomorphism the flop (and a given turn and river) must be in canonical suits. Ranks below
// rules.lowCard are never dealt. The root keeps a copy of the rules for SetHoles.
void BuildBoardTree(BoardRoot& root, CardMask flop, Card turn, Card river, bool isomorphism,
                    const HandRules& rules);

// Order key of equal-rank hands on a river board; -1 for an empty mask.
int32_t HandSortKey(CardMask board, CardMask hand);

// A map entry without a parent hand: on `board`, `hand`'s suit-exchanged image is not in
// the parent list.
struct MissingHand {
  CardMask board;
  CardMask hand;
  CardMask image;
};

// Outcome of building hand lists against their parents': every missing entry, in the order
// met. Any entry means the ranges are not symmetric under the tree's suit isomorphism.
struct HandMapResult {
  std::vector<MissingHand> missing;
};

// "isomorph error: " then the board, the hand and its image as "%c%c " per card in
// ascending card order, separated by " | ", and a newline.
std::string IsomorphErrorLine(const MissingHand& entry);

// Builds a node's hand list (the parent's hands not meeting `board`, weakest first by the
// rules' ranks; on a five-card board equal ranks by HandSortKey), their ranks and the
// `weight` parent maps. A permuted hand missing from the parent list leaves -1 in its map
// and is appended to result.
void MapIsomorphicHands(std::vector<CardMask>& hands, std::vector<int32_t>& ranks,
                        std::vector<std::vector<int16_t>>& maps, CardMask board, Card card, int weight,
                        const std::vector<CardMask>& parentHands, const int16_t* parentComboToHand,
                        const HandRules& rules, HandMapResult& result);

// Text of a card mask as "%c%c " per card in ascending card order.
std::string BoardCardsText(CardMask mask);
