#include "model/game_tree_state.h"

// No tree can be built yet.
bool IsTreePresent() { return false; }
