#include "analysis/line_frequency.h"

#include <omp.h>

#include <cmath>
#include <limits>

#include "analysis/equity.h"
#include "analysis/node_ev.h"
#include "analysis/query_board.h"
#include "analysis/query_support.h"
#include "model/game_tree.h"
#include "model/hand_lists.h"
#include "shell/thread_teams.h"
#include "solver/parallel_work.h"
#include "solver/progress.h"
#include "solver/resolve_subgame.h"
#include "solver/solver_lock.h"
#include "solver/traversal_support.h"

namespace {

// Opponent reach per card (over the hands holding it) and in total, in double.
struct CardSums {
  double perCard[kCardCount] = {};
  double total = 0;
};

CardSums SumByCard(const HandArray& opponent, const std::vector<uint16_t>& packed) {
  CardSums sums;
  if (opponent.data == nullptr) return sums;
  for (size_t i = 0; i < packed.size(); ++i) {
    double o = opponent.data[i];
    sums.perCard[packed[i] >> 8] += o;
    sums.perCard[packed[i] & 0xFF] += o;
    sums.total += o;
  }
  return sums;
}

// s x own[i] x (T - S[high] - S[low] + o[i]): the hand itself was taken away once per card.
double HandLineWeight(const CardSums& sums, const HandArray& opponent, const HandArray& own, uint16_t hand,
                      size_t i, double scale) {
  if (own.data == nullptr) return 0;
  double o = opponent.data != nullptr ? opponent.data[i] : 0.0;
  return scale * own.data[i] * (sums.total - sums.perCard[hand >> 8] - sums.perCard[hand & 0xFF] + o);
}

// The packed hand list of the board node of (turn, river).
const std::vector<uint16_t>& PackedHands(const BoardRoot& root, int32_t turn, int32_t river) {
  const BoardNode* node = RootBoardNode(root, turn, river);
  return node != nullptr ? node->packedHands : root.packedHands;
}

bool IndicesResolve(const BoardIndices& indices, Card turn, Card river) {
  return (turn < 0 || indices.turn >= 0) && (river < 0 || indices.river >= 0);
}

// Reach pair at the node for one board and its summed line weight (both players alike).
double LineWeightSum(GameTree& tree, ActionNode* node, const BoardIndices& indices) {
  HandArray reach[2];
  TraverseLineFrequency(tree, reach, node, indices);
  return ComputeCardRemovalSum(reach[1], reach[0], PackedHands(*tree.boardRoot, indices.turn, indices.river),
                               RunoutScale(indices.turn, indices.river, tree.rules.lowCard));
}

}  // namespace

void ComputeCardRemovalWeights(HandArray& result, const HandArray& opponent, const HandArray& own,
                               const std::vector<uint16_t>& packed, double scale) {
  result.Free();
  result.count = own.count;
  result.EnsureAllocated(/*zero=*/true);
  CardSums sums = SumByCard(opponent, packed);
  for (size_t i = 0; i < packed.size() && i < static_cast<size_t>(result.count); ++i) {
    result.data[i] = static_cast<float>(HandLineWeight(sums, opponent, own, packed[i], i, scale));
  }
}

double ComputeCardRemovalSum(const HandArray& ip, const HandArray& oop, const std::vector<uint16_t>& packed,
                             double scale) {
  CardSums sums = SumByCard(ip, packed);
  double total = 0;
  for (size_t i = 0; i < packed.size(); ++i) total += HandLineWeight(sums, ip, oop, packed[i], i, scale);
  return total;
}

void TraverseLineFrequency(GameTree& tree, HandArray out[2], const ActionNode* target,
                           const BoardIndices& indices) {
  TraversalFrame root;
  StartWalk(root, &tree);
  std::vector<int32_t> path = LineToNode(tree, target);
  TraverseForEvStep(root, target, indices.turn, indices.river, indices.turnMap, indices.riverMap, path, out);
  root.FreeArrays();
}

namespace {

// One board of a line-frequency sum with its storage indices, once any re-solve it needs ran.
struct PreparedBoard {
  Card turn;
  Card river;
  BoardIndices indices;
};

// The boards whose cards resolve, in order, each forgotten subgame re-solved: before the lock,
// since a re-solve takes it itself.
std::vector<PreparedBoard> PrepareLineBoards(GameTree& tree, ActionNode& node,
                                             const std::vector<LineBoard>& boards) {
  EnsureStoragesReady();
  std::vector<PreparedBoard> prepared;
  for (const LineBoard& board : boards) {
    BoardIndices indices = ResolveBoardIndices(board.turn, board.river);
    if (!IndicesResolve(indices, board.turn, board.river)) continue;
    ResolveSubgame(tree, node, indices.turn, indices.river, /*force=*/false);
    prepared.push_back({board.turn, board.river, indices});
  }
  return prepared;
}

// Line weights of player p's combos at `node` on one prepared board, as 1326 real-suit
// values, NaN where the tree's range of p is 0 or the combo has no hand there. The caller
// holds the solver lock and has begun a node-EV walk.
std::vector<double> LineFrequencyLocked(GameTree& tree, int p, ActionNode* node, const PreparedBoard& board) {
  const BoardIndices& indices = board.indices;
  HandArray result;
  {
    RiverRowsOpen rows(&tree, RiverSubtreeRoot(node), indices.turn, /*active=*/indices.river >= 0);
    HandArray reach[2];
    TraverseLineFrequency(tree, reach, node, indices);
    ComputeCardRemovalWeights(result, reach[p ^ 1], reach[p],
                              PackedHands(*tree.boardRoot, indices.turn, indices.river),
                              RunoutScale(indices.turn, indices.river, tree.rules.lowCard));
  }
  std::vector<double> out = HandValuesToCombos(tree, result, board.turn, board.river, indices);
  const std::vector<double>& range = tree.ranges[p];
  for (int i = 0; i < kComboCount; ++i) {
    if (range[i] == 0.0) out[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

}  // namespace

double SumLineFrequency(const NodePosition& position, const std::vector<LineBoard>& boards) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return 0.0;
  ActionNode* node = &tree->nodes[position.ActionIndex()];
  const std::vector<PreparedBoard> prepared = PrepareLineBoards(*tree, *node, boards);
  double total = 0;
  SolverLockGuard guard(gSolverMutex);
  BeginWalk(*tree, kModeNodeEv);  // the row-group protocol reads it
  for (const PreparedBoard& board : prepared) {
    for (double v : LineFrequencyLocked(*tree, /*p=*/0, node, board)) {
      if (!std::isnan(v)) total += v;
    }
  }
  return total;
}

double corvane_calc_river_line_freq(int32_t nodeIndex, const std::vector<std::vector<uint16_t>>& runouts) {
  GameTree* tree = gGameTree;
  if (tree == nullptr) return 0.0;
  EnsureStoragesReady();
  ActionNode* node = &tree->nodes[nodeIndex];
  std::vector<std::vector<BoardIndices>> indices(runouts.size());
  for (size_t g = 0; g < runouts.size(); ++g) {
    for (uint16_t entry : runouts[g]) {
      BoardIndices ix = ResolveBoardIndices(entry >> 8, entry & 0xFF);
      // Any re-solve runs here, never under the lock below.
      if (ix.turn >= 0 && ix.river >= 0) ResolveSubgame(*tree, *node, ix.turn, ix.river, /*force=*/false);
      indices[g].push_back(ix);
    }
  }
  SolverLockGuard guard(gSolverMutex);
  BeginWalk(*tree, kModeNodeEv);
  double total = 0;
  for (size_t g = 0; g < runouts.size(); ++g) {
    const std::vector<BoardIndices>& group = indices[g];
    if (group.empty()) continue;
    // All entries of a group share the turn card: its river rows open once.
    RiverRowsOpen rows(tree, RiverSubtreeRoot(node), group[0].turn, /*active=*/group[0].river >= 0);
    std::vector<double> results(group.size(), 0.0);
    const int64_t n = static_cast<int64_t>(group.size());
    ParallelFailure failure;
    ForEachOnTeam(UsableTeamSize(omp_get_max_threads()), n, [&](int64_t i) {
      if (group[i].turn < 0 || group[i].river < 0) return;
      RunParallelWork(failure, [&] { results[i] = LineWeightSum(*tree, node, group[i]); });
    });
    failure.Rethrow();
    for (double x : results) total += x;
  }
  return total;
}

int GetForgottenStreet() { return gGameTree != nullptr ? gGameTree->forgottenStreet : -1; }
