// The one step of a load that needs the solver's evaluation pass: collecting the split
// subgames of the forgotten street under the loaded strategies.
#include "savedtree/node_data.h"

void RestoreSplitReach(GameTree& tree, int32_t forgottenStreet) {
  // Waits for the solver's subgame collection (a traversal frame at the root with the tree's
  // root weights, then one subgame per split point of the street). Until it is wired, the
  // arrays the file left out stay empty with their not-stored flags set, which every reader
  // of a record takes as zero reach.
}
