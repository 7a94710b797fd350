#include "analysis/query_support.h"

#include <cmath>

#include "analysis/query_board.h"
#include "model/game_tree.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/resolve_subgame.h"
#include "solver/river_row_groups.h"
#include "solver/solver_lock.h"
#include "solver/vector_ops.h"

namespace {

CardMask MaskOf(Card card) { return card >= 0 ? CardBit(card) : 0; }

// The first node of the turn street above a turn or river node: it holds the turn-card locks.
const ActionNode& TurnLockOwner(const ActionNode& node) {
  const ActionNode* owner = &node;
  while (owner->parentNode != nullptr && owner->parentNode->street >= 2) owner = owner->parentNode;
  return *owner;
}

TraversalFrame SubtreeFrame(ActionNode& node, int32_t turn) {
  GameTree& tree = *gGameTree;
  TraversalFrame frame;
  frame.tree = &tree;
  frame.node = RiverSubtreeRoot(&node);
  frame.turn = turn;
  frame.river = -1;
  return frame;
}

}  // namespace

BoardIndices ResolveBoardIndices(Card turn, Card river) {
  BoardIndices indices;
  const GameTree* tree = gGameTree;
  if (tree == nullptr) return indices;
  CardIndicesOf(*tree, turn, river, &indices.turn, &indices.river);
  if (tree->HasFlag(kIsomorphismOnFlag)) {
    CardMask flop = tree->flopMask;
    CardMask turnMask = MaskOf(turn);
    CardMask riverMask = MaskOf(river);
    CanonicalizeSuits(indices.perm, flop, turnMask, riverMask);
    // The parent board labels a card by the permutation of the cards before it; the card's
    // own board node stands for it with the lowest interchangeable suit. Map k of the node
    // exchanges that suit with the k-th next one.
    auto mapOf = [&](Card card, CardMask cardsBefore) {
      SuitPermutation before;
      CardMask f = tree->flopMask, t = cardsBefore, r = 0;
      CanonicalizeSuits(before, f, t, r);
      return before[SuitOf(card)] - indices.perm[SuitOf(card)];
    };
    if (turn >= 0) indices.turnMap = mapOf(turn, 0);
    if (river >= 0 && turn >= 0) indices.riverMap = mapOf(river, MaskOf(turn));
  }
  return indices;
}

void CheckPositionCards(const NodePosition& position) {
  if (position.IsRoot()) return;
  // A split position lies before the card of its node's street: it needs the earlier ones.
  int street = position.Street() - (position.atSplit ? 1 : 0);
  if (street >= 2 && position.turn < 0) ThrowIncorrectPath();
  if (street >= 3 && position.river < 0) ThrowIncorrectPath();
  BoardIndices indices = ResolveBoardIndices(position.turn, position.river);
  if ((position.turn >= 0 && indices.turn < 0) || (position.river >= 0 && indices.river < 0))
    ThrowIncorrectPath();
}

NodePosition ResolveQueryPosition(const std::string& path) {
  NodePosition position = ResolveNodePath(path);
  CheckPositionCards(position);
  return position;
}

NodePosition ResolveDecisionPosition(const std::string& path) {
  NodePosition position = ResolveQueryPosition(path);
  if (!position.IsDecision()) ThrowIncorrectPath();
  return position;
}

bool EnsureStoragesReady() {
  GameTree* tree = gGameTree;
  return tree != nullptr && AllocateAllStorages(*tree);
}

void RequireStoragesReady() {
  if (!EnsureStoragesReady()) ThrowCommandError("out of memory");
}

void PrepareNodeRows(GameTree& tree, ActionNode& node, const BoardIndices& indices) {
  // A node of a forgotten street is solved afresh once per card before its first read.
  ResolveSubgame(tree, node, indices.turn, indices.river, /*force=*/false);
  if (!node.IsDecision() || node.regretStorage == nullptr || !node.allocated)
    ThrowCommandError("incomplete tree");
}

void MapCanonicalComboValues(CardMask flop, CardMask turn, CardMask river, double* out, const float* in) {
  SuitPermutation perm;
  CanonicalizeSuits(perm, flop, turn, river);
  for (Card hi = 1; hi < kCardCount; ++hi) {
    for (Card lo = 0; lo < hi; ++lo) {
      out[ComboIndexOf(lo, hi)] = in[ComboIndexOf(PermuteCard(perm, lo), PermuteCard(perm, hi))];
    }
  }
}

HandList HandListOf(const GameTree& tree, const BoardIndices& indices) {
  const BoardRoot& root = *tree.boardRoot;
  if (indices.turn < 0) return {root.comboToHand.data(), root.HandCount()};
  const BoardNode& turnNode = root.turnNodes[indices.turn];
  if (indices.river < 0) return {turnNode.comboToHand.data(), turnNode.HandCount()};
  const BoardNode& riverNode = turnNode.rivers[indices.river];
  return {riverNode.comboToHand.data(), riverNode.HandCount()};
}

std::vector<double> HandValuesToCombos(const GameTree& tree, const HandArray& values, Card turn, Card river,
                                       const BoardIndices& indices) {
  float table[kComboCount];
  HandArray::ToComboTable(table, values, HandListOf(tree, indices).comboToHand, /*nanFlag=*/true);
  std::vector<double> out;
  TableToRealCombos(tree, turn, river, table, out);
  return out;
}

void CombosToHandValues(const GameTree& tree, const std::vector<double>& values, Card turn, Card river,
                        const BoardIndices& indices, HandArray& out) {
  std::vector<double> canonical = values;
  if (tree.HasFlag(kIsomorphismOnFlag)) {
    PermuteRange(tree.flopMask, MaskOf(turn), MaskOf(river), canonical.data(), values.data());
  }
  HandList list = HandListOf(tree, indices);
  out.Free();
  out.count = list.count;
  FromComboTable(out, canonical.data(), list.comboToHand);
}

ActionNode* RiverSubtreeRoot(ActionNode* node) {
  while (node->parentNode != nullptr && node->parentNode->street >= 3) node = node->parentNode;
  return node;
}

void OpenRiverSubtree(ActionNode& node, int32_t turn) {
  if (node.street != 3) return;
  OpenSubtreeGroups(SubtreeFrame(node, turn), /*averages=*/true, /*force=*/true);
}

void CloseRiverSubtree(ActionNode& node, int32_t turn, bool write) {
  if (node.street != 3) return;
  TraversalFrame frame = SubtreeFrame(node, turn);
  // The open decoded every average group, so every one is closed again, also before averaging
  // has begun: a group left open would keep its working buffer and meet the next open still
  // open. A read leaves the streams as they were.
  if (write) {
    CloseSubtreeGroups(frame, /*averages=*/true, /*force=*/true);
  } else {
    DiscardSubtreeGroups(frame, /*averages=*/true);
  }
}

NodeRowsLock::NodeRowsLock(GameTree& tree, const ActionNode& node, int32_t turn, bool write) {
  bool turnCardLock =
      tree.RootStreet() == 1 && turn >= 0 && (node.street == 3 || (node.street == 2 && !write));
  if (turnCardLock) {
    const ActionNode& owner = TurnLockOwner(node);
    if (owner.turnLocks != nullptr) {
      turnCard_ = std::unique_lock<std::mutex>(owner.turnLocks[turn]);
      return;
    }
  }
  solver_ = std::unique_lock<SolverMutex>(gSolverMutex);
}

RiverSubtreeAccess::RiverSubtreeAccess(GameTree& tree, ActionNode& node, int32_t turn, bool write)
    : lock_(tree, node, turn, write), node_(node), turn_(turn) {
  OpenRiverSubtree(node_, turn_);
}

RiverSubtreeAccess::RiverSubtreeAccess(SolverLockHeld held, ActionNode& node, int32_t turn)
    : lock_(held), node_(node), turn_(turn) {
  OpenRiverSubtree(node_, turn_);
}

RiverSubtreeAccess::~RiverSubtreeAccess() {
  if (!closed_) CloseRiverSubtree(node_, turn_, /*write=*/false);
}

void RiverSubtreeAccess::WriteBack() {
  closed_ = true;
  CloseRiverSubtree(node_, turn_, /*write=*/true);
}
