/*
 * Helpers the traversals share: EV-boost scaling of a child's values, the weight split records
 * accumulate reach with, the tests for whether average strategies are in use, and the capture of
 * solver settings into the tree's walk state. BeginWalk copies one WalkSettings snapshot into
 * tree.walk and into the process-wide regret-coding globals, so a walk goes by the settings of its
 * start and not by SolverSettings as they change during it.
 */
#include "solver/traversal_support.h"

#include <algorithm>
#include <cmath>

#include "solver/vector_ops.h"
#include "storage/short_river_storage.h"

// Fold children lose a share b of their values; showdowns and children on a later street scale
// gains by 1 + b and losses by 1 / (1 + b), so b = 0.25 gives 1.25 and 0.8; any other child scales
// only its positive values.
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
  // With iteration 3 and an exponent of 2 the weight is (3 + 1)^2 = 16.
  return std::pow(static_cast<double>(tree.iteration) + 1.0, static_cast<double>(gAveragingExponent));
}

bool AveragingBegun(const GameTree& tree) {
  return tree.storage.averagingMode != 0 &&
         (tree.storage.averagingMode != 1 || tree.iteration > gSolverSettings.averaging_delay);
}

bool RiverAverageRowsUsed(const GameTree& tree) {
  const bool begun = AveragingBegun(tree);
  // Evaluations read the averages whenever averaging has begun; updates only in the
  // iterations that accumulate them.
  bool thisPass = tree.walk.passMode != kModeUpdate || tree.walk.averageThisIteration;
  return begun && thisPass && tree.walk.riverStrategy;
}

void TakeRiverStrategySwitch(GameTree& tree) { tree.walk.riverStrategy = gSolverSettings.river_strategy; }

WalkSettings TakeWalkSettings() {
  WalkSettings settings;
  settings.riverStrategy = gSolverSettings.river_strategy;
  settings.simdLevel = gSolverSettings.simd_level;
  settings.numaMode = gSolverSettings.numa_mode;
  settings.adaptivePrecision = gSolverSettings.adaptive_precision;
  settings.precisionExponent = gSolverSettings.precision_exponent;
  return settings;
}

void BeginWalk(GameTree& tree, PassMode mode, const WalkSettings& settings) {
  tree.walk.passMode = mode;
  tree.walk.riverStrategy = settings.riverStrategy;
  tree.walk.simdLevel = settings.simdLevel;
  tree.walk.numaMode = settings.numaMode;
  // The river storages know no tree: the walk's regret coding is process-wide, which holds
  // since every walk runs under the solver lock.
  gWalkAdaptivePrecision = settings.adaptivePrecision;
  gWalkPrecisionExponent = settings.precisionExponent;
}

void BeginWalk(GameTree& tree, PassMode mode) { BeginWalk(tree, mode, TakeWalkSettings()); }
