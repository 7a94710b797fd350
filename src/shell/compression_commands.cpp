// Handlers of set_compression and get_actual_compression.
#include "model/game_tree.h"
#include "shell/command_handlers.h"
#include "shell/compression.h"
#include "shell/output.h"
#include "solver/engine_services.h"

void CmdSetCompression(const Tokens& tokens) {
  int32_t level = -2;
  for (int32_t i = -1; i <= 5; ++i) {
    if (tokens[1] == CompressionLevelName(i)) level = i;
  }
  if (level == -2) {
    int value = ParseInt(tokens[1]);
    level = value < -1 ? -1 : value > 5 ? 5 : value;
  }
  // The refusal comes before the setting is stored: a refused command changes nothing.
  bool treePresent = gGameTree != nullptr;
  if (treePresent && IsSolverRunning()) ThrowCommandError("Can't do that when solver is running");
  gCompressionSetting = level;
  if (treePresent) ChooseCompression();
  ReplyOk(tokens);
}

void CmdGetActualCompression(const Tokens&) { OutputPrintf("compression %d\n", gActualCompression); }
