/*
 * Creates the regret and average storages of each decision node according to its street. On the
 * river, the storage kind depends on the root street, the file format version and the two
 * compression modes. AllocateNodeStorages creates the storages for the whole tree and totals their
 * entries without allocating buffers. AllocateSubtreeStorages creates and allocates storages
 * recursively, only for trees with a forgotten street. ReconfigureGame stores new modes first,
 * then rebuilds the storages and resets the solver, and the rebuild relies on that order.
 */
#include "storage/storage_factory.h"

#include <memory>

#include "model/board_tree.h"
#include "model/game_tree.h"
#include "shell/settings.h"
#include "solver/engine_services.h"
#include "storage/adaptive_river_storage.h"
#include "storage/compressed_river_storage.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"

namespace {

constexpr int32_t kAverageMode16 = 3;

bool IsStreamMode(int32_t mode) { return mode == 1 || mode == 2; }

std::unique_ptr<StorageInterface> MakeRiverRegretStorage(const RiverLayout* layout, int32_t rootStreet,
                                                         const int32_t modes[2], bool atLeast5) {
  // Trees rooted on the river, and turn-rooted trees from format 5 on, keep river regrets as
  // floats. Only flop-rooted trees, and turn-rooted trees before format 5, reach the compressed or
  // 16-bit choices.
  if (rootStreet == 3 || (rootStreet == 2 && atLeast5)) return std::make_unique<RiverStorage>(layout);
  if (modes[0] != 0) {
    return std::make_unique<CompressedRiverStorage>(layout, /*regretUse=*/true, /*hasExponents=*/false,
                                                    modes[0]);
  }
  return std::make_unique<ShortRiverStorage>(layout);
}

std::unique_ptr<StorageInterface> MakeRiverAverageStorage(const RiverLayout* layout, int32_t rootStreet,
                                                          const int32_t modes[2], bool keepAverage,
                                                          bool atLeast10) {
  // A null return means the node keeps no river average.
  if (!keepAverage || gSolverSettings.river_strategy == 0) return nullptr;
  // The 16-bit average mode applies only to flop-rooted trees. Format 10 and later selects the
  // fixed 16-bit storage.
  if (modes[1] == kAverageMode16 && rootStreet == 1) {
    if (atLeast10) return std::make_unique<RiverStorage16>(layout);
    return std::make_unique<AdaptiveRiverStorage>(layout);
  }
  if (IsStreamMode(modes[1])) {
    // With whole regrets (level low) no coded rows end the process: their streams throw.
    return std::make_unique<CompressedRiverStorage>(layout, /*regretUse=*/false, /*hasExponents=*/atLeast10,
                                                    modes[1], /*streamFailuresThrow=*/modes[0] == 0);
  }
  return std::make_unique<RiverStorage>(layout);
}

// The tree's layout for the node's action count, or null when it has none.
const RiverLayout* RiverLayoutFor(const GameTree& tree, const ActionNode& node) {
  const size_t actions = node.children.size();
  // An action count beyond the tree's layouts gives null instead of indexing out of range.
  return actions < tree.riverLayouts.size() ? tree.riverLayouts[actions].get() : nullptr;
}

}  // namespace

void CreateStorages(ActionNode& node, const BoardRoot& boardRoot, const RiverLayout* layout,
                    uint64_t totals[4], bool keepAverage, int32_t rootStreet, const int32_t modes[2],
                    bool atLeast5, bool atLeast10) {
  if (!node.IsDecision()) return;
  // Both storages are dropped and the allocated flag cleared before any new storage is made, so a
  // rebuild never keeps a buffer from the old modes.
  node.regretStorage.reset();
  node.averageStorage.reset();
  node.allocated = 0;
  const int32_t actions = static_cast<int32_t>(node.children.size());
  switch (node.street) {
    case 1:
      node.regretStorage = std::make_unique<StorageUnit>(actions, boardRoot.HandCount());
      if (keepAverage) node.averageStorage = std::make_unique<StorageUnit>(actions, boardRoot.HandCount());
      break;
    case 2:
      node.regretStorage = std::make_unique<TurnStorage>(actions, boardRoot.turnHandCounts);
      if (keepAverage) node.averageStorage = std::make_unique<TurnStorage>(actions, boardRoot.turnHandCounts);
      break;
    case 3:
      node.regretStorage = MakeRiverRegretStorage(layout, rootStreet, modes, atLeast5);
      node.averageStorage = MakeRiverAverageStorage(layout, rootStreet, modes, keepAverage, atLeast10);
      break;
    default:
      // Streets other than 1 to 3 leave the node without storages and add nothing to the totals.
      return;
  }
  // Entries are counted per street, and EntryCount is given -1 as its argument.
  totals[node.street] += static_cast<uint64_t>(node.regretStorage->EntryCount(-1));
}

void AllocateNodeStorages(GameTree& tree) {
  const bool keepAverage = tree.storage.averagingMode != 0;
  const int32_t rootStreet = tree.RootStreet();
  const bool atLeast5 = tree.storage.formatVersion >= 5;
  const bool atLeast10 = tree.storage.formatVersion >= 10;
  auto remade = [&](const ActionNode& node) {
    // With a forgotten street, nodes on that street and later are skipped here.
    // AllocateSubtreeStorages creates those later.
    return tree.forgottenStreet < 0 || node.street < tree.forgottenStreet;
  };
  // Totals are zeroed before the loop, so skipped nodes add nothing to them.
  for (uint64_t& total : tree.storage.entryTotals) total = 0;
  for (ActionNode& node : tree.nodes) {
    if (!remade(node)) continue;
    CreateStorages(node, *tree.boardRoot, RiverLayoutFor(tree, node), tree.storage.entryTotals, keepAverage,
                   rootStreet, tree.storage.compressionModes, atLeast5, atLeast10);
  }
  tree.iteration = 0;
  tree.storage.storagesReady = 0;
  // The multiplier is 6 bytes per entry with averages and 2 without. For example, 1000 river
  // entries with averages scale to 6000.
  const uint64_t bytesPerEntry = keepAverage ? 6 : 2;
  for (int street = 0; street < 4; ++street)
    tree.storage.scaledTotals[street] = tree.storage.entryTotals[street] * bytesPerEntry;
}

void AllocateSubtreeStorages(GameTree& tree, ActionNode& node, bool force) {
  if (tree.forgottenStreet < 0) return;
  // An allocated node is recreated only when force is set.
  if (node.IsDecision() && (force || node.allocated == 0)) {
    CreateStorages(node, *tree.boardRoot, RiverLayoutFor(tree, node), tree.storage.entryTotals,
                   tree.storage.averagingMode != 0, tree.RootStreet(), tree.storage.compressionModes,
                   tree.storage.formatVersion >= 5, tree.storage.formatVersion >= 10);
    // The node counts as allocated only if its regret storage allocates and, when it has one, its
    // average storage allocates too.
    if (node.regretStorage->Allocate() && (!node.averageStorage || node.averageStorage->Allocate())) {
      node.allocated = 1;
    }
  }
  for (int32_t child : node.children) AllocateSubtreeStorages(tree, tree.nodes[child], force);
}

void ReconfigureGame(int32_t regretMode, int32_t averageMode) {
  if (gGameTree == nullptr) return;
  GameTree& tree = *gGameTree;
  // New modes must be stored before the rebuild, since the storage choice reads them from the
  // tree.
  tree.SetSolverParameters(regretMode, averageMode);
  AllocateNodeStorages(tree);
  ResetSolverState();
}
