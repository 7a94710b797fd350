// Small pieces shared by the node-by-node traversal, the chance points and the batched passes.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "model/game_tree.h"
#include "model/hand_array.h"

// Per-action arrays of one node visit: inline for the usual few actions.
class ActionArrays {
 public:
  explicit ActionArrays(size_t n) {
    if (n > kInline) heap_ = std::make_unique<HandArray[]>(n);
  }
  HandArray* data() { return heap_ ? heap_.get() : inline_.data(); }
  HandArray& operator[](size_t i) { return data()[i]; }

 private:
  static constexpr size_t kInline = 6;
  std::array<HandArray, kInline> inline_;
  std::unique_ptr<HandArray[]> heap_;
};

// Per-action default shares of a node visit: inline for the usual few actions, so a strategy
// read costs no heap allocation.
class ActionShares {
 public:
  explicit ActionShares(size_t n) {
    if (n > kInline) heap_ = std::make_unique<float[]>(n);
  }
  float* data() { return heap_ ? heap_.get() : inline_.data(); }
  float& operator[](size_t i) { return data()[i]; }

 private:
  static constexpr size_t kInline = 8;
  std::array<float, kInline> inline_{};
  std::unique_ptr<float[]> heap_;
};

// The defaults of the current strategy: the first action max(1/n, 0.9), the others share the rest.
void CurrentStrategyDefaults(size_t n, float* out);

// Whether the tree's average strategy is in use: averaging mode 1 from the averaging delay on,
// any other mode but 0 always.
bool AveragingBegun(const GameTree& tree);

// A terminal's amount for the traverser: negated where the traverser folded.
inline double TerminalAmount(const GameTree& tree, const ActionNode& node) {
  return node.kind == kFoldNode && node.player == tree.traverser ? -node.amount : node.amount;
}

// A child's values steered by its EV boost (update passes only).
void ApplyEvBoost(const ActionNode& parent, const ActionNode& child, HandArray& values);

// Weight of the reach a split record accumulates: (iteration + 1)^gamma.
double SplitReachWeight(const GameTree& tree);

// Whether the river average rows are read or written by the pass in progress.
bool RiverAverageRowsUsed(const GameTree& tree);
