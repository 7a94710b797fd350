#include "model/hand_categories.h"

#include <cstdio>

#include "shell/output.h"
#include "shell/settings.h"

const char* const kHandCategoryNames[kHandCategoryCount] = {
    "highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "straightflush",
};

namespace {

const char* const kRankPlural[13] = {"deuces", "treys", "fours", "fives",  "sixes", "sevens", "eights",
                                     "nines",  "tens",  "jacks", "queens", "kings", "aces"};
const char* const kRankSingular[13] = {"deuce", "trey", "four", "five",  "six",  "seven", "eight",
                                       "nine",  "ten",  "jack", "queen", "king", "ace"};

int CategoryByName(const std::string& name) {
  for (int category = 0; category < kHandCategoryCount; ++category) {
    if (name == kHandCategoryNames[category]) return category;
  }
  return -1;
}

// Rank words each followed by one blank: "ace king queen ".
std::string SingularWords(std::initializer_list<int> ranks) {
  std::string text;
  for (int rank : ranks) (text += kRankSingular[rank]) += ' ';
  return text;
}

// lowestStraightBase: the lowest rank of the lowest straight (five-high or the short deck's).
std::string Description(int category, HandValue value, int lowestStraightBase) {
  const int r1 = value >> 16 & 0xF, r2 = value >> 12 & 0xF, r3 = value >> 8 & 0xF;
  const int r4 = value >> 4 & 0xF, r5 = value & 0xF;
  auto singular = [](int rank) { return std::string(kRankSingular[rank]); };
  auto plural = [](int rank) { return std::string(kRankPlural[rank]); };
  switch (category) {
    case kHighCard:
    case kFlush:
      return SingularWords({r1, r2, r3, r4, r5});
    case kPair:
      return plural(r1) + ", " + SingularWords({r2, r3, r4}) + "kicker";
    case kTwoPair:
      return plural(r1) + " and " + plural(r2) + ", " + singular(r3) + " kicker";
    case kTrips:
      return plural(r1) + ", " + SingularWords({r2, r3}) + "kicker";
    case kStraight:
    case kStraightFlush: {
      if (r1 != 3) return SingularWords({r1, r1 - 1, r1 - 2, r1 - 3, r1 - 4});
      const int low = lowestStraightBase;
      return SingularWords({low + 3, low + 2, low + 1, low}) + "ace";
    }
    case kFullHouse:
      return plural(r1) + " over " + plural(r2);
    case kQuads:
      return plural(r1) + ", " + singular(r2) + " kicker";
    default:
      return std::string();
  }
}

}  // namespace

bool SetHandCategoryOrder(const Tokens& tokens) {
  if (tokens.size() < 1 + kHandCategoryCount) return false;
  uint8_t order[kHandCategoryCount];
  for (int position = 0; position < kHandCategoryCount; ++position) {
    const int category = CategoryByName(tokens[1 + position]);
    if (category < 0) return false;
    order[position] = category;
  }
  return InstallHandCategoryOrder(order);
}

bool RestoreHandCategoryOrder(const uint8_t* bytes) {
  static constexpr uint8_t kNatural[kHandCategoryCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  return InstallHandCategoryOrder(bytes != nullptr ? bytes : kNatural);
}

std::string DescribeHand(const std::string& cardText, CardMask cards) {
  uint8_t list[64];
  int count = 0;
  int ranks = 0;
  int suitRanks[4] = {};
  for (CardMask rest = cards; rest != 0; rest &= rest - 1) {
    const Card card = LowestCard(rest);
    list[count++] = card;
    ranks |= 1 << RankOf(card);
    suitRanks[SuitOf(card)] |= 1 << RankOf(card);
  }
  const HandValue value = EvaluateHand(list, count);
  const HandCategoryOrder order = CurrentHandCategoryOrder();
  const unsigned position = value >> 24;
  const int category = position < kHandCategoryCount ? order.order[position] : kHandCategoryCount;
  const char* name = category < kHandCategoryCount ? kHandCategoryNames[category] : "invalid";

  // The lowest straight is the ace below the lowest rank in play, unless the cards making
  // it (which may lie below that rank) are ace to five. For a straight flush only the suit
  // counts: off-suit low cards beside the short deck's lowest straight flush do not make
  // it ace to five.
  constexpr int kAceToFive = 0x100F;
  bool aceToFive = (ranks & kAceToFive) == kAceToFive;
  if (category == kStraightFlush) {
    aceToFive = false;
    for (int suitRank : suitRanks) aceToFive = aceToFive || (suitRank & kAceToFive) == kAceToFive;
  }
  int low = CurrentLowCard();
  if (low < 0 || low > 4 || aceToFive) low = 0;
  const std::string description = Description(category, value, low);
  char line[256];
  const int length = snprintf(line, sizeof line, "%s | %d cards | %08x | %13s | %s\n", cardText.c_str(),
                              count, value, name, description.c_str());
  if (length < 0) return std::string();
  if (length < static_cast<int>(sizeof line)) return std::string(line, length);
  // A longer line keeps its first 255 characters and still ends the line.
  return std::string(line, sizeof line - 1) + '\n';
}
