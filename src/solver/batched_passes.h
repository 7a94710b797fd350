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
//
// Recording folds the two update walks of a river-rooted pass into one. Only the traverser's
// regrets change during a pass, so the opponent's reach, and with it every terminal's value,
// is the same in both walks. Worked example, traverser q, decision nodes O and Y of the
// opponent and X of q, terminals T0..T3:
//
//   O ─┬─ T0
//      └─ X ─┬─ T1
//            └─ Y ─┬─ T2
//                  └─ T3
//
// 1. Top-down (VisitNode): O splits the reach by its strategy and, once averaging has begun,
//    adds that strategy to its averages twice, once for each walk (AccumulateStrategyTwice);
//    X hands the reach on as it is; Y does as O did. T0..T3 are queued with their reach.
// 2. The queue is evaluated once: values v0..v3, good for both walks.
// 3. Bottom-up (CollectBothWalks), each node's first-walk and second-walk values:
//    Y: y = v2 + v3 in both walks (no node of q below: `same`, the second is not stored).
//    X: first walk x1 = s(v1, y) under q's current strategy s, then its regret update; second
//       walk: s' read from the updated regrets, x2 = s'(v1, y), then the second update.
//    O: o1 = v0 + x1 and o2 = v0 + x2 (neither where the pass discards its root value).
//    X makes both its updates before any node of q above it (none here) makes its first. That
//    is safe because each storage still sees its own steps in the order of the two walks and
//    a node's update reads only its own children's values.
// 4. o2 is the pass's root value; the pass makes no second walk.
// TraversalTest.RiverPassReplayEqualsTwoFullWalks (tests/solver/traversal_test.cpp) guards
// this: iterating so leaves the tree bit for bit as two full walks per pass do, with EV
// boosts, a locked node, and before and after the averaging delay.
void TraverseRiverSubgameBatched(TraversalFrame& frame);
