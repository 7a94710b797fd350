// Cards, card sets, two-card combos, the external combo order and the 169 hand classes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Card index 0..51 = suit * 13 + rank; rank 0 is the deuce, 12 the ace; suits c, d, h, s.
// -1 means no card where a card may be absent.
using Card = int;
// Bit number = Card; bits 52..63 are always 0. Cards are enumerated in ascending bit order.
using CardMask = uint64_t;

inline constexpr int kCardCount = 52;
inline constexpr int kComboCount = 1326;
inline constexpr int kHandClassCount = 169;
inline constexpr char kRankChars[] = "23456789TJQKA";
inline constexpr char kSuitChars[] = "cdhs";

constexpr int RankOf(Card card) { return card % 13; }
constexpr int SuitOf(Card card) { return card / 13; }
constexpr CardMask CardBit(Card card) { return CardMask{1} << card; }
constexpr int CardCount(CardMask mask) { return std::popcount(mask); }
constexpr Card LowestCard(CardMask mask) { return std::countr_zero(mask); }
constexpr Card HighestCard(CardMask mask) { return 63 - std::countl_zero(mask); }

// ComboIndex of the pair lo < hi: lo + hi * (hi - 1) / 2, 0..1325.
constexpr int ComboIndexOf(Card a, Card b) {
  Card lo = a < b ? a : b;
  Card hi = a < b ? b : a;
  return lo + hi * (hi - 1) / 2;
}
constexpr int ComboIndexOfMask(CardMask twoCards) {
  return ComboIndexOf(LowestCard(twoCards), HighestCard(twoCards));
}

// "Ah", "Tc": rank character then lower-case suit character.
inline std::string CardText(Card card) { return {kRankChars[RankOf(card)], kSuitChars[SuitOf(card)]}; }

// The one card-text reader. Case-insensitive; one token may hold several cards with or
// without blanks between them ("AhKd", "Ah Kd"); an empty text gives the empty mask.
// Every card is accepted: callers apply the lowest-card rule and count the cards.
// Throws the ready line "ERROR: invalid card\n" (CommandError) for a character that is
// not a rank or suit where one is due, a missing suit, or a card repeated in the text.
CardMask ParseCardList(std::string_view text);

// HandClass 0..168 on the 13 x 13 rank grid: suited 13 * low + high (above the diagonal),
// offsuit 13 * high + low (below it), pairs 14 * rank. AA is 168, AKs 155, AKo 167.
constexpr int HandClassOf(Card a, Card b) {
  int lo = RankOf(a) < RankOf(b) ? RankOf(a) : RankOf(b);
  int hi = RankOf(a) < RankOf(b) ? RankOf(b) : RankOf(a);
  return SuitOf(a) == SuitOf(b) ? 13 * lo + hi : 13 * hi + lo;
}

// ComboOrder: the external order in which every command reads and prints 1326 per-combo
// values. Cards are ordered by the code rank * 4 + suit; position p runs over hi = 1..51 and,
// for each, lo = 0..hi-1; each combo is written high card first. The text is the 1326
// four-character tokens joined by single blanks: token p starts at offset 5 * p.
// It begins "2d2c 2h2c 2h2d 2s2c" and ends "AsKs AsAc AsAd AsAh".
std::string_view ComboOrderText();
// The four-character token of a ComboOrder position 0..1325, e.g. "2d2c" for 0.
std::string_view ComboOrderName(int position);

// Start-up tables, written once by BuildComboOrderTables and read-only afterwards.
// Start-up builds them before any command runs; code that runs without start-up (unit
// tests) calls BuildComboOrderTables first, which may be called again safely.
extern std::array<CardMask, kComboCount> gPositionCardMask;     // the two cards at each position
extern std::array<int16_t, kComboCount> gPositionToComboIndex;  // position -> ComboIndex
extern std::array<int16_t, kComboCount> gComboIndexToPosition;  // ComboIndex -> position
// The ComboIndexes of each hand class in ComboOrder order: 6 for a pair, 4 suited, 12 offsuit.
extern std::array<std::vector<int16_t>, kHandClassCount> gHandClassCombos;

void BuildComboOrderTables();

// out[i] = in[table[i]] for i ascending; the result has the length of the input, and the
// table must have at least as many entries. With gComboIndexToPosition a ComboOrder vector
// becomes ComboIndex order (reading user vectors); with gPositionToComboIndex a
// ComboIndex-ordered vector becomes ComboOrder (printing).
std::vector<double> ReorderComboValues(std::span<const int16_t> table, const std::vector<double>& in);
