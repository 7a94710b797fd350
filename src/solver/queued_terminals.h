// Evaluation of the thread's terminal queue on one river board, in groups as wide as the
// SIMD level allows.
#pragma once

#include <cstdint>
#include <vector>

#include "model/board_tree.h"
#include "solver/river_workspace.h"

// results[l] = the values of queued terminal l; the queued reach arrays are released.
// `simdLevel`: the walk's SIMD level (GameTree::WalkState), which bounds the group width.
void EvaluateQueuedTerminals(const BoardNode& river, int simdLevel);
// The listed queue indices (showdowns, or folds), in queue order.
void EvalShowdownGroups(const BoardNode& river, const std::vector<int32_t>& list, int simdLevel);
void EvalFoldGroups(const BoardNode& river, const std::vector<int32_t>& list, int simdLevel);
// The thread's masks for the terminals first..last: the union of their roots' masks.
void MergeGroupMasks(RiverWorkspace& workspace, int32_t first, int32_t last);
