// Re-solving single subgames of a forgotten street from the reach their split records keep:
// on demand before a query reads a forgotten node, or forced by solve_partial / explo_partial.
#pragma once

#include <cstdint>
#include <vector>

#include "model/cards.h"
#include "model/hand_array.h"

class GameTree;
struct ActionNode;
struct SplitRecord;

// The subgame of `node`'s forgotten street for turn index `turn` and river index `river`
// (-1 none): its split root is the first node of the forgotten street above `node`. Without
// force a subgame whose solved bit is set is left alone; with force the root's storages (and
// the whole subtree's) are made afresh first. Returns the final measure (the mean of both
// players' best-response values per unit of compatible reach), 0 when nothing was solved:
// nothing forgotten, `node` before the forgotten street, a card index missing or out of
// range, no split record, zero reach. Touches nothing while a solver thread runs. Command
// thread only; the loop itself holds the solver lock.
double ResolveSubgame(GameTree& tree, ActionNode& node, int32_t turn, int32_t river, bool force);

// The loop of one subgame at its split root (storages already made); as ResolveSubgame.
double SolveSubgame(GameTree& tree, ActionNode& root, int32_t turn, int32_t river, bool force);

// Forced re-solve at a position: node index of its trie node, its real turn and river cards
// (-1 none). Allocates what is unallocated first; puts the cards in the tree's suits.
double ResolveSubgameAtPosition(int32_t nodeIndex, Card turn, Card river);

// The canonical turn and river indices of real cards (-1 for a card that is -1 or not dealt
// by the tree's board tree).
void CardIndicesOf(const GameTree& tree, Card turn, Card river, int32_t* turnIndex, int32_t* riverIndex);

// Sum over hands i of own[i] x (sum of opp[j] over the hands j sharing no card with i), in
// double. Lazy-zero arrays read as zeros.
double CompatibleReachMass(const HandArray& own, const HandArray& opp, const std::vector<CardMask>& hands);
// Sum over i of bv[i] x own[i] / CompatibleReachMass(own, opp, hands): the player's
// best-response value per unit of compatible reach (not a number when the mass is 0); 0 for
// an empty hand list.
double ComputeSubgameBestResponse(const HandArray& bv, const HandArray& own, const HandArray& opp,
                                  const std::vector<CardMask>& hands);

// Solved bits of a split record, one per card index 0..48; other indices are never solved.
bool IsSubgameSolved(const SplitRecord& record, int32_t card);
void MarkSubgameSolved(SplitRecord& record, int32_t card);
// Clears the solved bits of every record of the node: its storages are being made afresh.
void ClearSolvedBits(ActionNode& node);
