/*
 * Sorts every two-card combo on a three- to five-card board into a made-hand code and a draw code,
 * then prints them. Each combo is evaluated with the board under the natural category order and
 * compared with the board's own value. The two categories and their rank fields pick the made
 * code, and HoleCardBoardRank tells which board rank a hole card pairs. Draws come from dealing
 * each remaining card, re-evaluating every combo and counting the cards that lift it to a straight
 * or flush. A combo blocked by the board or by the lowest card has value 0 and ends as
 * kNoCategory.
 */
#include "model/hand_classifier.h"

#include <string>

#include "shell/output.h"
#include "shell/settings.h"

const char* const kMadeHandCategoryNames[kMadeHandCategoryCount] = {
    "nothing",  "king_high",   "ace_high",      "low_pair", "third_pair",     "second_pair", "underpair",
    "top_pair", "top_pair_tp", "overpair",      "two_pair", "trips",          "set",         "straight",
    "flush",    "fullhouse",   "top_fullhouse", "quads",    "straight_flush",
};
const char* const kDrawCategoryNames[kDrawCategoryCount] = {
    "no_draw", "4out_straight_draw", "8out_straight_draw", "flush_draw", "combo_draw",
};

namespace {

constexpr int kAce = 12;
constexpr int kKing = 11;

int CategoryOf(HandValue value) { return static_cast<int>(value >> 24); }
// Rank field i = 1..5 (bits 16, 12, 8, 4, 0).
int RankField(HandValue value, int i) { return value >> (20 - 4 * i) & 0xF; }

// The two cards of a ComboOrder position, the one written first (higher rank, then higher
// suit) as first.
struct ComboCards {
  Card first;
  Card second;
};
// Orders by rank * 4 + suit rather than by card index, so the first card has the higher rank or,
// in a pocket pair, the higher suit.
ComboCards CardsAt(int position) {
  const CardMask mask = gPositionCardMask[position];
  const Card a = LowestCard(mask), b = HighestCard(mask);
  const int codeA = RankOf(a) * 4 + SuitOf(a), codeB = RankOf(b) * 4 + SuitOf(b);
  return codeA > codeB ? ComboCards{a, b} : ComboCards{b, a};
}

CardMask BoardMask(const ClassifierBoard& board) {
  CardMask mask = 0;
  for (int i = 0; i < board.count; ++i) mask |= CardBit(board.card[i]);
  return mask;
}

HandValue Evaluate(const uint8_t* cards, int count, int lowCard) {
  return EvaluateHandUnder(cards, count, lowCard, kNaturalHandCategoryOrder);
}

HandValue BoardValue(const ClassifierBoard& board) {
  uint8_t cards[5];
  for (int i = 0; i < board.count; ++i) cards[i] = board.card[i];
  return Evaluate(cards, board.count, board.lowCard);
}

ClassifierBoard WithCard(ClassifierBoard board, Card card) {
  board.card[board.count++] = card;
  return board;
}

// Pair code from g = HoleCardBoardRank of the card that pairs the board (odd g), or of a
// pocket pair (even g).
int32_t PairCode(int g) {
  // On a K-9-4 board a nine gives g 3, second pair, and a pair of queens gives g 2, an underpair.
  // A four gives g 5, third pair, and a pair of deuces gives g 6, low pair.
  switch (g) {
    case 0:
      return kMadeOverpair;
    case 1:
      return kMadeTopPair;
    case 2:
      return kMadeUnderpair;
    case 3:
      return kMadeSecondPair;
    case 4:
    case 5:
      return kMadeThirdPair;
    default:
      return kMadeLowPair;
  }
}

// What the combo adds to the board's own five best ranks: the first rank field in which it
// beats the board, if that is an ace or a king.
int32_t HighCardCode(HandValue v, HandValue b) {
  // Example: on K-9-6-4-2, A-3 makes A K 9 6 4 against the board's K 9 6 4 2. The first field
  // already beats the board with an ace, so the result is ace high.
  for (int i = 1; i <= 5; ++i) {
    const int rank = RankField(v, i);
    if (rank > RankField(b, i))
      return rank == kAce ? kMadeAceHigh : rank == kKing ? kMadeKingHigh : kMadeNothing;
  }
  return kMadeNothing;
}

// Trips beside two pair needs seven cards of three ranks twice over: it cannot be dealt.
[[noreturn]] void ClassifierBug() {
  LockedPrintf("ERROR: bug in hand classifier, please report!\n");
  ExitWithStatus(1);
}

int32_t ClassifyMadeHand(HandValue v, HandValue b, int g) {
  const int c = CategoryOf(v), f = CategoryOf(b);
  const bool beatsTopTwo = RankField(v, 1) > RankField(b, 1) || RankField(v, 2) > RankField(b, 2);
  switch (c) {
    case kHighCard:
      return HighCardCode(v, b);
    case kPair:
      return f == kPair ? HighCardCode(v, b) : PairCode(g);
    case kTwoPair:
      if (f == kHighCard) return kMadeTwoPair;
      // Two pair over a paired board, or two pair above the board's own two pair, is named by the
      // pair the hole cards make.
      if (f == kPair || beatsTopTwo) return PairCode(g);
      return HighCardCode(v, b);
    case kTrips:
      // Trips on an unpaired board need a pocket pair that matches a board card, which is a set.
      // On a paired board one hole card matches the pair, which is trips.
      if (f == kHighCard) return kMadeSet;
      if (f == kPair) return kMadeTrips;
      if (f == kTwoPair) ClassifierBug();
      return HighCardCode(v, b);
    case kStraight:
      return f <= kTrips || v > b ? kMadeStraight : HighCardCode(v, b);
    case kFlush:
      return f <= kStraight ? kMadeFlush : kMadeNothing;
    case kFullHouse:
      if (f <= kFlush) return kMadeFullHouse;
      // Against a board full house or better, a higher trips rank is a top full house. Only a
      // higher pair rank is a plain full house, and neither gives nothing.
      if (RankField(v, 1) > RankField(b, 1)) return kMadeTopFullHouse;
      return RankField(v, 2) > RankField(b, 2) ? kMadeFullHouse : kMadeNothing;
    case kQuads:
      return f <= kFullHouse ? kMadeQuads : HighCardCode(v, b);
    default:
      return f <= kQuads || v > b ? kMadeStraightFlush : kMadeNothing;
  }
}

}  // namespace

ClassifierBoard MakeClassifierBoard(CardMask cards, int lowCard) {
  ClassifierBoard board{{-1, -1, -1, -1, -1}, 0, lowCard};
  for (CardMask rest = cards; rest != 0 && board.count < 5; rest &= rest - 1)
    board.card[board.count++] = LowestCard(rest);
  return board;
}

// Blocked combos get value 0, and both classifiers read that 0 as no category. The board fills the
// first count slots of cards once, and each combo overwrites the two slots after them.
void EvaluateAllCombos(ComboValues& values, const ClassifierBoard& board) {
  const CardMask boardMask = BoardMask(board);
  uint8_t cards[7];
  for (int i = 0; i < board.count; ++i) cards[i] = board.card[i];
  for (int p = 0; p < kComboCount; ++p) {
    const ComboCards combo = CardsAt(p);
    // The cards below the lowest rank are out of the deck, like the board's.
    const bool blocked = (gPositionCardMask[p] & boardMask) != 0 || RankOf(combo.first) < board.lowCard ||
                         RankOf(combo.second) < board.lowCard;
    if (blocked) {
      values[p] = 0;
      continue;
    }
    cards[board.count] = combo.first;
    cards[board.count + 1] = combo.second;
    values[p] = Evaluate(cards, board.count + 2, board.lowCard);
  }
}

// Example on K-9-9-4: for a nine, one distinct rank (the king) lies above it and a board card
// matches, so 2 * 1 + 1 = 3. For an ace the result is 0.
int HoleCardBoardRank(Card card, const ClassifierBoard& board) {
  int ranksAbove = 0;
  int pairs = 0;
  for (int i = 0; i < board.count; ++i) {
    const int rank = RankOf(board.card[i]);
    if (rank > RankOf(card)) ranksAbove |= 1 << rank;
    if (rank == RankOf(card)) pairs = 1;
  }
  return 2 * CardCount(ranksAbove) + pairs;
}

void ClassifyMadeHands(ComboCodes& out, const ClassifierBoard& board) {
  ComboValues values;
  EvaluateAllCombos(values, board);
  const HandValue b = BoardValue(board);
  for (int p = 0; p < kComboCount; ++p) {
    if (values[p] == 0) {
      out[p] = kNoCategory;
      continue;
    }
    const ComboCards combo = CardsAt(p);
    const int l = HoleCardBoardRank(combo.first, board);
    // A pairing first card decides the code. Otherwise the second card's g is used: A-9 on K-9-4
    // gives 3, second pair.
    const int g = l % 2 == 1 ? l : HoleCardBoardRank(combo.second, board);
    out[p] = ClassifyMadeHand(values[p], b, g);
  }
}

void ClassifyDraws(ComboCodes& out, const ClassifierBoard& board) {
  if (board.count >= 5) return;
  ComboValues current;
  EvaluateAllCombos(current, board);
  std::array<int, kComboCount> straightOuts{}, flushOuts{};
  const CardMask boardMask = BoardMask(board);
  ComboValues next;
  for (Card k = 0; k < kCardCount; ++k) {
    // A card held by a combo is still dealt. That combo is then blocked on the new board,
    // evaluates to 0 and is skipped by w <= t.
    if ((boardMask & CardBit(k)) != 0 || RankOf(k) < board.lowCard) continue;
    const ClassifierBoard dealt = WithCard(board, k);
    EvaluateAllCombos(next, dealt);
    // An out must beat what the dealt board gives everyone.
    const HandValue t = dealt.count == 5 ? BoardValue(dealt) : 0;
    for (int p = 0; p < kComboCount; ++p) {
      const HandValue w = next[p];
      // On a flop the dealt board has four cards and t is 0, so every unblocked combo passes. On a
      // turn, a river card that leaves the combo no better than the board does not count.
      if (w <= t) continue;
      const int now = CategoryOf(current[p]), then = CategoryOf(w);
      // Straight outs count only while the combo is below a straight, and flush outs only while it
      // is below a flush. A card that makes a straight flush counts as a flush out.
      if (then == kStraight && now <= kTrips) ++straightOuts[p];
      if ((then == kFlush || then == kStraightFlush) && now <= kStraight) ++flushOuts[p];
    }
  }
  for (int p = 0; p < kComboCount; ++p) {
    const int s = straightOuts[p], f = flushOuts[p];
    if (current[p] == 0) {
      out[p] = kNoCategory;
    } else if (s == 0) {
      out[p] = f == 0 ? kNoDraw : kFlushDraw;
    } else {
      // s / 4 maps 4 straight outs to 1 and 8 to 2. Straight and flush outs together make a combo
      // draw.
      out[p] = f == 0 ? s / 4 : kComboDraw;
    }
  }
}

void PrintCategoryNames() {
  std::string text;
  for (const char* name : kMadeHandCategoryNames) (text += name) += ' ';
  text += '\n';
  for (const char* name : kDrawCategoryNames) (text += name) += ' ';
  text += "\nEND\n";
  OutputText(text);
}

void PrintCategories(const ClassifierBoard& board) {
  ComboCodes made{}, draws{};
  ClassifyMadeHands(made, board);
  ClassifyDraws(draws, board);
  std::string text;
  text.reserve(2 * 3 * kComboCount + 8);
  // Made codes print in hundreds, truncated toward zero: a combo without a category is 0.
  for (int32_t code : made) (text += std::to_string(code / 100)) += ' ';
  text += '\n';
  // Draw codes print unchanged, so a combo without a category shows -1 here but 0 on the made
  // line.
  for (int32_t code : draws) (text += std::to_string(code)) += ' ';
  text += "\nEND\n";
  OutputText(text);
}
