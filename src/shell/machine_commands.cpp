// Handlers of the machine commands: processor features, physical memory and the estimated
// size of the tree's storages.
#include <sys/sysinfo.h>

#include "model/game_tree_state.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/compression.h"
#include "shell/cpu_probe.h"
#include "shell/memory_counters.h"
#include "shell/memory_probe.h"
#include "shell/output.h"

void CmdShowCpuInfo(const Tokens& tokens) {
  PrintCpuFeatures();
  OutputPrintf("END\n");
}

void CmdGetInstructionSet(const Tokens& tokens) {
  OutputPrintf("%s\n", CpuHasAvx2() ? "AVX2" : CpuHasAvx() ? "AVX" : "SSE3");
}

void CmdShowMemory(const Tokens& tokens) {
  struct sysinfo info {};
  sysinfo(&info);
  // Both figures are shown as 32-bit signed numbers of MiB.
  auto megabytes = [](uint64_t bytes) { return static_cast<int32_t>(static_cast<uint32_t>(bytes >> 20)); };
  OutputPrintf("Total Physical Memory: %d MB\n", megabytes(info.totalram));
  OutputPrintf("Available Phys Memory: %d MB\n", megabytes(AvailablePhysicalMemory()));
  OutputPrintf("END\n");
}

void CmdEstimateSchematicTree(const Tokens&) {
  if (!IsTreePresent()) {
    OutputPrintf("estimated tree size: n/a\n");
    return;
  }
  double bytes = static_cast<double>(EstimatedStorageBytes(SnapshotMemoryCounters().get())) *
                 CompressionRatio(gBuiltFlopMask, gActualCompression);
  OutputPrintf("estimated tree size: %lld MB\n", static_cast<long long>(bytes * 0x1p-10 * 0x1p-10));
}
