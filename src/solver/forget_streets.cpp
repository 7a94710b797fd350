#include "solver/forget_streets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "model/node_paths.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/engine_services.h"
#include "solver/progress.h"
#include "solver/resolve_subgame.h"
#include "solver/split_solving.h"
#include "solver/vector_ops.h"
#include "storage/storage_factory.h"
#include "storage/storage_interface.h"

namespace {

constexpr float kSmallestScaledSum = 1.1920929e-7f;  // 2^-23

float FloatSum(const HandArray& array) {
  float sum = 0.0f;
  if (array.data == nullptr) return sum;
  for (int32_t i = 0; i < array.count; ++i) sum += array.data[i];
  return sum;
}

// One player's reach of a forgotten split: recomputed from the strategies when it carries
// weight (and then not worth storing), else the sums the solver gathered; scaled to 200.
// Sums kept as gathered remember their weight per unit of `weight`, the iterations' weight;
// sums a forget froze before remember what they did then. Takes the collected buffer rather
// than copying it: nothing here may fail once storages have gone.
void FixReach(HandArray& stored, uint8_t& notStored, double& kept, HandArray& collected, double threshold,
              double weight, bool frozen) {
  if (static_cast<double>(FloatSum(collected)) > threshold) {
    stored = std::move(collected);
    notStored = 1;
  } else {
    notStored = 0;
  }
  if (notStored != 0 || !frozen) kept = 0.0;
  if (stored.data == nullptr) return;
  float sum = FloatSum(stored);
  if (notStored == 0 && !frozen && weight > 0.0) kept = static_cast<double>(sum) / weight;
  if (sum > kSmallestScaledSum) {
    float factor = kStoredReachSum / sum;
    for (int32_t i = 0; i < stored.count; ++i) stored.data[i] *= factor;
  }
}

// Nothing is forgotten and no subgame counts as re-solved.
void EndForgottenState(GameTree& tree) {
  tree.forgottenStreet = -1;
  tree.flags &= ~kIncompleteTreeFlag;
  for (ActionNode& node : tree.nodes) ClearSolvedBits(node);
}

}  // namespace

double GatheredReachWeight(int64_t iterations) {
  double sum = 0.0;
  for (int64_t t = 0; t < iterations; ++t) sum += std::pow(static_cast<double>(t) + 1.0, gAveragingExponent);
  return sum;
}

void ThawSplitRecord(SplitRecord& record, double weight, const double totals[2]) {
  if (record.splitState != 0) {
    for (int p : {0, 1}) {
      HandArray& sums = record.Reach(p);
      const double stored = FloatSum(sums);
      // Sums kept as gathered weigh what they did: the reach the average strategies bring to a
      // line they seldom take can be far below what the iterations brought there.
      const double reach = record.keptReach[p] > 0.0 ? record.keptReach[p] : totals[p];
      // A split the strategies no longer reach keeps what it holds: nothing is added to it.
      if (weight > 0.0 && reach > 0.0 && stored > 0.0) {
        Scale(sums, static_cast<float>(weight * reach / stored));
      }
    }
  }
  record.splitState = 0;
  record.keptReach[0] = record.keptReach[1] = 0.0;
}

SplitThaws PrepareEndOfForgottenStreets(GameTree& tree) {
  SplitThaws thaws;
  for (int32_t street : {2, 3}) {
    bool frozen = false;
    for (const ActionNode& node : tree.nodes) {
      if (node.street != street) continue;
      for (const SplitRecord& record : node.splitRecords) frozen = frozen || record.splitState != 0;
    }
    if (!frozen) continue;
    SplitSubgameList list = CollectRootSubgames(tree, street);
    for (const auto& subgame : list) {
      SplitRecord* record = SubgameRecord(*subgame->node, street, subgame->turn);
      if (record == nullptr || record->splitState == 0) continue;
      thaws.push_back({record, {FloatSum(subgame->ownReach), FloatSum(subgame->reach)}});
    }
  }
  return thaws;
}

bool ForgetStreets(GameTree& tree, int32_t street) {
  // Every allocation comes before the first storage goes: a failure leaves the tree as it was
  // (at most its cached results made anew).
  // 1. Fresh results and split values under the strategies about to be forgotten.
  if (!RefreshResultsCache(tree)) return false;

  // 2. Both players' reach at every split of the street (read from the streets before it).
  SplitSubgameList list = CollectRootSubgames(tree, street);

  // 3. The storages of the forgotten streets go; solved bits would name rows that went too.
  for (ActionNode& node : tree.nodes) {
    if (node.street < street) continue;
    node.regretStorage.reset();
    node.averageStorage.reset();
    node.allocated = 0;
    ClearSolvedBits(node);
  }

  // 4. Reach below 1% of the largest split's is kept as gathered (a saved tree stores it).
  double largest = 0.0;
  for (const auto& subgame : list) {
    largest = std::max(largest,
                       static_cast<double>(std::max(FloatSum(subgame->ownReach), FloatSum(subgame->reach))));
  }
  const double threshold = 0.01 * largest;

  // 5. Fixed, scaled and frozen.
  const double weight = GatheredReachWeight(tree.iteration);
  for (const auto& subgame : list) {
    SplitRecord* record = SubgameRecord(*subgame->node, street, subgame->turn);
    if (record == nullptr) continue;
    const bool frozen = record->splitState != 0;
    FixReach(record->arrays[0], record->reach0Missing, record->keptReach[0], subgame->ownReach, threshold,
             weight, frozen);
    FixReach(record->arrays[1], record->reach1Missing, record->keptReach[1], subgame->reach, threshold,
             weight, frozen);
    record->splitState = 1;
  }

  // 6. The tree is incomplete until the streets are rebuilt.
  tree.flags = (tree.flags & ~kNewTreeFlag) | kIncompleteTreeFlag;
  tree.forgottenStreet = street;
  return true;
}

void RebuildForgottenStreets(GameTree& tree) {
  const int32_t forgotten = tree.forgottenStreet;
  if (forgotten < 0) return;
  const bool keepAverage = tree.storage.averagingMode != 0;
  for (int32_t street = forgotten; street <= 3; ++street) {
    // a. New storages where a node has none allocated (re-solved subtrees keep theirs);
    // the entry total of the street counts what is made here.
    tree.storage.entryTotals[street] = 0;
    for (ActionNode& node : tree.nodes) {
      if (node.street != street || !node.IsDecision() || node.allocated != 0) continue;
      ClearSolvedBits(node);
      const size_t actions = node.children.size();
      const RiverLayout* layout =
          actions < tree.riverLayouts.size() ? tree.riverLayouts[actions].get() : nullptr;
      CreateStorages(node, *tree.boardRoot, layout, tree.storage.entryTotals, keepAverage, tree.RootStreet(),
                     tree.storage.compressionModes, tree.storage.formatVersion >= 5,
                     tree.storage.formatVersion >= 10);
    }
    // b. Byte estimates: six bytes an entry where averages are kept on the street, else two.
    bool averages = keepAverage && (street < 3 || gSolverSettings.river_strategy);
    tree.storage.scaledTotals[street] = tree.storage.entryTotals[street] * (averages ? 6 : 2);
    // c. Allocation; a failure leaves the node unallocated.
    for (ActionNode& node : tree.nodes) {
      if (node.street != street || node.regretStorage == nullptr || node.allocated != 0) continue;
      if (node.regretStorage->Allocate() &&
          (node.averageStorage == nullptr || node.averageStorage->Allocate())) {
        node.allocated = 1;
      }
    }
  }
  // A node that failed is tried again by the next allocation walk.
  tree.storage.storagesReady = 0;
  tree.flags &= ~kIncompleteTreeFlag;
}

void ThawSplitRecords(GameTree& tree, const SplitThaws& thaws) {
  const double weight = GatheredReachWeight(tree.iteration);
  for (const auto& [record, totals] : thaws) ThawSplitRecord(*record, weight, totals.data());
}

void EndForgottenStreets(GameTree& tree, const SplitThaws& thaws) {
  ThawSplitRecords(tree, thaws);
  for (ActionNode& node : tree.nodes) {
    for (SplitRecord& record : node.splitRecords) {
      record.splitState = 0;
      record.keptReach[0] = record.keptReach[1] = 0.0;
    }
  }
  EndForgottenState(tree);
}

void EndForgottenStreets(GameTree& tree) { EndForgottenStreets(tree, PrepareEndOfForgottenStreets(tree)); }

void DiscardSplitState(GameTree& tree) {
  EndForgottenState(tree);
  for (ActionNode& node : tree.nodes) {
    for (SplitRecord& record : node.splitRecords) record = SplitRecord{};
  }
  tree.caches.resultsStamp = -1;
}
