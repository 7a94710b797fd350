// Handler of load_tree.
#include <memory>

#include "savedtree/file_reader.h"
#include "savedtree/load_tree.h"
#include "savedtree/save_decompressor.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "solver/engine_services.h"

void CmdLoadTree(const Tokens& tokens) {
  if (IsSolverRunning()) ThrowCommandError("Can't do that when solver is running");
  std::unique_ptr<FileReader> reader;
  try {
    reader = std::make_unique<FileReader>(tokens[1].c_str());
  } catch (const IOException& e) {
    ThrowCommandError(e.Text());
  }
  // A directory, FIFO or device is no saved tree (and /dev/zero would never end).
  if (!reader->IsRegularFile()) ThrowInvalidFile();
  LoadSavedTree(*reader);
  ReplyOk(tokens);
}
