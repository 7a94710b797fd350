// Forgetting the storages of the later streets of a solved tree (keeping what re-solves and
// evaluations need at the split records) and making them again.
#pragma once

#include <cstdint>

class GameTree;

// Forgets streets `street`..3 (2 or 3, after the root street) of the tree: fresh results and
// split values, storages deleted, split reach fixed at 200 and frozen, the tree incomplete.
// False (nothing changed) when a storage cannot be allocated for the fresh results.
bool ForgetStreets(GameTree& tree, int32_t street);
// New empty storages on the forgotten streets where a node has none allocated; the tree is
// complete again while the forgotten street stays. Nothing when nothing is forgotten.
void RebuildForgottenStreets(GameTree& tree);
