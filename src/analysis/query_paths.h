// Resolving the node path of a tree query.
#pragma once

#include <string>

#include "model/node_paths.h"

// ResolveNodePath, with the root position ("r", "r:", ...) standing for the root decision;
// then "incorrect path" when the line goes on past a street whose card the path does not
// name (the split position right after the street-ending call stays valid).
NodePosition ResolveQueryPath(const std::string& path);
