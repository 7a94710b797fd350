// Split subgames: the first decision of a street on each betting line, for each combination
// of the cards dealt before it, with both players' reach there; and solving all of them again
// from the reach sums the solver gathered at their split records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/hand_array.h"
#include "shell/output.h"
#include "solver/forget_streets.h"

class GameTree;
struct ActionNode;
struct SplitRecord;

// One split subgame. Reach arrays are in the hand order of the board node above the split
// (root order for a turn split, the turn node's order for a river split); allocator buffers.
struct SplitSubgame {
  GameTree* tree = nullptr;
  ActionNode* node = nullptr;  // the first decision node of the street
  int32_t turn = -1;           // turn index; -1 for a turn split reached without a dealt turn
  int32_t river = -1;          // -1, except the root of a tree rooted on the river
  HandArray reach;             // IP's reach at the split
  HandArray ownReach;          // OOP's reach at the split
};
using SplitSubgameList = std::vector<std::unique_ptr<SplitSubgame>>;

// Appends one record per first decision of `street` below the position {node, turn, river}
// reached with `reach` (IP) and `ownReach` (OOP), in walk order, under the strategies an
// evaluation reads. The input arrays are left as they were.
void CollectSubgames(GameTree& tree, ActionNode& node, int32_t turn, int32_t river, const HandArray& reach,
                     const HandArray& ownReach, int32_t street, SplitSubgameList& list);
// The same from the tree's root with both players' hand weights.
SplitSubgameList CollectRootSubgames(GameTree& tree, int32_t street);

// The split record a subgame of `street` keeps its reach in (the turn index on the river,
// 0 on the turn); null when the node has none.
SplitRecord* SubgameRecord(ActionNode& node, int32_t street, int32_t turn);

// Solves every split subgame of `street` (2 turns, 3 rivers) again from its stored reach
// sums, for as many iterations as the tree has; subgames without reach are skipped. Returns
// the records of the subgames solved with what the strategies above them bring to their
// splits: the caller thaws them (ThawSplitRecords) once nothing else can fail, the records
// being left as they were. The caller has made sure that every storage exists and is
// allocated and that no solver runs.
SplitThaws SolveSubgames(GameTree& tree, int32_t street);
