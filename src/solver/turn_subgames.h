// Turn subgames of flop-rooted trees in update passes: the turn street in two batched passes
// around the evaluation of every river subtree below the turn card, per river card across
// all river roots, or per river root across all river cards.
#pragma once

#include "solver/traversal.h"

void TraverseTurnSubgame(TraversalFrame& frame);
// River card r for every river root collected by the first pass; `terminals` (the terminal
// count below those roots) sizes the queue.
void TraverseRiverCard(TraversalFrame& frame, int32_t r, int64_t terminals);
// One river root (frame.node) over every river card; the frame's reach is in turn order.
void TraverseRiverSplit(TraversalFrame& frame);
