// The two batched passes of an update: the first walks a subtree top-down and queues its
// river terminals (or, on the turn street, its folds and river roots); the second takes the
// values back in the same order, bottom-up, and updates the traverser's regrets.
#pragma once

#include "solver/traversal.h"

// First pass at one node; takeReach lets a queued terminal keep the frame's reach array
// instead of a copy.
void VisitNodeBatched(TraversalFrame& frame, bool takeReach);
// Second pass at one node: the frame's values become the node's values.
void CollectBatchedValues(TraversalFrame& frame);
// A river subgame root in an update pass: both passes around the queue's evaluation. The
// thread's river workspace must have been prepared for the frame (with masks).
void TraverseRiverSubgameBatched(TraversalFrame& frame);
// The second walk of a river-rooted update pass whose first walk has made its updates too
// (RiverReplay): the frame's values become the ones that walk left.
void ReplayRiverSubgame(TraversalFrame& frame);
