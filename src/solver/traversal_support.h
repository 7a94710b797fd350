// Small pieces shared by the node-by-node traversal, the chance points and the batched passes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "model/game_tree.h"
#include "model/hand_array.h"
#include "storage/storage_interface.h"

// Per-action items of one node visit, inline for the usual few actions so that a visit
// costs no heap allocation. Only the visit's n items are made (value-initialised): clearing
// the whole inline array on every visit showed in the node loops.
template <typename T, size_t kInline>
class InlineActionArray {
 public:
  explicit InlineActionArray(size_t n) : n_(n) {
    if (n > kInline) {
      heap_ = std::make_unique<T[]>(n);
      data_ = heap_.get();
    } else {
      data_ = reinterpret_cast<T*>(inline_);
      for (size_t i = 0; i < n; ++i) new (data_ + i) T();
    }
  }
  ~InlineActionArray() {
    if (!heap_) std::destroy_n(data_, n_);
  }
  InlineActionArray(const InlineActionArray&) = delete;
  InlineActionArray& operator=(const InlineActionArray&) = delete;
  T* data() { return data_; }
  T& operator[](size_t i) { return data_[i]; }

 private:
  alignas(T) unsigned char inline_[kInline * sizeof(T)];
  std::unique_ptr<T[]> heap_;
  T* data_;
  size_t n_;
};

// Per-action arrays of one node visit.
using ActionArrays = InlineActionArray<HandArray, 6>;
// Per-action default shares of a node visit.
using ActionShares = InlineActionArray<float, 8>;

// The defaults of the current strategy: the first action max(1/n, 0.9), the others share the rest.
constexpr void ComputeCurrentStrategyDefaults(size_t n, float* out) {
  const double first = std::max(1.0 / static_cast<double>(n), 0.9);
  out[0] = static_cast<float>(first);
  for (size_t a = 1; a < n; ++a) out[a] = static_cast<float>((1.0 - first) / static_cast<double>(n - 1));
}

// The usual action counts' defaults, worked out when compiling: every strategy read of a walk
// asks for them.
struct CurrentDefaultsTable {
  static constexpr size_t kActions = 8;
  float first[kActions + 1] = {};
  float rest[kActions + 1] = {};
  constexpr CurrentDefaultsTable() {
    for (size_t n = 1; n <= kActions; ++n) {
      float row[kActions] = {};
      ComputeCurrentStrategyDefaults(n, row);
      first[n] = row[0];
      rest[n] = n > 1 ? row[1] : 0.0f;
    }
  }
};
inline constexpr CurrentDefaultsTable kCurrentDefaults;

inline void CurrentStrategyDefaults(size_t n, float* out) {
  if (n == 0) return;  // no actions, no defaults to write
  if (n > CurrentDefaultsTable::kActions) {
    ComputeCurrentStrategyDefaults(n, out);
    return;
  }
  out[0] = kCurrentDefaults.first[n];
  for (size_t a = 1; a < n; ++a) out[a] = kCurrentDefaults.rest[n];
}

// Whether the tree's average strategy is in use: averaging mode 1 from the averaging delay on,
// any other mode but 0 always.
bool AveragingBegun(const GameTree& tree);

// Whether the node's strategy is locked on the board (its regret storage's lock record).
inline bool BoardLocked(const ActionNode& node, int32_t turn, int32_t river) {
  return (node.regretStorage->LockRecord(turn, river)->flags & StorageLockRecord::kLocked) != 0;
}

// A terminal's amount for the traverser: negated where the traverser folded.
inline double TerminalAmount(const GameTree& tree, const ActionNode& node) {
  return node.kind == kFoldNode && node.player == tree.walk.traverser ? -node.amount : node.amount;
}

// A child's values steered by its EV boost (update passes only).
void ApplyEvBoost(const ActionNode& parent, const ActionNode& child, HandArray& values);

// Weight of the reach a split record accumulates: (iteration + 1)^gamma.
double SplitReachWeight(const GameTree& tree);

// Whether the river average rows are read or written by the pass in progress.
bool RiverAverageRowsUsed(const GameTree& tree);

// The settings that walks read, taken from SolverSettings at one point. A setting written
// while a solve runs takes effect from the solver's next iteration or progress report.
struct WalkSettings {
  uint8_t riverStrategy = 1;
  int32_t simdLevel = 8;
  int32_t numaMode = 0;
  uint8_t adaptivePrecision = 1;
  double precisionExponent = 0.0;
};
WalkSettings TakeWalkSettings();

// Takes the river-strategy switch for the walk that starts, which reads the tree's copy
// throughout. Under the solver lock, or with no solve running.
void TakeRiverStrategySwitch(GameTree& tree);
// Starts a walk over the storages in the given traversal mode: sets the mode and the settings
// the walk goes by (those of the moment where none are given).
void BeginWalk(GameTree& tree, PassMode mode, const WalkSettings& settings);
void BeginWalk(GameTree& tree, PassMode mode);
