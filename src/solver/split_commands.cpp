// Handlers of the split commands: forget and rebuild streets, solve every split subgame, and
// re-solve one subgame.
#include "model/game_tree.h"
#include "model/node_paths.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "solver/engine_services.h"
#include "solver/forget_streets.h"
#include "solver/progress.h"
#include "solver/resolve_subgame.h"
#include "solver/split_solving.h"
#include "storage/storage_factory.h"

namespace {

// The street of the word in tokens[1], compared exactly: "rivers" 3, "turns" 2; anything
// else is the argument error.
int32_t ParseStreetWord(const Tokens& tokens) {
  if (tokens[1] == "rivers") return 3;
  if (tokens[1] == "turns") return 2;
  ThrowArgumentError(tokens);
}

// The checks both commands share, in order; the result of the forced re-solve.
double ResolveAtPath(const Tokens& tokens) {
  CheckTreeIdle();
  NodePosition position = ResolveNodePath(tokens[1]);
  if (!position.IsDecision()) ThrowIncorrectPath();
  return ResolveSubgameAtPosition(position.ActionIndex(), position.turn, position.river);
}
}  // namespace

// forget rivers|turns.
void CmdForget(const Tokens& tokens) {
  CheckTreeIdle();
  int32_t street = ParseStreetWord(tokens);
  GameTree& tree = *gGameTree;
  // The root street has no split from which its subgames could be solved again.
  if (street <= tree.RootStreet()) ThrowArgumentError(tokens);
  // The rivers are already gone with the turns.
  if (tree.forgottenStreet >= 0 && tree.forgottenStreet < street) {
    ReplyOk(tokens);
    return;
  }
  if (!ForgetStreets(tree, street)) ThrowCommandError("out of memory");
  ReplyOk(tokens);
}

void CmdRebuildForgottenStreets(const Tokens& tokens) {
  CheckTreeIdle();
  RebuildForgottenStreets(*gGameTree);
  ReplyOk(tokens);
}

void CmdRebuildAll(const Tokens& tokens) { CmdRebuildForgottenStreets(tokens); }

// solve_all_splits rivers|turns.
void CmdSolveAllSplits(const Tokens& tokens) {
  CheckTreeIdle();
  int32_t street = ParseStreetWord(tokens);
  GameTree& tree = *gGameTree;
  // A forgotten street that was not rebuilt has no storages to solve into.
  for (const ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.regretStorage == nullptr) ThrowCommandError("incomplete tree");
  }
  if (!AllocateAllStorages(tree)) ThrowCommandError("out of memory");
  const SplitThaws solved = SolveSubgames(tree, street);
  if (!solved.empty()) {
    // Strategies changed under the same iteration count: the cached results are stale.
    tree.caches.resultsStamp = -1;
    // Solving a street solves every street after it; an earlier forgotten street stays so.
    const bool ends = tree.forgottenStreet < 0 || street <= tree.forgottenStreet;
    // What the end allocates comes before the first record thaws: a failure leaves every
    // record and the forgotten street as they were. The solved records are still frozen here
    // and come again in the end's thaws, which leave a thawed record alone.
    const SplitThaws others = ends ? PrepareEndOfForgottenStreets(tree) : SplitThaws{};
    ThawSplitRecords(tree, solved);
    if (ends) EndForgottenStreets(tree, others);
  }
  ReplyOk(tokens);
}

void CmdSolvePartial(const Tokens& tokens) {
  ResolveAtPath(tokens);
  ReplyOk(tokens);
}

void CmdExploPartial(const Tokens& tokens) {
  double measure = ResolveAtPath(tokens);
  OutputPrintf("%.6g\n", measure);
}
