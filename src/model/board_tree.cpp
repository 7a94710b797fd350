#include "model/board_tree.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "model/hand_lists.h"

namespace {

constexpr CardMask kSuitBlock = (CardMask{1} << 13) - 1;

int SuitCardCount(CardMask mask, int suit) { return CardCount((mask >> (13 * suit)) & kSuitBlock); }

int PresentSuitCount(CardMask mask) {
  int n = 0;
  for (int s = 0; s < 4; ++s) n += SuitCardCount(mask, s) > 0;
  return n;
}

// With isomorphism the suits on a board must be the canonical 0 .. p-1.
[[maybe_unused]] bool SuitsAreCanonical(CardMask board) {
  const int p = PresentSuitCount(board);
  for (int s = 0; s < p; ++s)
    if (SuitCardCount(board, s) == 0) return false;
  return true;
}

SuitPermutation CanonicalPermutation(CardMask flop, CardMask turn, CardMask river) {
  constexpr uint8_t kUnassigned = 0xFF;
  SuitPermutation perm = {kUnassigned, kUnassigned, kUnassigned, kUnassigned};
  int counts[4];
  int present = 0;
  for (int s = 0; s < 4; ++s) {
    counts[s] = SuitCardCount(flop, s);
    present += counts[s] > 0;
  }
  uint8_t next = 0;
  if (present == 2) {
    // The suit with two cards first; a flop has three cards, so the other holds one.
    for (int s = 0; s < 4; ++s)
      if (counts[s] >= 2) perm[s] = next++;
  }
  for (int s = 0; s < 4; ++s)
    if (counts[s] > 0 && perm[s] == kUnassigned) perm[s] = next++;
  for (CardMask extra : {turn, river}) {
    if (extra == 0) continue;
    const int s = SuitOf(LowestCard(extra));
    if (perm[s] == kUnassigned) perm[s] = next++;
  }
  for (int s = 0; s < 4; ++s)
    if (perm[s] == kUnassigned) perm[s] = next++;
  return perm;
}

struct Deal {
  Card card;
  int weight;
};

// Cards not on the board, suit by suit, ranks from lowCard up. With isomorphism the board's
// suits are 0 .. p-1 and suit p stands, with weight 4 - p, for every absent suit.
std::vector<Deal> CardsToDeal(CardMask board, bool iso, int lowCard) {
  std::vector<Deal> deals;
  const int dealtSuits = iso ? PresentSuitCount(board) : 4;
  for (int s = 0; s < dealtSuits; ++s)
    for (int r = lowCard; r < 13; ++r) {
      const Card c = s * 13 + r;
      if ((board & CardBit(c)) == 0) deals.push_back({c, 1});
    }
  if (dealtSuits < 4)
    for (int r = lowCard; r < 13; ++r) deals.push_back({dealtSuits * 13 + r, 4 - dealtSuits});
  return deals;
}

void DealRiverCards(CardMask board, bool iso, int lowCard, BoardNode& node);

void BuildTurnNode(BoardNode& node, const BoardRoot& root, Card card, int weight, Card river, bool iso) {
  node.board = root.board | CardBit(card);
  node.card = card;
  node.weight = weight;
  node.parentMaps.assign(weight, {});
  if (river >= 0) {
    BoardNode& r = node.rivers.emplace_back();
    r.board = node.board | CardBit(river);
    r.card = river;
    r.weight = 1;
    r.parentMaps.assign(1, {});
    node.cardToChild[river] = 0;
    return;
  }
  DealRiverCards(node.board, iso, root.rules.lowCard, node);
}

// Key suit: the suit holding the most board cards when that is at least 2; a later suit
// wins only with strictly more. River cards of other suits are dealt first.
int KeySuit(CardMask board) {
  int key = -1;
  int best = 1;
  for (int s = 0; s < 4; ++s) {
    const int n = SuitCardCount(board, s);
    if (n > best) {
      best = n;
      key = s;
    }
  }
  return key;
}

void DealRiverCards(CardMask board, bool iso, int lowCard, BoardNode& node) {
  std::vector<Deal> list = CardsToDeal(board, iso, lowCard);
  const int key = KeySuit(board);
  std::stable_sort(list.begin(), list.end(), [key](const Deal& a, const Deal& b) {
    const bool aKey = SuitOf(a.card) == key;
    const bool bKey = SuitOf(b.card) == key;
    if (aKey != bKey) return bKey;
    if (RankOf(a.card) != RankOf(b.card)) return RankOf(a.card) < RankOf(b.card);
    return SuitOf(a.card) < SuitOf(b.card);
  });

  node.rivers.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    BoardNode& r = node.rivers[i];
    r.board = board | CardBit(list[i].card);
    r.card = list[i].card;
    r.weight = list[i].weight;
    r.parentMaps.assign(list[i].weight, {});
    node.cardToChild[list[i].card] = static_cast<int16_t>(i);
  }
}

void AppendCardText(std::string& text, Card card) {
  text += CardText(card);
  text += ' ';
}

}  // namespace

CardMask PermuteSuits(const SuitPermutation& perm, CardMask mask) {
  CardMask out = 0;
  for (int s = 0; s < 4; ++s) out |= ((mask >> (13 * s)) & kSuitBlock) << (13 * perm[s]);
  return out;
}

void CanonicalizeSuits(SuitPermutation& perm, CardMask& flop, CardMask& turn, CardMask& river) {
  perm = CanonicalPermutation(flop, turn, river);
  flop = PermuteSuits(perm, flop);
  turn = PermuteSuits(perm, turn);
  river = PermuteSuits(perm, river);
}

void PermuteRange(CardMask flop, CardMask turn, CardMask river, double* out, const double* in) {
  const SuitPermutation perm = CanonicalPermutation(flop, turn, river);
  for (Card hi = 1; hi < kCardCount; ++hi)
    for (Card lo = 0; lo < hi; ++lo)
      out[ComboIndexOf(PermuteCard(perm, lo), PermuteCard(perm, hi))] = in[ComboIndexOf(lo, hi)];
}

void BuildBoardTree(BoardRoot& root, CardMask flop, Card turn, Card river, bool isomorphism,
                    const HandRules& rules) {
  root = BoardRoot();
  root.board = flop;
  root.rules = rules;
  assert((!isomorphism ||
          SuitsAreCanonical(flop | (turn >= 0 ? CardBit(turn) : 0) | (river >= 0 ? CardBit(river) : 0))) &&
         "isomorphic trees are dealt on canonical suits");
  if (turn >= 0) {
    BuildTurnNode(root.turnNodes.emplace_back(), root, turn, 1, river, isomorphism);
    root.cardToChild[turn] = 0;
    return;
  }
  const std::vector<Deal> deals = CardsToDeal(flop, isomorphism, rules.lowCard);
  root.turnNodes.resize(deals.size());
  for (size_t i = 0; i < deals.size(); ++i) {
    BuildTurnNode(root.turnNodes[i], root, deals[i].card, deals[i].weight, river, isomorphism);
    root.cardToChild[deals[i].card] = static_cast<int16_t>(i);
  }
}

int32_t HandSortKey(CardMask board, CardMask hand) {
  if (hand == 0) return -1;
  const Card a = LowestCard(hand);
  const Card b = HighestCard(hand);
  // The higher-ranked card; of a pair the lower-numbered one.
  const Card high = RankOf(b) > RankOf(a) ? b : a;
  const Card other = high == a ? b : a;
  auto boardHasSuit = [board](int suit) { return SuitCardCount(board, suit) > 0; };
  int32_t key = (RankOf(high) * 13 + RankOf(other)) << 8;
  if (SuitOf(high) == SuitOf(other)) {
    key += 64;
    if (boardHasSuit(SuitOf(high))) key += 4 - SuitOf(high);
  } else {
    if (boardHasSuit(SuitOf(high))) key += 32 - 8 * SuitOf(high);
    if (boardHasSuit(SuitOf(other))) key += 4 - SuitOf(other);
  }
  return key;
}

std::string BoardCardsText(CardMask mask) {
  std::string text;
  for (CardMask m = mask; m != 0; m &= m - 1) AppendCardText(text, LowestCard(m));
  return text;
}

std::string IsomorphErrorLine(const MissingHand& entry) {
  return "isomorph error: " + BoardCardsText(entry.board) + " | " + BoardCardsText(entry.hand) + " | " +
         BoardCardsText(entry.image) + "\n";
}

void MapIsomorphicHands(std::vector<CardMask>& hands, std::vector<int32_t>& ranks,
                        std::vector<std::vector<int16_t>>& maps, CardMask board, Card card, int weight,
                        const std::vector<CardMask>& parentHands, const int16_t* parentComboToHand,
                        const HandRules& rules, HandMapResult& result) {
  // 1. The parent's hands that survive the new card, ranked on the new board.
  std::vector<CardMask> live(parentHands);
  for (CardMask& h : live)
    if ((h & board) != 0) h = 0;
  std::vector<int32_t> liveRanks;
  RankHands(liveRanks, live, board, rules);

  // 2. Weakest first; on the river equal ranks by the sort key; then by parent position, as a
  // stable sort would leave them. One packed key per live hand: rank, sort key, position.
  // Parent lists hold at most C(49, 2) = 1176 hands (11 bits); sort keys stay below 2^16.
  assert(live.size() < 2048 && "parent hand list too long for the packed sort");
  const bool river = CardCount(board) == 5;
  std::vector<uint64_t> order;
  order.reserve(live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    if (liveRanks[i] < 0) continue;
    const uint64_t sortKey = river ? static_cast<uint64_t>(HandSortKey(board, live[i])) : 0;
    order.push_back(static_cast<uint64_t>(liveRanks[i]) << 27 | sortKey << 11 | i);
  }
  std::sort(order.begin(), order.end());

  // 3. Hand i of the node is parent hand order[i]; map k names the parent hand that it
  // becomes when the card's suit is exchanged with the k-th interchangeable suit.
  hands.clear();
  ranks.clear();
  maps.assign(weight, {});
  const int suit = SuitOf(card);
  for (uint64_t packed : order) {
    const size_t i = packed & 0x7FF;
    hands.push_back(parentHands[i]);
    ranks.push_back(liveRanks[i]);
    maps[0].push_back(static_cast<int16_t>(i));
    for (int k = 1; k < weight; ++k) {
      SuitPermutation swap = {0, 1, 2, 3};
      std::swap(swap[suit], swap[suit + k]);
      const CardMask image = PermuteSuits(swap, parentHands[i]);
      const int16_t entry = parentComboToHand[ComboIndexOfMask(image)];
      maps[k].push_back(entry);
      if (entry < 0) result.missing.push_back({board, parentHands[i], image});
    }
  }
}
