// Resolving the node path of a tree query.
#pragma once

#include <string>

#include "model/node_paths.h"

// ResolveQueryPosition (the path and its street cards checked), with the root position ("r",
// "r:", ...) standing for the root decision.
NodePosition ResolveQueryPath(const std::string& path);
