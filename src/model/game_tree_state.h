// Whether a game tree is present. The tree build and the saved-tree loader keep it.
#pragma once

bool IsTreePresent();
void SetTreePresent(bool present);
