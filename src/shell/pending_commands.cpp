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
void CmdForget(const Tokens&) { NotImplemented(); }
void CmdRebuildForgottenStreets(const Tokens&) { NotImplemented(); }
void CmdRebuildAll(const Tokens&) { NotImplemented(); }
void CmdSolveAllSplits(const Tokens&) { NotImplemented(); }
void CmdSolvePartial(const Tokens&) { NotImplemented(); }
void CmdExploPartial(const Tokens&) { NotImplemented(); }
