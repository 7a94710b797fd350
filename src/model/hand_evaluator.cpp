#include "model/hand_evaluator.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "model/startup_tables.h"
#include "shell/settings.h"

namespace {

constexpr HandValue Category(int category) { return HandValue(category) << 24; }

// Rank-pattern tables: every pattern of at most seven ranks is below 0x1FC0 + 1 (ace down
// to eight), and no larger pattern is ever looked up.
constexpr int kRankPatternCount = 8129;

// By rank pattern: number of ranks; highest rank; the five highest ranks packed highest
// first into the low end (k < 5 ranks fill the lowest 4k bits, five or more give
// r1 << 16 | ... | r5); the value of the highest straight held (0x4000000 | top << 16,
// the wheel five-high), or 0.
struct RankTables {
  int32_t rankCount[kRankPatternCount];
  int32_t topRank[kRankPatternCount];
  int32_t topFive[kRankPatternCount];
  int32_t straight[kRankPatternCount];
};

// Gives every pattern that holds `straight` plus up to two more ranks (all that seven cards
// can hold) its value, unless a higher straight already did.
constexpr void FillStraightTable(RankTables& t, int straight, int32_t value) {
  for (int a = 0; a < 13; ++a) {
    for (int b = -1; b < 13; ++b) {  // -1: no second extra rank
      const int pattern = straight | 1 << a | (b < 0 ? 0 : 1 << b);
      if (t.straight[pattern] == 0) t.straight[pattern] = value;
    }
  }
}

constexpr RankTables BuildRankTables() {
  RankTables t{};
  for (int p = 1; p < kRankPatternCount; ++p) {
    int count = 0;
    int32_t five = 0;
    for (int rank = 12; rank >= 0; --rank) {
      if (!(p >> rank & 1)) continue;
      if (count == 0) t.topRank[p] = rank;
      if (count < 5) five = five << 4 | rank;
      ++count;
    }
    t.rankCount[p] = count;
    t.topFive[p] = five;
  }
  // From the highest straight down, so each pattern keeps its highest one; the wheel
  // (ace to five) comes last as five-high.
  for (int top = 12; top >= 4; --top) FillStraightTable(t, 0x1F << (top - 4), 0x4000000 | top << 16);
  FillStraightTable(t, 0x100F, 0x4030000);
  return t;
}

constexpr RankTables kTables = BuildRankTables();

// The four suit words as rank patterns, their union and their XOR.
struct SuitWords {
  uint32_t c, d, h, s;
  uint32_t all;  // ranks present
  uint32_t odd;  // ranks held once or three times
};

inline SuitWords Split(SuitRankSet set) {
  SuitWords w;
  w.c = set & 0x1FFF;
  w.d = set >> 16 & 0x1FFF;
  w.h = set >> 32 & 0x1FFF;
  w.s = set >> 48 & 0x1FFF;
  w.all = w.c | w.d | w.h | w.s;
  w.odd = w.c ^ w.d ^ w.h ^ w.s;
  return w;
}

inline int Count(uint32_t pattern) { return kTables.rankCount[pattern]; }
inline HandValue Top(uint32_t pattern) { return kTables.topRank[pattern]; }
inline HandValue TopFive(uint32_t pattern) { return kTables.topFive[pattern]; }
inline HandValue Straight(uint32_t pattern) { return kTables.straight[pattern]; }

inline uint32_t HeldTwice(const SuitWords& w) {
  return (w.c & w.d) | (w.h & w.s) | ((w.c | w.d) & (w.h | w.s));
}
inline uint32_t HeldThrice(const SuitWords& w) {
  return (w.c & w.d & (w.h | w.s)) | (w.h & w.s & (w.c | w.d));
}
inline uint32_t HeldFourTimes(const SuitWords& w) { return w.c & w.d & w.h & w.s; }

// The kicker is the highest other rank; none with four cards.
inline HandValue Quads(const SuitWords& w) {
  const uint32_t quads = HeldFourTimes(w);
  return Category(kQuads) | Top(quads) << 16 | Top(w.all ^ quads) << 12;
}

// The suit word with five or more cards, or 0.
inline uint32_t FlushWord(const SuitWords& w) {
  if (Count(w.c) >= 5) return w.c;
  if (Count(w.d) >= 5) return w.d;
  if (Count(w.h) >= 5) return w.h;
  if (Count(w.s) >= 5) return w.s;
  return 0;
}

inline HandValue FlushValue(uint32_t flush) {
  const HandValue straight = Straight(flush);
  return straight ? straight + Category(kStraightFlush - kStraight) : Category(kFlush) | TopFive(flush);
}

// Five or more distinct ranks: true with the flush or straight value if there is one.
inline bool FlushOrStraight(const SuitWords& w, HandValue& value) {
  if (const uint32_t flush = FlushWord(w)) {
    value = FlushValue(flush);
    return true;
  }
  value = Straight(w.all);
  return value != 0;
}

constexpr int kAce = 12;

int ClampedLowCard(int low) { return low >= 0 && low <= 4 ? low : 0; }

// The lowest straight of a raised lowest card L: the ace with L..L+3 and without L+4
// (with L+4 the table already found a higher straight). As a straight flush when the
// flush suit holds it, else as a straight when the ranks do; 0 when neither.
HandValue LowestStraight(SuitRankSet set, int low) {
  if (low == 0) return 0;
  const uint32_t lowest = 1u << kAce | 0xFu << low;
  const SuitWords w = Split(set);
  if ((FlushWord(w) & lowest) == lowest) return Category(kStraightFlush) | 3 << 16;
  if ((w.all & lowest) == lowest && !(w.all >> (low + 4) & 1)) return Category(kStraight) | 3 << 16;
  return 0;
}

// The order as nibbles: bits 4k..4k+3 hold the position of natural category k. One word,
// so the OpenMP threads that rank hands always see a whole order.
constexpr uint64_t kNaturalOrder = 0x876543210;
std::atomic<uint64_t> gPackedOrder{kNaturalOrder};

inline int PositionOf(uint64_t packed, int category) { return packed >> (4 * category) & 0xF; }

inline HandValue Reposition(HandValue value, uint64_t packed) {
  return HandValue(PositionOf(packed, value >> 24)) << 24 | (value & 0xFFFFFF);
}

// The plain value and the lowest straight are both held: the hand is worth whichever the
// order places higher. Under the natural order that is the lowest straight exactly when
// it beats the plain category, a flush or a category below the straight.
HandValue WithLowestStraight(SuitRankSet set, HandValue value, int low, uint64_t packed) {
  const HandValue plain = Reposition(value, packed);
  const HandValue lowest = LowestStraight(set, low);
  return lowest != 0 ? std::max(plain, Reposition(lowest, packed)) : plain;
}

HandValue EvaluateDistinct(SuitRankSet set, int count) {
  switch (count) {
    case 3:
      return Evaluate3Cards(set);
    case 4:
      return Evaluate4Cards(set);
    case 5:
      return Evaluate5Cards(set);
    case 6:
      return Evaluate6Cards(set);
    case 7:
      return Evaluate7Cards(set);
    default:
      return 0;
  }
}

// Under a reordered ranking the best five cards are not always those of the natural best
// hand (trips placed above straights: 9 9 9 T J Q K is trips), so every five-card subset
// is ranked by its own category's position.
HandValue BestFiveUnderOrder(SuitRankSet set, int count, int low, uint64_t packed) {
  SuitRankSet cards[7];
  int n = 0;
  for (SuitRankSet rest = set; rest != 0; rest &= rest - 1) cards[n++] = rest & -rest;
  HandValue best = 0;
  auto consider = [&](SuitRankSet five) {
    best = std::max(best, WithLowestStraight(five, Evaluate5Cards(five), low, packed));
  };
  if (count == 5) {
    consider(set);
  } else if (count == 6) {
    for (int i = 0; i < 6; ++i) consider(set ^ cards[i]);
  } else {
    for (int i = 0; i < 7; ++i)
      for (int j = i + 1; j < 7; ++j) consider(set ^ cards[i] ^ cards[j]);
  }
  return best;
}

}  // namespace

// The tables are constant data computed by the compiler: nothing to build, nothing to fail.
void InitHandEvaluatorTables() {}

HandValue Evaluate3Cards(SuitRankSet set) {
  const SuitWords w = Split(set);
  switch (Count(w.all)) {
    case 1:
      return Category(kTrips) | Top(w.all) << 16;
    case 2:
      return Category(kPair) | Top(w.all ^ w.odd) << 16 | Top(w.odd) << 12;
    default:
      return TopFive(w.all) << 8;
  }
}

HandValue Evaluate4Cards(SuitRankSet set) {
  const SuitWords w = Split(set);
  switch (Count(w.all)) {
    case 1:
      return Category(kQuads) | Top(w.all) << 16;
    case 2: {
      if (w.odd == 0) return Category(kTwoPair) | TopFive(w.all) << 12;
      const uint32_t trips = HeldTwice(w);
      return Category(kTrips) | Top(trips) << 16 | Top(w.all ^ trips) << 12;
    }
    case 3:
      return Category(kPair) | Top(w.all ^ w.odd) << 16 | TopFive(w.odd) << 8;
    default:
      return TopFive(w.all) << 4;
  }
}

HandValue Evaluate5Cards(SuitRankSet set) {
  const SuitWords w = Split(set);
  switch (Count(w.all)) {
    case 2:
      if (HeldFourTimes(w)) return Quads(w);
      return Category(kFullHouse) | Top(w.odd) << 16 | Top(w.all ^ w.odd) << 12;
    case 3: {
      if (w.odd == w.all) {
        const uint32_t trips = HeldTwice(w);
        return Category(kTrips) | Top(trips) << 16 | TopFive(w.all ^ trips) << 8;
      }
      return Category(kTwoPair) | TopFive(w.all ^ w.odd) << 12 | Top(w.odd) << 8;
    }
    case 4:
      return Category(kPair) | Top(w.all ^ w.odd) << 16 | TopFive(w.odd) << 4;
    default: {
      HandValue value;
      if (FlushOrStraight(w, value)) return value;
      return TopFive(w.all);
    }
  }
}

HandValue Evaluate6Cards(SuitRankSet set) {
  const SuitWords w = Split(set);
  const int distinct = Count(w.all);
  switch (distinct) {
    case 2:  // 4+2 or two trips
      if (HeldFourTimes(w)) return Quads(w);
      return Category(kFullHouse) | TopFive(w.all) << 12;
    case 3: {
      if (w.odd == 0) return Category(kTwoPair) | TopFive(w.all) << 8;  // three pairs
      if (HeldFourTimes(w)) return Quads(w);
      return Category(kFullHouse) | Top(HeldThrice(w)) << 16 | Top(w.all ^ w.odd) << 12;
    }
    case 4: {
      if (w.odd == w.all) {
        const uint32_t trips = HeldTwice(w);
        return Category(kTrips) | Top(trips) << 16 | (TopFive(w.all ^ trips) << 4 & 0xFF00);
      }
      return Category(kTwoPair) | TopFive(w.all ^ w.odd) << 12 | Top(w.odd) << 8;
    }
    default: {
      HandValue value;
      if (FlushOrStraight(w, value)) return value;
      if (distinct == 5) return Category(kPair) | Top(w.all ^ w.odd) << 16 | (TopFive(w.odd) & 0xFFF0);
      return TopFive(w.all);
    }
  }
}

HandValue Evaluate7Cards(SuitRankSet set) {
  const SuitWords w = Split(set);
  const int distinct = Count(w.all);
  switch (distinct) {
    case 2:
      return Quads(w);  // 4+3
    case 3: {
      if (HeldFourTimes(w)) return Quads(w);
      // 3+3+1: the higher trips over the lower; 3+2+2: the trips over the higher pair.
      if (Count(w.odd) == 3) return Category(kFullHouse) | TopFive(HeldThrice(w)) << 12;
      return Category(kFullHouse) | Top(w.odd) << 16 | Top(w.all ^ w.odd) << 12;
    }
    case 4: {
      if (HeldFourTimes(w)) return Quads(w);
      if (Count(w.odd) == 1) {
        // Three pairs: the kicker is the higher of the lowest pair and the single card.
        const uint32_t pairs = w.all ^ w.odd;
        const uint32_t lowestPair = pairs & (0u - pairs);
        return Category(kTwoPair) | TopFive(pairs ^ lowestPair) << 12 | Top(lowestPair | w.odd) << 8;
      }
      return Category(kFullHouse) | Top(HeldThrice(w)) << 16 | Top(w.all ^ w.odd) << 12;
    }
    default: {
      HandValue value;
      if (FlushOrStraight(w, value)) return value;
      if (distinct == 5) {
        if (Count(w.odd) == 3) return Category(kTwoPair) | TopFive(w.all ^ w.odd) << 12 | Top(w.odd) << 8;
        const uint32_t trips = HeldTwice(w);
        return Category(kTrips) | Top(trips) << 16 | (TopFive(w.all ^ trips) & 0xFF00);
      }
      if (distinct == 6) return Category(kPair) | Top(w.all ^ w.odd) << 16 | (TopFive(w.odd) >> 4 & 0xFFF0);
      return TopFive(w.all);
    }
  }
}

namespace {

HandValue EvaluatePacked(const uint8_t* cards, int count, int lowCard, uint64_t packed) {
  if (count < 3 || count > 7) return 0;
  SuitRankSet set = 0;
  for (int i = 0; i < count; ++i) set |= SuitRankBit(cards[i]);
  // A repeated card counts once.
  const int distinct = std::popcount(set);
  const int low = ClampedLowCard(lowCard);
  if (packed == kNaturalOrder) return WithLowestStraight(set, EvaluateDistinct(set, distinct), low, packed);
  if (distinct < 5) return Reposition(EvaluateDistinct(set, distinct), packed);
  return BestFiveUnderOrder(set, distinct, low, packed);
}

uint64_t Pack(const HandCategoryOrder& order) {
  if (order.identity) return kNaturalOrder;
  uint64_t packed = 0;
  for (int category = 0; category < kHandCategoryCount; ++category)
    packed |= uint64_t(order.inverse[category] & 0xF) << (4 * category);
  return packed;
}

}  // namespace

HandValue EvaluateHandUnder(const uint8_t* cards, int count, int lowCard, const HandCategoryOrder& order) {
  return EvaluatePacked(cards, count, lowCard, Pack(order));
}

HandValue EvaluateHand(const uint8_t* cards, int count) {
  return EvaluatePacked(cards, count, CurrentLowCard(), gPackedOrder.load(std::memory_order_relaxed));
}

HandCategoryOrder CurrentHandCategoryOrder() {
  const uint64_t packed = gPackedOrder.load(std::memory_order_relaxed);
  HandCategoryOrder result{};
  for (int category = 0; category < kHandCategoryCount; ++category) {
    const int position = PositionOf(packed, category);
    result.inverse[category] = position;
    result.order[position] = category;
  }
  result.identity = packed == kNaturalOrder;
  return result;
}

bool InstallHandCategoryOrder(const uint8_t order[kHandCategoryCount]) {
  uint64_t packed = 0;
  unsigned seen = 0;
  for (int position = 0; position < kHandCategoryCount; ++position) {
    const int category = order[position];
    if (category >= kHandCategoryCount || (seen >> category & 1)) return false;
    seen |= 1u << category;
    packed |= uint64_t(position) << (4 * category);
  }
  gPackedOrder.store(packed, std::memory_order_relaxed);
  return true;
}
