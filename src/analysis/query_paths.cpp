/*
 * Resolves a query path, mapping the root position to the root decision "r:0".
 */
#include "analysis/query_paths.h"

#include "analysis/query_support.h"

NodePosition ResolveQueryPath(const std::string& path) {
  NodePosition position = ResolveQueryPosition(path);
  if (position.IsRoot()) position = ResolveQueryPosition("r:0");
  return position;
}
