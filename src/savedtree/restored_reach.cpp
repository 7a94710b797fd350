// The reach arrays a saved tree left out, collected again under the loaded strategies.
#include <utility>

#include "savedtree/node_data.h"
#include "solver/split_solving.h"

void RestoreSplitReach(GameTree& tree, int32_t forgottenStreet) {
  // 1. A walk from the root with the root hand weights, one subgame per split point of the
  // street, each with both players' reach arriving there.
  SplitSubgameList subgames = CollectRootSubgames(tree, forgottenStreet);
  // 2. Each not-stored array takes the collected one as it is (moved, no scaling).
  for (const std::unique_ptr<SplitSubgame>& subgame : subgames) {
    SplitRecord* record = SubgameRecord(*subgame->node, forgottenStreet, subgame->turn);
    if (record == nullptr) continue;
    if (record->reach0Missing != 0) record->arrays[0] = std::move(subgame->ownReach);
    if (record->reach1Missing != 0) record->arrays[1] = std::move(subgame->reach);
  }
  // 3. The remaining collected arrays go with the list.
}
