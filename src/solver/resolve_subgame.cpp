#include "solver/resolve_subgame.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/board_tree.h"
#include "model/game_tree.h"
#include "model/hand_array_copy.h"
#include "model/node_paths.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/board_transfers.h"
#include "solver/engine_services.h"
#include "solver/progress.h"
#include "solver/river_row_groups.h"
#include "solver/solver_lock.h"
#include "solver/solver_thread.h"
#include "solver/traversal.h"
#include "solver/traversal_support.h"
#include "storage/storage_factory.h"
#include "storage/storage_interface.h"

namespace {

constexpr int kMaxResolveCycles = 1000;
constexpr int kFirstMeasureCycle = 50;
constexpr int kMeasureEvery = 25;

// Holds the tree's counter and river-averaging flag for the length of one re-solve, and
// marks the walk as a re-solve (its passes descend below the splits), on every way out. The
// tree's flags are left alone: a re-solve fills storages that exist, so a rebuilt tree stays
// complete and go may run on it.
class ResolveStateGuard {
 public:
  explicit ResolveStateGuard(GameTree& tree)
      : tree_(tree), savedIteration_(tree.iteration), savedAverage_(tree.walk.averageThisIteration) {
    tree_.walk.resolvingSubgame = 1;
    tree_.iteration = 0;
  }
  ~ResolveStateGuard() {
    tree_.iteration = savedIteration_;
    tree_.walk.resolvingSubgame = 0;
    tree_.walk.averageThisIteration = savedAverage_;
  }
  ResolveStateGuard(const ResolveStateGuard&) = delete;
  ResolveStateGuard& operator=(const ResolveStateGuard&) = delete;

 private:
  GameTree& tree_;
  int32_t savedIteration_;
  uint8_t savedAverage_;
};

bool HasData(const HandArray& array, int32_t count) {
  if (array.data == nullptr || array.count != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (array.data[i] != 0.0f) return true;
  }
  return false;
}

// Clears the solved bits of every split root in the subtree whose storages are about to be
// made afresh (all of them with force, else those not allocated).
void ClearSolvedBitsBelow(GameTree& tree, ActionNode& node, bool force) {
  if (!node.IsDecision()) return;
  if (force || node.allocated == 0) ClearSolvedBits(node);
  for (int32_t child : node.children) ClearSolvedBitsBelow(tree, tree.nodes[child], force);
}

// The root's storages made afresh (Create, then Allocate on both); allocated when both hold.
void RemakeRootStorages(GameTree& tree, ActionNode& root) {
  ClearSolvedBits(root);
  const size_t actions = root.children.size();
  const RiverLayout* layout = actions < tree.riverLayouts.size() ? tree.riverLayouts[actions].get() : nullptr;
  CreateStorages(root, *tree.boardRoot, layout, tree.storage.entryTotals, tree.storage.averagingMode != 0,
                 tree.RootStreet(), tree.storage.compressionModes, tree.storage.formatVersion >= 5,
                 tree.storage.formatVersion >= 10);
  if (root.regretStorage != nullptr && root.regretStorage->Allocate() &&
      (root.averageStorage == nullptr || root.averageStorage->Allocate())) {
    root.allocated = 1;
  }
}

}  // namespace

bool IsSubgameSolved(const SplitRecord& record, int32_t card) {
  if (card < 0 || card >= kTurnSlots) return false;
  return (record.splitValue >> card & 1u) != 0;
}

void MarkSubgameSolved(SplitRecord& record, int32_t card) {
  if (card < 0 || card >= kTurnSlots) return;
  record.splitValue |= uint64_t{1} << card;
}

void ClearSolvedBits(ActionNode& node) {
  for (SplitRecord& record : node.splitRecords) record.splitValue = 0;
}

double CompatibleReachMass(const HandArray& own, const HandArray& opp, const std::vector<CardMask>& hands) {
  const int32_t n = static_cast<int32_t>(hands.size());
  if (own.data == nullptr || opp.data == nullptr || own.count < n || opp.count < n) return 0.0;
  // Compatible mass of hand i = total - (mass on its first card) - (mass on its second card)
  // + its own entry, which both card sums counted.
  std::array<double, kCardCount> cardMass{};
  // A hand mask holds two cards; the bound keeps a malformed one inside the table.
  auto low = [](CardMask m) { return std::min(LowestCard(m), kCardCount - 1); };
  auto high = [&](CardMask m) { return low(m & (m - 1)); };
  double total = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    double w = opp.data[j];
    total += w;
    CardMask m = hands[j];
    cardMass[low(m)] += w;
    cardMass[high(m)] += w;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    CardMask m = hands[i];
    double compatible = total - cardMass[low(m)] - cardMass[high(m)] + opp.data[i];
    sum += static_cast<double>(own.data[i]) * compatible;
  }
  return sum;
}

double ComputeSubgameBestResponse(const HandArray& bv, const HandArray& own, const HandArray& opp,
                                  const std::vector<CardMask>& hands) {
  const int32_t n = static_cast<int32_t>(hands.size());
  if (n == 0) return 0.0;
  double mass = CompatibleReachMass(own, opp, hands);
  double result = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double b = bv.data != nullptr && i < bv.count ? bv.data[i] : 0.0;
    double o = own.data != nullptr && i < own.count ? own.data[i] : 0.0;
    result += b * o / mass;
  }
  return result;
}

double SolveSubgame(GameTree& tree, ActionNode& root, int32_t turn, int32_t river, bool force) {
  if (IsSolverRunning() || !root.IsDecision() || root.splitRecords.empty()) return 0.0;
  const BoardRoot& board = *tree.boardRoot;
  if (turn < 0 || static_cast<size_t>(turn) >= board.turnNodes.size()) return 0.0;
  const BoardNode& turnNode = board.turnNodes[turn];
  const bool riverRoot = root.street == 3;
  if (riverRoot && (river < 0 || static_cast<size_t>(river) >= turnNode.rivers.size())) return 0.0;
  const size_t recordIndex = riverRoot ? static_cast<size_t>(turn) : 0;
  if (recordIndex >= root.splitRecords.size()) return 0.0;
  SplitRecord& record = root.splitRecords[recordIndex];
  const int32_t bit = riverRoot ? river : turn;
  if (!force && IsSubgameSolved(record, bit)) return 0.0;

  ScopedTimer timer("SolveSubgame");
  // The lock before the counter: a pass in progress must not see it change.
  SolverLockGuard lock(gSolverMutex);
  ResolveStateGuard state(tree);

  // 1. Both players' reach at the subgame's board, from the record (board above the split).
  HandArray reach[2];
  const BoardNode& subgameBoard = riverRoot ? turnNode.rivers[river] : turnNode;
  const int32_t aboveCount = riverRoot ? turnNode.HandCount() : board.HandCount();
  for (int k = 0; k < 2; ++k) {
    const HandArray& stored = record.arrays[k];
    // Missing, empty or mis-sized sums are no reach at all.
    if (!HasData(stored, aboveCount)) return 0.0;
    if (riverRoot) {
      RestrictReach(subgameBoard, reach[k], stored);
    } else {
      reach[k].Resize(subgameBoard.HandCount(), /*usePool=*/false);
      GatherByMap(reach[k], stored, subgameBoard.parentMaps[0].data());
    }
  }
  const std::vector<CardMask>& hands = subgameBoard.handMasks;
  double mass = CompatibleReachMass(reach[0], reach[1], hands);
  if (!(mass > 0.0) || !std::isfinite(mass)) return 0.0;

  TraversalFrame frame;
  frame.tree = &tree;
  frame.node = &root;
  frame.turn = turn;
  frame.river = riverRoot ? river : -1;
  EnsureThreadPool(board.HandCount());

  // 2. Update passes of IP then OOP per cycle; a best-response measure every 25 cycles from
  // cycle 50 on, ending the loop once it is within the street's target.
  const double target = gSolverSettings.recalc_accuracy[root.street];
  double measure = 0.0;
  auto pass = [&](int player, PassMode mode) {
    BeginWalk(tree, mode);
    tree.walk.passPhase = kPhaseRunTasks;
    tree.walk.traverser = player;
    // A copy: the batched river route consumes the reach it is handed.
    CopyHandArray(frame.reach, reach[1 - player], /*usePool=*/false);
    TraverseNode(frame);
    double br = mode == kModeEvaluate
                    ? ComputeSubgameBestResponse(frame.bestResponse, reach[player], reach[1 - player], hands)
                    : 0.0;
    frame.FreeArrays();
    return br;
  };
  {
    // A plain scope, not an optional: an optional's end could not pass on a store that fails.
    // Without a river root it holds no group.
    const std::vector<ActionNode*> riverRoots =
        riverRoot ? std::vector<ActionNode*>{&root} : std::vector<ActionNode*>{};
    RiverGroupsScope groups(tree, turn, riverRoots, /*averages=*/true, /*force=*/true);
    for (int cycle = 0; cycle < kMaxResolveCycles; ++cycle) {
      // The loop's counter picks the iterations that add to 16-bit river averages.
      SetAverageThisIteration(tree);
      pass(1, kModeUpdate);
      pass(0, kModeUpdate);
      int32_t t = tree.iteration + 1;
      tree.iteration = t;
      if (t >= kFirstMeasureCycle && t % kMeasureEvery == 0) {
        double br1 = pass(1, kModeEvaluate);
        double br0 = pass(0, kModeEvaluate);
        measure = (br0 + br1) * 0.5;
        if (measure <= target) break;
      }
    }
  }
  MarkSubgameSolved(record, bit);
  frame.FreeArrays();
  return measure;
}

double ResolveSubgame(GameTree& tree, ActionNode& node, int32_t turn, int32_t river, bool force) {
  const int32_t forgotten = tree.forgottenStreet;
  if (IsSolverRunning() || forgotten < 0 || node.street < forgotten) return 0.0;
  // The subgame needs the card of the forgotten street. Below a forgotten turn a river
  // position without its river card (a split position) still lies in the subgame of its turn
  // card: a query walks the turn's decisions to reach it, so they are re-solved too.
  if (turn < 0) return 0.0;
  if (forgotten == 3 && river < 0) return 0.0;
  ActionNode* root = &node;
  while (root->parentNode != nullptr && root->parentNode->street >= forgotten) root = root->parentNode;
  if (root->IsDecision() && (root->allocated == 0 || force)) RemakeRootStorages(tree, *root);
  for (int32_t child : root->children) {
    ClearSolvedBitsBelow(tree, tree.nodes[child], force);
    AllocateSubtreeStorages(tree, tree.nodes[child], force);
  }
  return SolveSubgame(tree, *root, turn, river, force);
}

void CardIndicesOf(const GameTree& tree, Card turn, Card river, int32_t* turnIndex, int32_t* riverIndex) {
  *turnIndex = -1;
  *riverIndex = -1;
  if (turn < 0) return;
  if (tree.HasFlag(kIsomorphismOnFlag)) {
    CardMask flop = tree.flopMask;
    CardMask turnMask = CardBit(turn);
    CardMask riverMask = river >= 0 ? CardBit(river) : 0;
    SuitPermutation perm;
    CanonicalizeSuits(perm, flop, turnMask, riverMask);
    turn = LowestCard(turnMask);
    if (river >= 0) river = LowestCard(riverMask);
  }
  const BoardRoot& board = *tree.boardRoot;
  *turnIndex = board.cardToChild[turn];
  if (*turnIndex < 0 || river < 0) return;
  *riverIndex = board.turnNodes[*turnIndex].cardToChild[river];
}

double ResolveSubgameAtPosition(int32_t nodeIndex, Card turn, Card river) {
  GameTree& tree = *gGameTree;
  // A storage that cannot be allocated is not reported here.
  AllocateAllStorages(tree);
  int32_t turnIndex;
  int32_t riverIndex;
  CardIndicesOf(tree, turn, river, &turnIndex, &riverIndex);
  return ResolveSubgame(tree, tree.nodes[nodeIndex], turnIndex, riverIndex, /*force=*/true);
}
