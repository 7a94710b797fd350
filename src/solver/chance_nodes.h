// Chance points of the traversal: dealing turn and river cards, subgame tasks and their
// collection.
#pragma once

#include "solver/traversal.h"

class GameTree;

// Turn and river chance points (the frame's node is the first node after the dealt card).
void VisitTurnChance(TraversalFrame& frame);
void VisitRiverChance(TraversalFrame& frame);
// Runs every queued subgame task (phase 1).
void TraverseSubgames(GameTree* tree);
// Rewinds the collection cursor before the second walk.
void BeginTaskCollection();
// Releases every task of the queue and empties it.
void ReleaseSubgameTasks();
// Node-EV queries: records the frame's values where the query asks for them.
void CaptureNodeEv(TraversalFrame& frame);
