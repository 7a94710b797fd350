// Commands whose subsystem is not built yet. Each entry is removed when its handler lands.
#include "shell/command_handlers.h"

namespace {
[[noreturn]] void NotImplemented() { ThrowCommandError("not implemented"); }
}  // namespace

void CmdLoadTree(const Tokens&) { NotImplemented(); }
