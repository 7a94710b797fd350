// Building spots and running the solver's passes directly, without the solver thread.
#pragma once

#include <omp.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "model/cards.h"
#include "model/game_tree.h"
#include "model/tree_test_support.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/traversal.h"

namespace solver_test {

// Combo weights by text ("AhKd": 1.0) into a 1326-entry range by ComboIndex.
inline std::vector<double> RangeOf(const std::map<std::string, double>& combos) {
  std::vector<double> range(kComboCount, 0.0);
  for (const auto& [text, weight] : combos) {
    CardMask mask = ParseCardList(text);
    Card lo = LowestCard(mask);
    Card hi = LowestCard(mask & (mask - 1));
    range[ComboIndexOf(lo, hi)] = weight;
  }
  return range;
}

// Every combo of the listed hand classes ("AA", "KQs", "T9o") with weight 1.
inline std::vector<double> ClassRange(const std::vector<std::string>& classes) {
  static const std::string kRanks = "23456789TJQKA";
  std::vector<double> range(kComboCount, 0.0);
  for (const std::string& c : classes) {
    int r1 = static_cast<int>(kRanks.find(c[0]));
    int r2 = static_cast<int>(kRanks.find(c[1]));
    for (int s1 = 0; s1 < 4; ++s1) {
      for (int s2 = 0; s2 < 4; ++s2) {
        Card a = s1 * 13 + r1;
        Card b = s2 * 13 + r2;
        if (a == b) continue;
        bool suited = s1 == s2;
        if (c.size() == 3 && (c[2] == 's') != suited) continue;
        if (r1 == r2 && a > b) continue;
        range[a < b ? ComboIndexOf(a, b) : ComboIndexOf(b, a)] = 1.0;
      }
    }
  }
  return range;
}

struct Spot {
  std::string board;
  std::vector<double> oop;
  std::vector<double> ip;
  std::vector<std::string> lines;
  double pot = 100;
};

// Builds the spot as the current tree (storages allocated) on the model settings as they
// stand (isomorphism, low card).
inline GameTree& BuildWithCurrentSettings(const Spot& spot) {
  gPot[0] = 0;
  gPot[1] = 0;
  gPot[2] = spot.pot;
  tree_test::SetBoard(spot.board);
  gRange[0] = spot.oop;
  gRange[1] = spot.ip;
  tree_test::SetLines(spot.lines);
  BuildGameTree(/*withEstimate=*/true);
  GameTree& tree = *gGameTree;
  AllocateAllStorages(tree);
  return tree;
}

// Builds the spot as the current tree (storages allocated), single-threaded passes.
inline GameTree& Build(const Spot& spot) {
  tree_test::ResetModel();
  return BuildWithCurrentSettings(spot);
}

inline void Iterate(GameTree& tree, int n) {
  for (int i = 0; i < n; ++i) RunIteration(&tree);
}

struct Results {
  double ev[2];
  double mes[2];
  double exploitability;
};

inline Results Evaluate(GameTree& tree) {
  double p0[2], p1[2];
  ExploitabilityResult r = ComputeExploitability(&tree, p0, p1);
  double h = 0.5 * tree.pot;
  return {{p0[1] + h, p1[1] + h}, {p0[0] + h, p1[0] + h}, r.exploitability};
}

// Process-wide solver settings a test changes, restored at the end of its scope.
struct SettingsGuard {
  int simd = gSolverSettings.simd_level;
  int threads = GetThreadCount();
  int delay = gSolverSettings.averaging_delay;
  int numa = gSolverSettings.numa_mode;
  ~SettingsGuard() {
    gSolverSettings.simd_level = simd;
    SetThreadCount(threads);
    gSolverSettings.averaging_delay = delay;
    gSolverSettings.numa_mode = numa;
    omp_set_num_threads(MaxThreadCount());
  }
};

}  // namespace solver_test
