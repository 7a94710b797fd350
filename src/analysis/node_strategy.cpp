#include "analysis/node_strategy.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "shell/settings.h"
#include "solver/solver_lock.h"
#include "solver/traversal.h"
#include "solver/traversal_support.h"
#include "storage/storage_interface.h"

namespace {

// The strategy a query shows: the average a few iterations after averaging began, when the
// node keeps one; the current strategy with the uniform default before, and at river nodes
// made without an average storage. With the river-strategy switch off a river node shows its
// current strategy too, as the walks then read it: every figure printed under one setting of
// the switch describes one profile, even where river averages made earlier still exist.
void ReadQueryStrategy(const GameTree& tree, const ActionNode& node, HandArray* out, int32_t turn,
                       int32_t river, uint8_t riverStrategy) {
  const bool average = node.averageStorage != nullptr && (node.street < 3 || riverStrategy != 0);
  if (tree.iteration > gSolverSettings.averaging_delay + 2 && average) {
    AverageStrategy(node, out, turn, river);
  } else {
    UniformDefaultStrategy(node, out, turn, river);
  }
}

// Per child, the rows read as 1326 real-suit values. A share is clamped into [0, 1]: shares
// worked out from rounded entries can fall a rounding step outside.
std::vector<std::vector<double>> SharesPerCombo(const GameTree& tree, const ActionNode& node,
                                                const HandArray* rows, Card turn, Card river,
                                                const BoardIndices& indices) {
  const std::vector<double>& range = tree.ranges[node.player & 1];
  std::vector<std::vector<double>> out(node.children.size());
  for (size_t a = 0; a < out.size(); ++a) {
    out[a] = HandValuesToCombos(tree, rows[a], turn, river, indices);
    for (int c = 0; c < kComboCount; ++c) {
      double& share = out[a][c];
      if (range[c] == 0) {
        share = 0;
      } else if (share < 0) {
        share = 0;
      } else if (share > 1) {
        share = 1;
      }
    }
  }
  return out;
}

// The shares of every read, in order. Re-solves take the solver lock themselves: all of them
// run before any hold. With `oneSolverHold` every read is under one hold of the solver lock;
// without, each read takes only its node's lock (NodeRowsLock), so a single read of a river
// node waits for no more than its turn card.
std::vector<std::vector<std::vector<double>>> ReadStrategies(GameTree& tree,
                                                             const std::vector<StrategyRead>& reads,
                                                             bool oneSolverHold) {
  std::vector<BoardIndices> indices(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    indices[i] = ResolveBoardIndices(reads[i].turn, reads[i].river);
    PrepareNodeRows(tree, tree.nodes[reads[i].node], indices[i]);
  }
  std::vector<std::unique_ptr<HandArray[]>> rows(reads.size());
  // One reading of the switch for all reads, as a walk takes it once.
  const uint8_t riverStrategy = TakeWalkSettings().riverStrategy;
  {
    std::optional<SolverLockGuard> hold;
    if (oneSolverHold) hold.emplace(gSolverMutex);
    for (size_t i = 0; i < reads.size(); ++i) {
      ActionNode& node = tree.nodes[reads[i].node];
      rows[i].reset(new HandArray[node.children.size()]);
      std::optional<RiverSubtreeAccess> access;
      if (oneSolverHold) {
        access.emplace(SolverLockHeld{}, node, indices[i].turn);
      } else {
        access.emplace(tree, node, indices[i].turn, /*write=*/false);
      }
      ReadQueryStrategy(tree, node, rows[i].get(), indices[i].turn, indices[i].river, riverStrategy);
    }
  }
  std::vector<std::vector<std::vector<double>>> out(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    out[i] = SharesPerCombo(tree, tree.nodes[reads[i].node], rows[i].get(), reads[i].turn, reads[i].river,
                            indices[i]);
  }
  return out;
}

}  // namespace

std::vector<std::vector<double>> GetNodeStrategies(int32_t nodeIndex, Card turn, Card river) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return {};
  return std::move(ReadStrategies(*tree, {{nodeIndex, turn, river}}, /*oneSolverHold=*/false)[0]);
}

std::vector<std::vector<std::vector<double>>> GetNodeStrategiesTogether(
    const std::vector<StrategyRead>& reads) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return std::vector<std::vector<std::vector<double>>>(reads.size());
  return ReadStrategies(*tree, reads, /*oneSolverHold=*/true);
}

void GetLockedCombos(int32_t nodeIndex, Card turn, Card river, std::vector<double>& out) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return;
  ActionNode& node = tree->nodes[nodeIndex];
  BoardIndices indices = ResolveBoardIndices(turn, river);
  PrepareNodeRows(*tree, node, indices);
  HandArray mask;
  {
    RiverSubtreeAccess access(*tree, node, indices.turn, /*write=*/false);
    const StorageLockRecord& record = *node.regretStorage->LockRecord(indices.turn, indices.river);
    mask.count = node.regretStorage->HandCount(indices.turn, indices.river);
    mask.EnsureAllocated(/*zero=*/true);
    if (record.mask != nullptr) {
      int32_t n = std::min(mask.count, record.maskLength);
      for (int32_t i = 0; i < n; ++i) mask.data[i] = static_cast<float>(record.mask[i]);
    }
  }
  out = HandValuesToCombos(*tree, mask, turn, river, indices);
}
