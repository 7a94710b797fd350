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
// thread's river workspace must have been prepared for the frame (with masks). A workspace
// set to record (RiverReplay) also makes the second walk's updates, and the frame's values
// become that walk's.
void TraverseRiverSubgameBatched(TraversalFrame& frame);
