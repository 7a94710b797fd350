// Commands whose subsystem is not built yet. Each entry is removed when its handler lands.
#include "shell/command_handlers.h"

namespace {
[[noreturn]] void NotImplemented() { ThrowCommandError("not implemented"); }
}  // namespace

void CmdSolverTime(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdShowSettings(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdShowTreeParams(const Tokens&) { NotImplemented(); }  // Part 2.102
void CmdSetThreads(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetInfoFreq(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetRecalcAccuracy(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetIsomorphism(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdGo(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdStop(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdSetPot(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdCutLine(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdBuildTree(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdLoadTree(const Tokens&) { NotImplemented(); }  // Part 0.7
void CmdFreeTree(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdShowNode(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowChildren(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowAllLines(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowStrategy(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowStrategyPp(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowLockedCombos(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowRange(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdShowProbs(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcResults(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEv(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEvPp(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEvLine(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcLineFreq(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcGlobalFreq(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEq(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEqPp(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdCalcEqNode(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdWaitForSolver(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdShowMemory(const Tokens&) { NotImplemented(); }  // Part 1.110
void CmdEstimateSchematicTree(const Tokens&) { NotImplemented(); }  // Part 2.103
void CmdShowEffectiveStack(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetEffStack(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetRake(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetEvBoost(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdSetAccuracy(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdForget(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdRebuildForgottenStreets(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdRebuildAll(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdSolveAllSplits(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdLockNode(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdUnlockNode(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdSetStrategy(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdComboLockNode(const Tokens&) { NotImplemented(); }  // Part 0.6
void CmdSolvePartial(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdExploPartial(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdShowCategoryNames(const Tokens&) { NotImplemented(); }  // Part 2.112
void CmdShowCategories(const Tokens&) { NotImplemented(); }  // Part 2.112
void CmdSetCompression(const Tokens&) { NotImplemented(); }  // Part 1.108
void CmdGetActualCompression(const Tokens&) { NotImplemented(); }  // Part 1.108
void CmdGetInstructionSet(const Tokens&) { NotImplemented(); }  // Part 1.109
void CmdSetScheduler(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdEnableAvx512(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdEnableNuma(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdEnableRiverStrategy(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdEnableUiNotifications(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdTakeABreak(const Tokens&) { NotImplemented(); }  // Part 0.5
void CmdIgnoreMemCheck(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdShowCpuInfo(const Tokens&) { NotImplemented(); }  // Part 1.109
void CmdResetTreeInfo(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdAddInfoLine(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdShowTreeInfo(const Tokens&) { NotImplemented(); }  // Part 2.105
void CmdSetSimdLevel(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetPrefetchMode(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetPrecision(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetMustUseHoleCards(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdSetLowCard(const Tokens&) { NotImplemented(); }  // Part 1.107
void CmdEnableAdaptivePrecision(const Tokens&) { NotImplemented(); }  // Part 1.107
