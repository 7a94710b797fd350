// Time of building the board tree and hand lists of full-range flop trees, the work that
// every build_tree does before solving. Prints the median of several builds per spot.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_lists.h"
#include "model/startup_tables.h"

namespace {

struct Spot {
  const char* flop;
  bool isomorphism;
};

double MedianMillis(const Spot& spot, int repeats) {
  std::vector<double> times;
  const std::vector<double> range(kComboCount, 1.0);
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    CardMask flop = ParseCardList(spot.flop), turn = 0, river = 0;
    if (spot.isomorphism) {
      SuitPermutation perm;
      CanonicalizeSuits(perm, flop, turn, river);
    }
    BoardRoot root;
    BuildBoardTree(root, flop, -1, -1, spot.isomorphism, HandRules{});
    SetHoles(root, range.data(), range.data());
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  InitHandEvaluatorTables();
  const Spot spots[] = {{"AsKs2s", true}, {"AsKs2d", true}, {"Ah7d2c", true}, {"Ah7d2c", false}};
  for (const Spot& spot : spots)
    printf("board tree and hand lists, flop %s%s: %.1f ms\n", spot.flop, spot.isomorphism ? " iso" : "",
           MedianMillis(spot, 7));
  return 0;
}
