// Made-hand and draw categories of every combo on a board (show_categories).
#pragma once

#include <array>
#include <cstdint>

#include "model/cards.h"
#include "model/hand_evaluator.h"

// Made-hand codes, weakest first; show_categories prints code / 100 and show_category_names
// lists the names in this order. No rule assigns kMadeTopPairTp.
enum MadeHandCode : int32_t {
  kMadeNothing = 0,
  kMadeKingHigh = 100,
  kMadeAceHigh = 200,
  kMadeLowPair = 300,
  kMadeThirdPair = 400,
  kMadeSecondPair = 500,
  kMadeUnderpair = 600,
  kMadeTopPair = 700,
  kMadeTopPairTp = 800,
  kMadeOverpair = 900,
  kMadeTwoPair = 1000,
  kMadeTrips = 1100,
  kMadeSet = 1200,
  kMadeStraight = 1300,
  kMadeFlush = 1400,
  kMadeFullHouse = 1500,
  kMadeTopFullHouse = 1600,
  kMadeQuads = 1700,
  kMadeStraightFlush = 1800,
};
enum DrawCode : int32_t {
  kNoDraw = 0,
  kFourOutStraightDraw = 1,
  kEightOutStraightDraw = 2,
  kFlushDraw = 3,
  kComboDraw = 4,
};
// Both code sets: a combo that shares a card with the board or holds a card below the
// lowest rank in play has no category.
inline constexpr int32_t kNoCategory = -1;

inline constexpr int kMadeHandCategoryCount = 19;
inline constexpr int kDrawCategoryCount = 5;
extern const char* const kMadeHandCategoryNames[kMadeHandCategoryCount];
extern const char* const kDrawCategoryNames[kDrawCategoryCount];

// A board of 3, 4 or 5 cards and the lowest rank in play (rank index 0..4) it is dealt from.
// Entries of card beyond count hold no card.
struct ClassifierBoard {
  Card card[5];
  int32_t count;
  int32_t lowCard;
};
ClassifierBoard MakeClassifierBoard(CardMask cards, int lowCard);

// Per combo in ComboOrder.
using ComboCodes = std::array<int32_t, kComboCount>;
using ComboValues = std::array<HandValue, kComboCount>;

// Every combo's value on the board in natural categories (the lowest straight of a raised
// lowest card counts, the user's category order does not); 0 for a combo without a category.
void EvaluateAllCombos(ComboValues& values, const ClassifierBoard& board);

// Twice the number of distinct board ranks above the card's rank, plus 1 when a board card
// has its rank: odd when the card pairs the board, 1 for the top board rank.
int HoleCardBoardRank(Card card, const ClassifierBoard& board);

// Fill the made-hand and draw codes of every combo. Draws are left untouched on a river
// board, so the caller's zeros stay there.
void ClassifyMadeHands(ComboCodes& out, const ClassifierBoard& board);
void ClassifyDraws(ComboCodes& out, const ClassifierBoard& board);

// The outputs of show_category_names and show_categories, into the output buffer.
void PrintCategoryNames();
void PrintCategories(const ClassifierBoard& board);
