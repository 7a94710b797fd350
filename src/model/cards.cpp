/*
 * Builds the combo order text at compile time and parses card text into masks. It fills the
 * start-up tables that link combo order positions to ComboIndexes and hand classes, reading each
 * token back through ParseCardList. ReorderComboValues uses those tables to move per-combo vectors
 * between the two orders.
 */
#include "model/cards.h"

#include <cassert>

#include "shell/output.h"

namespace {

// 1326 four-character tokens plus 1325 separating blanks give 6630 - 1 = 6629 characters; the
// terminator is stored one past them.
constexpr int kComboOrderLength = kComboCount * 5 - 1;

// The combo order text, built at compile time from its rule (see cards.h).
constexpr std::array<char, kComboOrderLength + 1> MakeComboOrderText() {
  std::array<char, kComboOrderLength + 1> text{};
  int at = 0;
  // The first pass, hi = 1 and lo = 0, writes code 1 (deuce, suit d) over code 0 (deuce, suit c),
  // the token "2d2c".
  for (int hi = 1; hi < kCardCount; ++hi) {
    for (int lo = 0; lo < hi; ++lo) {
      if (at > 0) text[at++] = ' ';
      // Code = rank * 4 + suit.
      text[at++] = kRankChars[hi / 4];
      text[at++] = kSuitChars[hi % 4];
      text[at++] = kRankChars[lo / 4];
      text[at++] = kSuitChars[lo % 4];
    }
  }
  text[at] = '\0';
  return text;
}

constexpr auto kComboOrder = MakeComboOrderText();

int IndexIn(const char* chars, char c) {
  for (int i = 0; chars[i] != '\0'; ++i) {
    if (chars[i] == c) return i;
  }
  return -1;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::array<CardMask, kComboCount> gPositionCardMask;
std::array<int16_t, kComboCount> gPositionToComboIndex;
std::array<int16_t, kComboCount> gComboIndexToPosition;
std::array<std::vector<int16_t>, kHandClassCount> gHandClassCombos;

std::string_view ComboOrderText() { return {kComboOrder.data(), kComboOrderLength}; }

std::string_view ComboOrderName(int position) { return ComboOrderText().substr(5 * position, 4); }

CardMask ParseCardList(std::string_view text) {
  static constexpr char kUpperSuits[] = "CDHS";
  CardMask mask = 0;
  size_t i = 0;
  while (i < text.size()) {
    int rank = IndexIn(kRankChars, Upper(text[i]));
    // A rank as the last character has no suit, so it throws like a bad suit. The card index uses
    // the Card layout suit * 13 + rank, not the combo-order code rank * 4 + suit.
    int suit = i + 1 < text.size() ? IndexIn(kUpperSuits, Upper(text[i + 1])) : -1;
    if (rank < 0 || suit < 0) ThrowReadyError("ERROR: invalid card\n");
    CardMask bit = CardBit(suit * 13 + rank);
    if (mask & bit) ThrowReadyError("ERROR: invalid card\n");
    mask |= bit;
    i += 2;
    while (i < text.size() && text[i] == ' ') ++i;
  }
  return mask;
}

void BuildComboOrderTables() {
  // Clearing first means a repeated call does not append each combo to its class a second time.
  for (auto& combos : gHandClassCombos) combos.clear();
  for (int p = 0; p < kComboCount; ++p) {
    CardMask mask = ParseCardList(ComboOrderName(p));
    // lo and hi are taken by Card index, not in the token's high-card-first order; ComboIndexOf
    // gives the same result either way.
    Card lo = LowestCard(mask);
    Card hi = HighestCard(mask);
    int combo = ComboIndexOf(lo, hi);
    gPositionCardMask[p] = mask;
    gPositionToComboIndex[p] = static_cast<int16_t>(combo);
    gComboIndexToPosition[combo] = static_cast<int16_t>(p);
    gHandClassCombos[HandClassOf(lo, hi)].push_back(static_cast<int16_t>(combo));
  }
}

std::vector<double> ReorderComboValues(std::span<const int16_t> table, const std::vector<double>& in) {
  assert(table.size() >= in.size() && "reorder table shorter than its vector");
  std::vector<double> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[table[i]];
  return out;
}
