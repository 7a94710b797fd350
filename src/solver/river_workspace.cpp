/*
 * Keeps one river workspace and one turn workspace per thread, each made on first request and
 * deleted by a thread-exit hook. Before a river walk, PrepareRiverWorkspace can rebuild the
 * thread's group masks from the frame's reach. It recounts the terminals below the frame's node
 * only when the node, tree or tree size has changed. It then empties the workspace and reserves
 * that many slots in each list. ReleaseWorkspaceBlocks frees only pooled arrays; the lists keep
 * their lengths.
 */
#include "solver/river_workspace.h"

#include <memory>

#include "model/game_tree.h"
#include "shell/thread_exit.h"
#include "solver/vector_ops.h"

namespace {
// The thread's workspaces (gThreadScratch owns them) go with the thread. Never destroyed.
ThreadExitHook& gWorkspaceExit = *new ThreadExitHook([](void*) {
  // Pooled blocks go back to the allocator: the thread's pool may be gone already.
  gThreadScratch.currentPool = nullptr;
  delete gThreadScratch.riverWorkspace;
  delete gThreadScratch.turnWorkspace;
  gThreadScratch.riverWorkspace = nullptr;
  gThreadScratch.turnWorkspace = nullptr;
});

void ReleaseAll(std::vector<HandArray>& arrays) {
  for (HandArray& array : arrays) array.Release();
  arrays.clear();
}

void ReleasePooled(std::vector<HandArray>& arrays) {
  for (HandArray& array : arrays) {
    if (array.pooled) array.Release();
  }
}
}  // namespace

RiverWorkspace& GetRiverWorkspace() {
  if (gThreadScratch.riverWorkspace == nullptr) {
    gThreadScratch.riverWorkspace = new RiverWorkspace;
    // Either getter arms the hook, so a thread that made only one workspace still frees it at
    // exit; the deletes tolerate the other pointer being null.
    gWorkspaceExit.Arm(&gThreadScratch);
  }
  return *gThreadScratch.riverWorkspace;
}

TurnWorkspace& GetTurnWorkspace() {
  if (gThreadScratch.turnWorkspace == nullptr) {
    gThreadScratch.turnWorkspace = new TurnWorkspace;
    gWorkspaceExit.Arm(&gThreadScratch);
  }
  return *gThreadScratch.turnWorkspace;
}

void PrepareRiverWorkspace(RiverWorkspace& workspace, const TraversalFrame& frame, bool buildMasks) {
  if (buildMasks) {
    const BoardNode& river = frame.tree->boardRoot->turnNodes[frame.turn].rivers[frame.river];
    BuildGroupNonzeroMasks(ThreadGroupMasks(), frame.reach, river);
  }
  // The terminal count is a full subtree walk, so it is cached: repeated walks of the same root on
  // one tree reuse it.
  if (frame.node != workspace.reservedNode || frame.tree != workspace.reservedTree ||
      (frame.tree != nullptr && frame.tree->nodes.size() != workspace.reservedTreeNodes)) {
    workspace.reservedNode = frame.node;
    workspace.reservedTree = frame.tree;
    workspace.reservedTreeNodes = frame.tree != nullptr ? frame.tree->nodes.size() : 0;
    workspace.reservedTerminals =
        frame.node != nullptr ? static_cast<size_t>(CountTerminalNodes(
                                    *frame.tree, static_cast<int32_t>(frame.node - frame.tree->nodes.data())))
                              : 0;
  }
  // Reserving the terminal count up front lets the walk append one entry per terminal to each list
  // without reallocating.
  ResetRiverWorkspace(workspace, workspace.reservedTerminals);
}

void ResetRiverWorkspace(RiverWorkspace& workspace, size_t n) {
  // A river card walk that threw left its root masks marked in use.
  workspace.rootMasksInUse = false;
  workspace.terminals.clear();
  // Unlike ReleasePooled, this frees every array, pooled or not, and then empties the list.
  ReleaseAll(workspace.reachArrays);
  workspace.terminalReach.clear();
  ReleaseAll(workspace.results);
  workspace.nextResult = 0;
  workspace.terminals.reserve(n);
  workspace.reachArrays.reserve(n);
  workspace.terminalReach.reserve(n);
  workspace.results.reserve(n);
}

void ReleaseWorkspaceBlocks() {
  if (RiverWorkspace* river = gThreadScratch.riverWorkspace) {
    ReleasePooled(river->reachArrays);
    ReleasePooled(river->results);
  }
  if (TurnWorkspace* turn = gThreadScratch.turnWorkspace) {
    ReleasePooled(turn->entryReach);
    ReleasePooled(turn->entryValues);
    ReleasePooled(turn->cardReach);
    ReleasePooled(turn->cardValues);
  }
}
