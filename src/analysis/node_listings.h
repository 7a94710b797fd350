// Node listings of the built betting tree: the six-line node block, children and every line.
#pragma once

#include <string>

#include "model/node_paths.h"

struct SchematicNode;

// The path step to the node's child with trie-map index `childIndex` (largest key first):
// "b" and the key truncated to an integer for a bet or raise, "f" for the fold, "c" for the
// call or check.
std::string FormatChildLabel(const SchematicNode& node, int childIndex);

// The node block: path text, kind, cards, amounts, children count and flags lines.
void PrintNodeInfo(const std::string& path, const NodePosition& position);
// The flags line of the node block.
void PrintPositionFlags(const NodePosition& position);
// The blocks of the built children of the node at `path`, then "END".
void ShowChildren(const std::string& path);
// Every built line of the tree, each path before the paths below it, then "END".
void ShowAllLines();
