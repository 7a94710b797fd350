// Turn subgames of flop-rooted trees in update passes: the turn street in two batched passes
// around the evaluation of every river subtree below the turn card, per river card across
// all river roots, or per river root across all river cards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "solver/traversal.h"

void TraverseTurnSubgame(TraversalFrame& frame);
// River card r for the river roots among the entries [begin, end) that the first pass
// collected; `terminals` (at least the terminal count below those roots) sizes the queue.
// Their river groups are open.
void TraverseRiverCard(TraversalFrame& frame, int32_t r, int64_t terminals, size_t begin, size_t end);
// One river root (frame.node) over every river card; the frame's reach is in turn order.
void TraverseRiverSplit(TraversalFrame& frame);
