// Commands whose subsystem is not built yet. Each entry is removed when its handler lands.
#include "shell/command_handlers.h"

namespace {
[[noreturn]] void NotImplemented() { ThrowCommandError("not implemented"); }
}  // namespace

void CmdLoadTree(const Tokens&) { NotImplemented(); }
void CmdCalcEv(const Tokens&) { NotImplemented(); }
void CmdCalcEvPp(const Tokens&) { NotImplemented(); }
void CmdCalcEvLine(const Tokens&) { NotImplemented(); }
void CmdCalcLineFreq(const Tokens&) { NotImplemented(); }
void CmdCalcGlobalFreq(const Tokens&) { NotImplemented(); }
void CmdCalcEqNode(const Tokens&) { NotImplemented(); }
