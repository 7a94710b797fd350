// Cards, card sets and two-card combos.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

// Card index 0..51 = suit * 13 + rank; rank 0 is the deuce, 12 the ace; suits c, d, h, s.
// -1 means no card where a card may be absent.
using Card = int;
// Bit number = Card; bits 52..63 are always 0.
using CardMask = uint64_t;

inline constexpr int kCardCount = 52;
inline constexpr int kComboCount = 1326;
inline constexpr char kRankChars[] = "23456789TJQKA";
inline constexpr char kSuitChars[] = "cdhs";

constexpr int RankOf(Card card) { return card % 13; }
constexpr int SuitOf(Card card) { return card / 13; }
constexpr CardMask CardBit(Card card) { return CardMask{1} << card; }
constexpr int CardCount(CardMask mask) { return std::popcount(mask); }
constexpr Card LowestCard(CardMask mask) { return std::countr_zero(mask); }
constexpr Card HighestCard(CardMask mask) { return 63 - std::countl_zero(mask); }

// ComboIndex of the pair lo < hi: lo + hi * (hi - 1) / 2.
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
