#include "solver/river_workspace.h"

#include <memory>

#include "model/game_tree.h"
#include "solver/vector_ops.h"

namespace {
// Owns the thread's workspaces, so they go with the thread; gThreadScratch keeps the plain
// pointers the hot paths read.
struct WorkspaceOwner {
  std::unique_ptr<RiverWorkspace> river;
  std::unique_ptr<TurnWorkspace> turn;
  ~WorkspaceOwner() {
    // Pooled blocks go back to the allocator: the thread's pool may be gone already.
    gThreadScratch.currentPool = nullptr;
    river.reset();
    turn.reset();
    gThreadScratch.riverWorkspace = nullptr;
    gThreadScratch.turnWorkspace = nullptr;
  }
};
thread_local WorkspaceOwner tWorkspaces;

void ReleaseAll(std::vector<HandArray>& arrays) {
  for (HandArray& array : arrays) array.Release();
  arrays.clear();
}
}  // namespace

RiverWorkspace& GetRiverWorkspace() {
  if (gThreadScratch.riverWorkspace == nullptr) {
    tWorkspaces.river = std::make_unique<RiverWorkspace>();
    gThreadScratch.riverWorkspace = tWorkspaces.river.get();
  }
  return *gThreadScratch.riverWorkspace;
}

TurnWorkspace& GetTurnWorkspace() {
  if (gThreadScratch.turnWorkspace == nullptr) {
    tWorkspaces.turn = std::make_unique<TurnWorkspace>();
    gThreadScratch.turnWorkspace = tWorkspaces.turn.get();
  }
  return *gThreadScratch.turnWorkspace;
}

void PrepareRiverWorkspace(RiverWorkspace& workspace, const TraversalFrame& frame, bool buildMasks) {
  if (buildMasks) {
    const BoardNode& river = frame.tree->boardRoot->turnNodes[frame.turn].rivers[frame.river];
    BuildGroupNonzeroMasks(ThreadGroupMasks(), frame.reach, river);
  }
  if (frame.node != workspace.reservedNode || frame.tree != workspace.reservedTree ||
      (frame.tree != nullptr && frame.tree->nodes.size() != workspace.reservedTreeNodes)) {
    workspace.reservedNode = frame.node;
    workspace.reservedTree = frame.tree;
    workspace.reservedTreeNodes = frame.tree != nullptr ? frame.tree->nodes.size() : 0;
    workspace.reservedTerminals =
        frame.node != nullptr
            ? static_cast<size_t>(CountTerminalNodes(*frame.tree, static_cast<int32_t>(frame.node - frame.tree->nodes.data())))
            : 0;
  }
  ResetRiverWorkspace(workspace, workspace.reservedTerminals);
}

void ResetRiverWorkspace(RiverWorkspace& workspace, size_t n) {
  workspace.terminals.clear();
  ReleaseAll(workspace.reachArrays);
  workspace.terminalReach.clear();
  ReleaseAll(workspace.results);
  workspace.nextResult = 0;
  workspace.terminals.reserve(n);
  workspace.reachArrays.reserve(n);
  workspace.terminalReach.reserve(n);
  workspace.results.reserve(n);
}
