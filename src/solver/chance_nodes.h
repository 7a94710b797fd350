// Chance points of the traversal: dealing turn and river cards, subgame tasks and their
// collection.
#pragma once

#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "solver/traversal.h"

class GameTree;

// Turn and river chance points (the frame's node is the first node after the dealt card).
void VisitTurnChance(TraversalFrame& frame);
void VisitRiverChance(TraversalFrame& frame);
// The river cards below a turn inside the running turn task: each card's subtree walked with
// the reach restricted to it, its values added back (frame.values must hold data), around
// the opening and closing of the subtree's river row groups.
void TraverseRiverCards(TraversalFrame& frame, const BoardNode& turnNode);
// Runs every queued subgame task (phase 1).
void TraverseSubgames(GameTree* tree);
// Rewinds the collection cursor before the second walk.
void BeginTaskCollection();
// Releases every task of the queue and empties it.
void ReleaseSubgameTasks();

// The walks of one pass over chance points, in order:
//   1. kPhaseQueue: walk(kPhaseQueue) walks the tree; each chance point it meets queues one
//      subgame task per card. Skipped when `queueWalk` is false (a tree without chance points
//      has nothing to queue).
//   2. kPhaseRunTasks: the team runs the queued tasks.
//   3. kPhaseCollect: walk(kPhaseCollect) walks again from the start of the queue; each chance
//      point takes its tasks' sums instead of descending.
// The queue walk returns whether the collect walk is wanted: false where that walk left the
// pass's results itself or the caller wants only the tasks' updates. The queue is released on
// every way out, an exception included: the collect walk copies what it takes out of it.
template <typename Walk>
void RunPassWalks(GameTree& tree, bool queueWalk, Walk&& walk) {
  struct QueueRelease {
    ~QueueRelease() { ReleaseSubgameTasks(); }
  } queueRelease;
  bool collect = true;
  if (queueWalk) {
    tree.walk.passPhase = kPhaseQueue;
    collect = walk(kPhaseQueue);
    tree.walk.passPhase = kPhaseRunTasks;
    TraverseSubgames(&tree);
  }
  tree.walk.passPhase = kPhaseCollect;
  if (!collect) return;
  BeginTaskCollection();
  walk(kPhaseCollect);
}
// Node-EV queries: records the frame's values where the query asks for them.
void CaptureNodeEv(TraversalFrame& frame);
// Per hand i of `hands`: a = the opponent reach over the hands sharing no card with i (double
// sum); ev[i] = values[i] / a (0 when a <= 0), weight[i] = x * ownReach[i] * a (0 without own
// reach data). ev takes the count of values, weight that of ownReach.
void SumCompatibleRange(HandArray& ev, HandArray& weight, const HandArray& values, const HandArray& reach,
                        const HandArray& ownReach, const std::vector<CardMask>& hands, double x);
