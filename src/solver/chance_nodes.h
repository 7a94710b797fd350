// Chance points of the traversal: dealing turn and river cards, subgame tasks and their
// collection.
#pragma once

#include "model/board_tree.h"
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
// Node-EV queries: records the frame's values where the query asks for them.
void CaptureNodeEv(TraversalFrame& frame);
