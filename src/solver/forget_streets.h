// Forgetting the storages of the later streets of a solved tree (keeping what re-solves and
// evaluations need at the split records) and making them again.
#pragma once

#include <cstdint>

class GameTree;

// The sum forget scales each player's reach at a forgotten split to, which a saved tree
// stores in units of 1/150; the rebuilt streets' empty storages are solved at this scale.
inline constexpr float kStoredReachSum = 200.0f;

// Forgets streets `street`..3 (2 or 3, after the root street) of the tree: fresh results and
// split values, storages deleted, split reach fixed at 200 and frozen, the tree incomplete.
// False (nothing changed) when a storage cannot be allocated for the fresh results; a
// std::bad_alloc comes before any storage is deleted and leaves the tree as it was.
bool ForgetStreets(GameTree& tree, int32_t street);
// New empty storages on the forgotten streets where a node has none allocated; the tree is
// complete again while the forgotten street stays. Nothing when nothing is forgotten.
void RebuildForgottenStreets(GameTree& tree);
// The forgotten streets are solved by their storages again (go, solve_all_splits): nothing is
// forgotten, the split records gather reach again and no subgame counts as re-solved. The
// tree must hold every storage; it is complete.
void EndForgottenStreets(GameTree& tree);
// What was solved is discarded (every storage made anew): nothing is forgotten, the split
// records start empty and the cached results are stale.
void DiscardSplitState(GameTree& tree);
