/*
 * Builds the hand lists of a board tree's root, turn and river nodes and the data derived from
 * them. SetHoles fills the root list from two ranges, then builds the turns in parallel. Each turn
 * is mapped from the root list, and each river from its turn, through the parent's combo-to-hand
 * map. Every list gets packed card pairs and its own map, and rivers also get strength groups from
 * their ranks. The remaining functions rank hands under HandRules, turn range weights into
 * normalized reach, and find a node's list or map by turn and river index.
 */
#include "model/hand_lists.h"

#include <algorithm>
#include <exception>

#include "model/hand_evaluator.h"
#include "shell/output.h"
#include "shell/thread_teams.h"

namespace {

// Each entry holds the lowest card in the low byte and the highest card in the high byte.
void PackHands(std::vector<uint16_t>& packed, const std::vector<CardMask>& hands) {
  packed.resize(hands.size());
  for (size_t i = 0; i < hands.size(); ++i)
    packed[i] = static_cast<uint16_t>(LowestCard(hands[i]) | HighestCard(hands[i]) << 8);
}

// A combo absent from the list maps to -1, and each present combo maps to its list position.
void IndexHands(BoardNode& node) {
  node.comboToHand.fill(-1);
  for (size_t i = 0; i < node.handMasks.size(); ++i)
    node.comboToHand[ComboIndexOfMask(node.handMasks[i])] = static_cast<int16_t>(i);
}

// Largest value over every k-card subset of the board (cards ascending) joined with `extra`.
HandValue BestWithSubsets(const uint8_t* boardCards, int n, int k, const uint8_t* extra, int extraCount,
                          const HandRules& rules) {
  HandValue best = 0;
  uint8_t cards[7];
  // Subsets as bit masks over the n board cards; n is at most 5.
  for (unsigned subset = 0; subset < (1u << n); ++subset) {
    // Only masks with exactly k bits are used, so k above n leaves the result 0. Example: n 5 and
    // k 3 give 10 subsets, each joined with two hole cards into five cards.
    if (std::popcount(subset) != k) continue;
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (subset & (1u << i)) cards[m++] = boardCards[i];
    for (int e = 0; e < extraCount; ++e) cards[m + e] = extra[e];
    best = std::max(best, EvaluateHandUnder(cards, m + extraCount, rules.lowCard, rules.categoryOrder));
  }
  return best;
}

}  // namespace

void RankHands(std::vector<int32_t>& out, const std::vector<CardMask>& hands, CardMask board,
               const HandRules& rules) {
  out.assign(hands.size(), 0);
  uint8_t boardCards[5];
  int n = 0;
  for (CardMask m = board; m != 0 && n < 5; m &= m - 1) boardCards[n++] = static_cast<uint8_t>(LowestCard(m));
  for (size_t i = 0; i < hands.size(); ++i) {
    const CardMask h = hands[i];
    if (h == 0) {
      out[i] = -1;
      continue;
    }
    const uint8_t hole[2] = {static_cast<uint8_t>(LowestCard(h)), static_cast<uint8_t>(HighestCard(h))};
    HandValue v = 0;
    // 0 lets any cards play. 1 uses exactly one hole card with four board cards, the better of the
    // two. 2 uses both with three board cards. Too few board cards or any other rule leaves 0.
    switch (rules.mustUseHoleCards) {
      case 0: {
        uint8_t cards[7];
        std::copy(boardCards, boardCards + n, cards);
        cards[n] = hole[0];
        cards[n + 1] = hole[1];
        v = EvaluateHandUnder(cards, n + 2, rules.lowCard, rules.categoryOrder);
        break;
      }
      case 1:
        if (n >= 4)
          v = std::max(BestWithSubsets(boardCards, n, 4, &hole[0], 1, rules),
                       BestWithSubsets(boardCards, n, 4, &hole[1], 1, rules));
        break;
      case 2:
        if (n >= 3) v = BestWithSubsets(boardCards, n, 3, hole, 2, rules);
        break;
      default:
        break;
    }
    out[i] = static_cast<int32_t>(v);
  }
}

void BuildStrengthGroups(BoardNode& river) {
  const auto& ranks = river.ranks;
  river.groupSizes.clear();
  river.smallGroups.clear();
  river.largeGroups.clear();
  // The showdown kernels size their per-hand and per-run arrays by these bounds.
  if (ranks.size() > static_cast<size_t>(kMaxRiverHands)) Fatal("river hand list too long");
  // Only adjacent equal ranks share a group, so hands of equal strength form one group only when
  // they sit next to each other.
  for (size_t i = 0; i < ranks.size();) {
    size_t j = i + 1;
    while (j < ranks.size() && ranks[j] == ranks[i]) ++j;
    river.groupSizes.push_back(static_cast<int16_t>(j - i));
    i = j;
  }
  if (ranks.size() != river.handMasks.size()) Fatal();
  if (river.groupSizes.size() > static_cast<size_t>(kMaxStrengthGroups)) Fatal("too many strength groups");
  int32_t first = 0;
  for (size_t g = 0; g < river.groupSizes.size(); ++g) {
    const int size = river.groupSizes[g];
    // Groups above 16 hands go to the large list. Smaller groups carry 8 mask bits per lane, where
    // lanes is the size, or the size minus 8 above 8. Example: size 3 or 11 gives 0xFFFFFF, and
    // size 8 or 16 gives all ones.
    if (size > 16) {
      river.largeGroups.push_back({static_cast<uint32_t>(g), first, static_cast<uint32_t>(size)});
    } else {
      const int lanes = size <= 8 ? size : size - 8;
      const uint64_t mask = lanes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * lanes)) - 1;
      river.smallGroups.push_back(
          {static_cast<uint32_t>(g), static_cast<int16_t>(first), static_cast<int16_t>(size), mask});
    }
    first += size;
  }
}

// The turn must be indexed before its rivers, because the rivers are mapped through
// turn.comboToHand. riverHandCounts follows the order of rivers. One result object is passed to
// every mapping call.
HandMapResult BuildTurnHands(BoardNode& turn, const BoardRoot& root) {
  HandMapResult result;
  const HandRules& rules = root.rules;
  MapIsomorphicHands(turn.handMasks, turn.ranks, turn.parentMaps, turn.board, turn.card, turn.weight,
                     root.handMasks, root.comboToHand.data(), rules, result);
  PackHands(turn.packedHands, turn.handMasks);
  IndexHands(turn);
  turn.riverHandCounts.clear();
  for (BoardNode& river : turn.rivers) {
    MapIsomorphicHands(river.handMasks, river.ranks, river.parentMaps, river.board, river.card, river.weight,
                       turn.handMasks, turn.comboToHand.data(), rules, result);
    PackHands(river.packedHands, river.handMasks);
    BuildStrengthGroups(river);
    IndexHands(river);
    turn.riverHandCounts.push_back(river.HandCount());
  }
  return result;
}

HandMapResult SetHoles(BoardRoot& root, const double* a, const double* b) {
  // 1. The root list in ComboIndex order.
  root.comboToHand.fill(-1);
  root.handMasks.clear();
  const int lowCard = root.rules.lowCard;
  for (Card hi = 1; hi < kCardCount; ++hi) {
    if (RankOf(hi) < lowCard) continue;
    for (Card lo = 0; lo < hi; ++lo) {
      const CardMask hand = CardBit(lo) | CardBit(hi);
      if (RankOf(lo) < lowCard || (hand & root.board) != 0) continue;
      const int c = ComboIndexOf(lo, hi);
      // A combo joins the root list when either range gives it positive weight.
      if (a[c] > 0 || b[c] > 0) {
        root.comboToHand[c] = static_cast<int16_t>(root.handMasks.size());
        root.handMasks.push_back(hand);
      }
    }
  }
  PackHands(root.packedHands, root.handMasks);

  // 2. Turn nodes in parallel; each writes only its own node and its count entries.
  const int turnCount = static_cast<int>(root.turnNodes.size());
  root.turnHandCounts.assign(turnCount, 0);
  root.turnRiverHandCounts.assign(turnCount, {});
  std::vector<HandMapResult> results(turnCount);
  std::vector<std::exception_ptr> failures(turnCount);
  // Exceptions are caught per turn so none leaves a worker. After the team finishes they are
  // rethrown, lowest turn index first.
  ForEachOnTeam(UsableTeamSize(4), turnCount, [&](int64_t t) {
    try {
      results[t] = BuildTurnHands(root.turnNodes[t], root);
      root.turnHandCounts[t] = root.turnNodes[t].HandCount();
      root.turnRiverHandCounts[t] = root.turnNodes[t].riverHandCounts;
    } catch (...) {
      failures[t] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  // Only the missing lists are combined, in turn order.
  HandMapResult total;
  for (const HandMapResult& r : results)
    total.missing.insert(total.missing.end(), r.missing.begin(), r.missing.end());
  return total;
}

void RangeWeightsForHands(std::vector<float>& out, const std::vector<CardMask>& hands, const double* range) {
  out.resize(hands.size());
  for (size_t i = 0; i < hands.size(); ++i) out[i] = static_cast<float>(range[ComboIndexOfMask(hands[i])]);
}

void NormalizeRangeWeights(std::vector<float>& normalizedReach, std::span<const float> own,
                           std::span<const float> other, const std::vector<CardMask>& hands) {
  // The other player's weight compatible with hand i is the total minus the weight of hands
  // holding either of its cards, plus hand i's own weight (counted under both cards).
  double total = 0;
  std::array<double, kCardCount> perCard = {};
  for (size_t j = 0; j < hands.size(); ++j) {
    if (hands[j] == 0) continue;  // lists hold two-card masks only
    total += other[j];
    perCard[LowestCard(hands[j])] += other[j];
    perCard[HighestCard(hands[j])] += other[j];
  }
  double s = 0;
  for (size_t i = 0; i < hands.size(); ++i) {
    if (hands[i] == 0) continue;
    // Example: total 10, 3 on hands holding the lower card, 4 on hands holding the higher one, 1
    // on hand i itself gives 10 - 3 - 4 + 1 = 4.
    const double compatible =
        total - perCard[LowestCard(hands[i])] - perCard[HighestCard(hands[i])] + other[i];
    s += static_cast<double>(own[i]) * compatible;
  }
  normalizedReach.assign(own.size(), 0.0f);
  // When no own weight meets compatible weight, s is 0 and every entry stays 0. Otherwise each own
  // weight is divided by s.
  if (s == 0) return;
  for (size_t i = 0; i < own.size(); ++i) normalizedReach[i] = static_cast<float>(own[i] / s);
}

// A negative turn index means the root, and a negative river index means the turn itself.
const BoardNode* RootBoardNode(const BoardRoot& root, int turnIndex, int riverIndex) {
  if (turnIndex < 0) return nullptr;
  const BoardNode& turn = root.turnNodes[turnIndex];
  return riverIndex < 0 ? &turn : &turn.rivers[riverIndex];
}

const std::vector<CardMask>& RootHandList(const BoardRoot& root, int turnIndex, int riverIndex) {
  const BoardNode* node = RootBoardNode(root, turnIndex, riverIndex);
  return node != nullptr ? node->handMasks : root.handMasks;
}

// Uses the combo-to-hand map of the same node that RootBoardNode picks for t and r, or the root's
// map when it returns none.
void ExpandNodeHandValues(float* out, const BoardRoot& root, const HandArray& values, int t, int r,
                          bool nanFlag) {
  const BoardNode* node = RootBoardNode(root, t, r);
  const int16_t* map = node != nullptr ? node->comboToHand.data() : root.comboToHand.data();
  HandArray::ToComboTable(out, values, map, nanFlag);
}
