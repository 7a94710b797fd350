// What every query that reads or writes a node's stored rows needs: the position check, the
// board indices of a position's real cards, the relabelling between real and canonical suits,
// storage allocation, the locks that keep the solver off the rows and the river row groups.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_array.h"
#include "model/node_paths.h"
#include "solver/solver_lock.h"

class GameTree;
struct ActionNode;

// Storage addresses of a position's board: the canonical turn card's index among the board
// root's turn children and the canonical river card's index among that turn node's river
// children (-1 where no card is given), and the real-to-canonical suit permutation.
// turnMap and riverMap: the permutation map of the turn (river) board node through which
// the real card's hands are reached from the parent board, 0 unless the real card is a
// non-representative one of several interchangeable suits.
struct BoardIndices {
  int32_t turn = -1;
  int32_t river = -1;
  SuitPermutation perm = {0, 1, 2, 3};
  int32_t turnMap = 0;
  int32_t riverMap = 0;
};

// Identity without ISOMORPHISM_ON, else the canonical order of CanonicalizeSuits from the
// tree's real flop and the two cards. An index is -1 when its card is -1 or is not dealt in
// the board tree (never the case after CheckPositionCards).
BoardIndices ResolveBoardIndices(Card turn, Card river);

// Throws "incorrect path" for a position whose street needs a card the path does not name
// (the path went on after a street-ending call without the card) or whose card the board tree
// does not deal. A split position needs only the cards of the street it closes. Every query
// that reads storages or walks the tree calls it after ResolveNodePath.
void CheckPositionCards(const NodePosition& position);
// ResolveNodePath followed by CheckPositionCards.
NodePosition ResolveQueryPosition(const std::string& path);
// ResolveQueryPosition, then "incorrect path" unless the position is a decision.
NodePosition ResolveDecisionPosition(const std::string& path);

// Allocates the rows of every storage not yet allocated, in node order, stopping at the first
// failure; false then. Command thread only.
bool EnsureStoragesReady();
// EnsureStoragesReady, or the command error "out of memory" before anything is printed.
void RequireStoragesReady();

// Makes a decision node's rows of the position's block readable: a node of a forgotten street
// is re-solved first (once per card); a node that still has no allocated regret storage is
// the command error "incomplete tree". Call before taking any lock (a re-solve takes the
// solver lock).
void PrepareNodeRows(GameTree& tree, ActionNode& node, const BoardIndices& indices);

// out[c] = in[canonical combo of c] for every ComboIndex c, the permutation built from the
// three masks as CanonicalizeSuits does (whatever the tree flags say).
void MapCanonicalComboValues(CardMask flop, CardMask turn, CardMask river, double* out, const float* in);

// The hand list of a position's board block: the river node (both indices), else the turn
// node (turn index), else the board root.
struct HandList {
  const int16_t* comboToHand;
  int32_t count;
};
HandList HandListOf(const GameTree& tree, const BoardIndices& indices);

// A per-hand array of the position's block to 1326 real-suit values (ComboIndex order), NaN
// for combos without a hand.
std::vector<double> HandValuesToCombos(const GameTree& tree, const HandArray& values, Card turn, Card river,
                                       const BoardIndices& indices);
// 1326 real-suit values to a per-hand array over the block's hand list (canonical suits);
// combos without a hand are dropped.
void CombosToHandValues(const GameTree& tree, const std::vector<double>& values, Card turn, Card river,
                        const BoardIndices& indices, HandArray& out);

// The first river node on the way down to `node` (the node itself when its parent is not on
// the river).
ActionNode* RiverSubtreeRoot(ActionNode* node);

// Opens (forced) the regret and average row groups of turn index `turn` in the river subtree
// of a river node; nothing for other nodes. CloseRiverSubtree releases them, writing every
// group back with `write` (a failure throws with every group closed), without writing
// anything otherwise. The caller holds the lock that guards the subtree's turn index
// (NodeRowsLock, or the solver lock it already holds).
void OpenRiverSubtree(ActionNode& node, int32_t turn);
void CloseRiverSubtree(ActionNode& node, int32_t turn, bool write);

// The lock that keeps the solver off one board block of a node's rows while a query reads or
// changes them. River nodes of flop-rooted trees: the turn-card lock of the turn index at the
// first node of the turn street; turn nodes of flop-rooted trees (reads only): the same lock;
// everything else (flop nodes, writes above the river, all nodes of turn- and river-rooted
// trees, whose river rows the solver reaches under the solver lock alone): the solver lock.
// The caller must not hold the solver lock; one that does says so with SolverLockHeld, and
// nothing more is taken (no walk runs while it is held).
struct SolverLockHeld {};
class NodeRowsLock {
 public:
  NodeRowsLock(GameTree& tree, const ActionNode& node, int32_t turn, bool write);
  explicit NodeRowsLock(SolverLockHeld) {}
  NodeRowsLock(const NodeRowsLock&) = delete;
  NodeRowsLock& operator=(const NodeRowsLock&) = delete;

 private:
  std::unique_lock<SolverMutex> solver_;
  std::unique_lock<std::mutex> turnCard_;
};

// Holds NodeRowsLock and, for a river node, keeps its subtree's row groups open until
// WriteBack, or else until the end, where they are closed without writing, before the lock
// is released.
class RiverSubtreeAccess {
 public:
  RiverSubtreeAccess(GameTree& tree, ActionNode& node, int32_t turn, bool write);
  RiverSubtreeAccess(SolverLockHeld held, ActionNode& node, int32_t turn);
  ~RiverSubtreeAccess();
  RiverSubtreeAccess(const RiverSubtreeAccess&) = delete;
  RiverSubtreeAccess& operator=(const RiverSubtreeAccess&) = delete;
  // Writes every group back and closes them now, so rows changed while open stay stored. It
  // runs here rather than in the destructor so that a store that fails for want of memory
  // reaches the command, with every group closed and the streams as they were.
  void WriteBack();

 private:
  NodeRowsLock lock_;
  ActionNode& node_;
  int32_t turn_;
  bool closed_ = false;
};
