// Prints seven-card evaluations per second: the plain evaluator over every seven-card hand,
// and EvaluateHand (the entry the showdown ranking uses) over random hands under the
// natural order and under a user order.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "model/hand_categories.h"
#include "model/hand_evaluator.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void AllSevenCardHands() {
  SuitRankSet bit[kCardCount];
  for (int c = 0; c < kCardCount; ++c) bit[c] = SuitRankBit(c);
  uint64_t checksum = 0, count = 0;
  const Clock::time_point start = Clock::now();
  for (int a = 0; a < kCardCount; ++a)
    for (int b = a + 1; b < kCardCount; ++b)
      for (int c = b + 1; c < kCardCount; ++c)
        for (int d = c + 1; d < kCardCount; ++d)
          for (int e = d + 1; e < kCardCount; ++e) {
            const SuitRankSet five = bit[a] | bit[b] | bit[c] | bit[d] | bit[e];
            for (int f = e + 1; f < kCardCount; ++f)
              for (int g = f + 1; g < kCardCount; ++g) {
                checksum += Evaluate7Cards(five | bit[f] | bit[g]);
                ++count;
              }
          }
  const double seconds = SecondsSince(start);
  printf("Evaluate7Cards, all %llu hands: %.1f M evaluations/s (%.3f s, checksum %llx)\n",
         static_cast<unsigned long long>(count), count / seconds / 1e6, seconds,
         static_cast<unsigned long long>(checksum));
}

void RandomHands(const char* label, int rounds) {
  constexpr int kHands = 1 << 20;
  std::vector<uint8_t> cards(7 * kHands);
  std::mt19937 random(1);
  std::vector<uint8_t> deck(kCardCount);
  for (int c = 0; c < kCardCount; ++c) deck[c] = c;
  for (int h = 0; h < kHands; ++h) {
    for (int i = 0; i < 7; ++i) std::swap(deck[i], deck[i + random() % (kCardCount - i)]);
    std::copy(deck.begin(), deck.begin() + 7, cards.begin() + 7 * h);
  }
  uint64_t checksum = 0;
  const Clock::time_point start = Clock::now();
  for (int round = 0; round < rounds; ++round)
    for (int h = 0; h < kHands; ++h) checksum += EvaluateHand(&cards[7 * h], 7);
  const double seconds = SecondsSince(start);
  const double count = double(kHands) * rounds;
  printf("EvaluateHand, %s: %.1f M evaluations/s (%.3f s, checksum %llx)\n", label, count / seconds / 1e6,
         seconds, static_cast<unsigned long long>(checksum));
}

}  // namespace

int main() {
  AllSevenCardHands();
  RandomHands("random 7-card hands, natural order", 20);
  Tokens order{"set_hand_type_order", "highcard", "pair",         "twopair", "straight", "trips", "flush",
               "fullhouse",           "quads",    "straightflush"};
  if (!SetHandCategoryOrder(order)) return 1;
  RandomHands("random 7-card hands, trips above straights", 2);
  return 0;
}
