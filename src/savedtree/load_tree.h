// load_tree: replaces the current game by one read from a saved-tree file, in two phases so
// that a damaged file never costs the user the tree they have open.
#pragma once

#include <cstdint>

#include "savedtree/file_reader.h"

// Saved-tree files of format versions up to this one are read.
inline constexpr int32_t kNewestSavedTreeVersion = 10;

// Loads from an open reader. Phase A reads and checks everything up to the compression level
// and builds the new tree beside the current one: a failure there changes nothing. Phase B
// frees the current tree, reads the node data and the info lines and checks that the file
// ends there; a failure there leaves no tree, the file-results flag clear, and the settings
// and lines as they were. Only a complete load commits the file's settings. Errors are
// command errors (the reader's texts, "invalid file", "out of memory", the tree build's and the
// storages' own lines).
void LoadSavedTree(FileReader& reader);
