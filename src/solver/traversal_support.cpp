#include "solver/traversal_support.h"

#include <algorithm>
#include <cmath>

#include "solver/vector_ops.h"

void ApplyEvBoost(const ActionNode& parent, const ActionNode& child, HandArray& values) {
  float b = child.evBoost;
  if (child.kind == kFoldNode) {
    Scale(values, 1.0f - b);
  } else if (child.kind == kShowdownNode || child.street > parent.street) {
    ScaleBySign(values, 1.0f + b, static_cast<float>(1.0 / (1.0 + static_cast<double>(b))));
  } else {
    ScalePositive(values, 1.0f + b);
  }
}

double SplitReachWeight(const GameTree& tree) {
  return std::pow(static_cast<double>(tree.iteration) + 1.0, static_cast<double>(gAveragingExponent));
}

namespace {

void ComputeDefaults(size_t n, float* out) {
  const double first = std::max(1.0 / static_cast<double>(n), 0.9);
  out[0] = static_cast<float>(first);
  for (size_t a = 1; a < n; ++a) out[a] = static_cast<float>((1.0 - first) / static_cast<double>(n - 1));
}

// The defaults of the usual action counts, worked out once: every strategy read asks for them.
constexpr size_t kTabledActions = 8;
struct DefaultsTable {
  float first[kTabledActions + 1];
  float rest[kTabledActions + 1];
  DefaultsTable() {
    for (size_t n = 1; n <= kTabledActions; ++n) {
      float row[kTabledActions];
      ComputeDefaults(n, row);
      first[n] = row[0];
      rest[n] = n > 1 ? row[1] : 0.0f;
    }
  }
};
}  // namespace

void CurrentStrategyDefaults(size_t n, float* out) {
  if (n == 0) return;  // no actions, no defaults to write
  if (n > kTabledActions) {
    ComputeDefaults(n, out);
    return;
  }
  static const DefaultsTable table;
  out[0] = table.first[n];
  for (size_t a = 1; a < n; ++a) out[a] = table.rest[n];
}

bool AveragingBegun(const GameTree& tree) {
  return tree.averagingMode != 0 &&
         (tree.averagingMode != 1 || tree.iteration > gSolverSettings.averaging_delay);
}

bool RiverAverageRowsUsed(const GameTree& tree) {
  const bool begun = AveragingBegun(tree);
  // Evaluations read the averages whenever averaging has begun; updates only in the
  // iterations that accumulate them.
  bool thisPass = tree.passMode != 1 || tree.averageThisIteration;
  return begun && thisPass && tree.riverStrategy;
}

void TakeRiverStrategySwitch(GameTree& tree) { tree.riverStrategy = gSolverSettings.river_strategy; }

void BeginWalk(GameTree& tree, int mode) {
  tree.passMode = mode;
  TakeRiverStrategySwitch(tree);
}
