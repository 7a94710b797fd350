// Hand strengths of three to seven cards from lookup tables on 13-bit rank patterns.
#pragma once

#include <cstdint>

#include "model/cards.h"

// category << 24 | r1 << 16 | r2 << 12 | r3 << 8 | r4 << 4 | r5, ranks 0 (deuce) .. 12 (ace);
// fields a category does not use are 0. Compared as unsigned: larger wins, equal ties.
using HandValue = uint32_t;

// Four 16-bit words, word s = suit s (clubs lowest), bit r of a word = rank r; bits 13..15
// of every word stay 0. Not the CardMask layout.
using SuitRankSet = uint64_t;

// Natural categories, weakest first; the plain evaluators always return these.
enum HandCategory : int {
  kHighCard,
  kPair,
  kTwoPair,
  kTrips,
  kStraight,
  kFlush,
  kFullHouse,
  kQuads,
  kStraightFlush,
};
inline constexpr int kHandCategoryCount = 9;

constexpr SuitRankSet SuitRankBit(Card card) { return SuitRankSet{1} << (16 * SuitOf(card) + RankOf(card)); }

// Plain evaluators for exactly that many distinct cards: natural categories, ignoring the
// lowest card and the category order. Read-only, safe from any thread.
HandValue Evaluate3Cards(SuitRankSet cards);
HandValue Evaluate4Cards(SuitRankSet cards);
HandValue Evaluate5Cards(SuitRankSet cards);
HandValue Evaluate6Cards(SuitRankSet cards);
HandValue Evaluate7Cards(SuitRankSet cards);

// The order of the nine categories. order: position -> natural category, position 0 the
// weakest; inverse: natural category -> position; identity when order[i] == i for all i.
struct HandCategoryOrder {
  uint8_t order[kHandCategoryCount];
  uint8_t inverse[kHandCategoryCount];
  bool identity;
};
inline constexpr HandCategoryOrder kNaturalHandCategoryOrder = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true};

// The strength under a lowest card (rank index 0..4: the ace below the lowest rank makes
// the lowest straight) and a category order (the category byte is the category's
// position). With an order other than the natural one, five to seven cards are worth
// their best five-card hand under that order. Cards are distinct values 0..51; a count
// outside 3..7 gives 0. Read-only, safe from any thread.
HandValue EvaluateHandUnder(const uint8_t* cards, int count, int lowCard, const HandCategoryOrder& order);

// EvaluateHandUnder with the current settings (CurrentLowCard and the installed order), for
// callers that describe a hand now rather than on a built tree.
HandValue EvaluateHand(const uint8_t* cards, int count);

// A consistent snapshot of the current order (identity at start-up).
HandCategoryOrder CurrentHandCategoryOrder();
// Installs order (position -> natural category) unless it is not an order of 0..8, in
// which case nothing changes and the result is false. Main thread only.
bool InstallHandCategoryOrder(const uint8_t order[kHandCategoryCount]);
