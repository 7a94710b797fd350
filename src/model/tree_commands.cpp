// Handlers of the tree commands: build, cut and free the game tree, its info lines and parameters.
#include "model/game_tree_state.h"
#include "model/line_trie.h"
#include "model/node_paths.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/command_handlers.h"
#include "shell/compression.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/engine_services.h"

namespace {

[[noreturn]] void ThrowSolverRunning() { ThrowCommandError("Can't do that when solver is running"); }

// A loaded file may have applied a level outside the named ones.
const char* LevelNameOrUnknown(int32_t level) {
  const char* name = CompressionLevelName(level);
  return name != nullptr ? name : "?";
}

}  // namespace

void CmdBuildTree(const Tokens& tokens) {
  CheckRangesSet();
  CheckFlopSet();
  if (gLineTrie->children.empty()) ThrowCommandError("lines not set");
  if (IsSolverRunning()) ThrowSolverRunning();
  gFileResultsFlag = 0;
  gTreeInfoLines.clear();
  BuildGameTree(/*withEstimate=*/true);
  if (gVerbosity > 0) {
    OutputPrintf("[compression set %d (%s) actual %d (%s)]\n", gCompressionSetting,
                 LevelNameOrUnknown(gCompressionSetting), gActualCompression,
                 LevelNameOrUnknown(gActualCompression));
  }
  ReplyOk(tokens);
}

void CmdCutLine(const Tokens& tokens) {
  CheckTreePresent();
  NodePosition position = ResolveNodePath(tokens[1]);
  if (position.IsRoot() || position.node->parent == nullptr) ThrowCommandError("can't cut root");
  if (IsSolverRunning()) ThrowSolverRunning();
  SchematicNode* parent = position.node->parent;
  auto it = parent->children.begin();
  while (it->second.get() != position.node) ++it;
  // Cutting the root's last action would leave nothing to build.
  if (parent == gLineTrie.get() && parent->children.size() == 1) ThrowCommandError("lines not set");
  double key = it->first;
  std::unique_ptr<SchematicNode> cut = std::move(it->second);
  parent->children.erase(it);
  try {
    BuildGameTree(/*withEstimate=*/true);
  } catch (...) {
    // A refused rebuild leaves the trie as it was.
    parent->children.emplace(key, std::move(cut));
    throw;
  }
  ReplyOk(tokens);
}

void CmdFreeTree(const Tokens& tokens) {
  if (IsSolverRunning()) ThrowSolverRunning();
  FreeTree();
  ReplyOk(tokens);
}

void CmdResetTreeInfo(const Tokens& tokens) {
  gTreeInfoLines.clear();
  ReplyOk(tokens);
}

void CmdAddInfoLine(const Tokens& tokens) {
  gTreeInfoLines.push_back(tokens[1]);
  ReplyOk(tokens);
}

void CmdShowTreeInfo(const Tokens& tokens) {
  // Lines beginning with '#' are the user's own and must pass the front-end filter.
  SetOutputPassThrough(true);
  for (const std::string& line : gTreeInfoLines) {
    OutputText(line);
    OutputText("\n");
  }
  OutputPrintf("END\n");
}

void CmdShowEffectiveStack(const Tokens& tokens) {
  CheckTreePresent();
  OutputPrintf("%d\n", gEffectiveStack);
}

void CmdShowTreeParams(const Tokens& tokens) {
  NodePosition root = RootPosition();
  OutputPrintf("board: ");
  PrintPositionCards(root);
  OutputPrintf("pot: ");
  PrintPositionAmounts(root);
  OutputPrintf("bet_sizes: \n");
  OutputPrintf("donk_bet: FALSE\n");
  OutputPrintf("END\n");
}

void CmdIsTreePresent(const Tokens&) { OutputPrintf("%s\n", IsTreePresent() ? "true" : "false"); }
