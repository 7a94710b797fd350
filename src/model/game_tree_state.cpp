/*
 * Holds one process-wide flag, read and written through a getter and setter.
 */
#include "model/game_tree_state.h"

namespace {
// Starts false; a plain bool with no lock or atomic around it.
bool gTreePresent = false;
}  // namespace

bool IsTreePresent() { return gTreePresent; }
void SetTreePresent(bool present) { gTreePresent = present; }
