// A small flop-rooted tree made by hand, installed as the current tree, for tests of the
// storage factory and of what applies compression levels to a tree; storage variant names.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/board_tree.h"
#include "model/game_tree.h"
#include "storage/adaptive_river_storage.h"
#include "storage/compressed_river_storage.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"

// Flop decision 0 -> turn decision 1 -> river decisions 2 (three actions) and 6 (two actions).
// The board has 10 root hands, two turns of 7 and 8 hands, and rivers of 5 and 6 hands below
// turn 0 and of 4 hands below turn 1: 75 river regret entries. Average strategies are kept
// and the storages are not made yet.
inline GameTree& InstallHandBuiltFlopTree() {
  const std::vector<NodeRecord> records = {
      {kDecisionNode, -1, 0, 1, 0},   {kDecisionNode, 0, 1, 2, 0},    {kDecisionNode, 1, 0, 3, 0},
      {kShowdownNode, 2, -1, -1, 60}, {kShowdownNode, 2, -1, -1, 80}, {kFoldNode, 2, -1, -1, 50},
      {kDecisionNode, 1, 1, 3, 0},    {kShowdownNode, 6, -1, -1, 50}, {kFoldNode, 6, -1, -1, 50},
      {kFoldNode, 0, -1, -1, 50},
  };
  DeleteGameTree();
  gGameTree = new GameTree;
  GameTree& tree = *gGameTree;
  tree.BuildNodeTable(records);
  tree.storage.averagingMode = 1;
  tree.boardRoot = std::make_unique<BoardRoot>();
  tree.boardRoot->handMasks.resize(10);
  tree.boardRoot->turnHandCounts = {7, 8};
  const std::vector<std::vector<int32_t>> riverHands = {{5, 6}, {4}};
  tree.riverLayouts.resize(tree.maxChildren + 1);
  for (int32_t n = 1; n <= tree.maxChildren; ++n) {
    tree.riverLayouts[n] = std::make_unique<RiverLayout>(BuildRiverLayout(n, riverHands));
  }
  tree.SetSolverParameters(0, 0);
  return tree;
}

// The variant of a storage by name, "none" without one. A compressed river storage shows its
// use and stream mode: "Compressed regrets 1", "Compressed exponent averages 2",
// "Compressed int averages 1".
inline std::string KindOf(const std::unique_ptr<StorageInterface>& storage) {
  if (!storage) return "none";
  if (auto* c = dynamic_cast<const CompressedRiverStorage*>(storage.get())) {
    const char* use = c->RegretUse() ? "regrets" : c->ShortRows() ? "exponent averages" : "int averages";
    return std::string("Compressed ") + use + " " + std::to_string(c->StreamMode());
  }
  if (typeid(*storage) == typeid(AdaptiveRiverStorage)) return "AdaptiveRiverStorage";
  if (typeid(*storage) == typeid(StorageUnit)) return "StorageUnit";
  if (typeid(*storage) == typeid(TurnStorage)) return "TurnStorage";
  if (typeid(*storage) == typeid(RiverStorage)) return "RiverStorage";
  if (typeid(*storage) == typeid(ShortRiverStorage)) return "ShortRiverStorage";
  if (typeid(*storage) == typeid(RiverStorage16)) return "RiverStorage16";
  return "other";
}
