// Forgetting the storages of the later streets of a solved tree (keeping what re-solves and
// evaluations need at the split records) and making them again.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class GameTree;
struct SplitRecord;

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
// A record forget froze holds each player's reach summed to kStoredReachSum, while the solver
// adds (t + 1)^gamma times the reach at iteration t. It gathers again at the weight of the
// iterations it stands for (`weight`, their GatheredReachWeight), `totals` (OOP, IP) what the
// current strategies bring to its split: else a few more iterations would drown it and stand
// for the solve alone.
void ThawSplitRecord(SplitRecord& record, double weight, const double totals[2]);
// What the solver's reach sums weigh per unit of reach after `iterations` iterations.
double GatheredReachWeight(int64_t iterations);
// The forgotten streets are solved by their storages again (go, solve_all_splits): nothing is
// forgotten, the split records gather reach again and no subgame counts as re-solved. The
// tree must hold every storage; it is complete.
void EndForgottenStreets(GameTree& tree);
// The same in two steps: the frozen records with what the strategies bring to their splits
// (this may run out of memory and changes nothing), then the end itself, which allocates nothing.
using SplitThaws = std::vector<std::pair<SplitRecord*, std::array<double, 2>>>;
SplitThaws PrepareEndOfForgottenStreets(GameTree& tree);
void EndForgottenStreets(GameTree& tree, const SplitThaws& thaws);
// ThawSplitRecord of each record with its totals at the weight of the tree's iterations;
// allocates nothing.
void ThawSplitRecords(GameTree& tree, const SplitThaws& thaws);
// What was solved is discarded (every storage made anew): nothing is forgotten, the split
// records start empty and the cached results are stale.
void DiscardSplitState(GameTree& tree);
