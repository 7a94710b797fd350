// Commands whose subsystem is not built yet. Each entry is removed when its handler lands.
#include "shell/command_handlers.h"

namespace {
[[noreturn]] void NotImplemented() { ThrowCommandError("not implemented"); }
}  // namespace

void CmdLoadTree(const Tokens&) { NotImplemented(); }
void CmdShowNode(const Tokens&) { NotImplemented(); }
void CmdShowChildren(const Tokens&) { NotImplemented(); }
void CmdShowAllLines(const Tokens&) { NotImplemented(); }
void CmdShowStrategy(const Tokens&) { NotImplemented(); }
void CmdShowStrategyPp(const Tokens&) { NotImplemented(); }
void CmdShowLockedCombos(const Tokens&) { NotImplemented(); }
void CmdShowRange(const Tokens&) { NotImplemented(); }
void CmdShowProbs(const Tokens&) { NotImplemented(); }
void CmdCalcEv(const Tokens&) { NotImplemented(); }
void CmdCalcEvPp(const Tokens&) { NotImplemented(); }
void CmdCalcEvLine(const Tokens&) { NotImplemented(); }
void CmdCalcLineFreq(const Tokens&) { NotImplemented(); }
void CmdCalcGlobalFreq(const Tokens&) { NotImplemented(); }
void CmdCalcEq(const Tokens&) { NotImplemented(); }
void CmdCalcEqPp(const Tokens&) { NotImplemented(); }
void CmdCalcEqNode(const Tokens&) { NotImplemented(); }
void CmdSetEvBoost(const Tokens&) { NotImplemented(); }
void CmdLockNode(const Tokens&) { NotImplemented(); }
void CmdUnlockNode(const Tokens&) { NotImplemented(); }
void CmdSetStrategy(const Tokens&) { NotImplemented(); }
void CmdComboLockNode(const Tokens&) { NotImplemented(); }
