// Solves a benchmark spot (a command script: pot, board, ranges, lines) iteration by
// iteration and prints the solve time (exploitability checks excluded) at which each
// exploitability target was first reached, iterations per second and peak memory.
//
// usage: solver_bench SPOT.txt [threads=1] [simd=8] [max_seconds=60] [check_every=10] [compression=-1]
// [command...] A command argument "--warm" is not run: it solves the spot once unreported, then builds it
// again and reports the second solve, as a front end's process sees every solve after its
// first (memory and thread stacks already in use; the first solve of a process pays for
// touching them, which on a small tree is a large part of its time).
// Targets: 1%, 0.5%, 0.3%, 0.1% of the starting pot (exploitability as calc_results reports
// it: the mean of the two players' best-response gains).
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "model/startup_tables.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/progress.h"
#include "solver/traversal.h"

namespace {

void Run(const std::string& line) {
  Tokens tokens = TokenizeLine(line);
  if (tokens.empty() || tokens[0][0] == '#') return;
  gCurrentCommand = tokens[0];
  try {
    ExecuteCommandLine(tokens);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s", line.substr(0, 40).c_str(), e.what());
    std::exit(1);
  }
  TakeOutput();
}

// This process's own peak resident memory: VmHWM, which starts afresh at exec (the rusage
// figure keeps the peak of the process that forked it).
long PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s SPOT.txt [threads] [simd] [max_seconds] [check_every] [compression] [command...]\n",
        argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const int simd = argc > 3 ? std::atoi(argv[3]) : 8;
  const double maxSeconds = argc > 4 ? std::atof(argv[4]) : 60;
  const int checkEvery = argc > 5 ? std::atoi(argv[5]) : 10;
  const int compression = argc > 6 ? std::atoi(argv[6]) : -1;
  unsigned csr;
  asm volatile("stmxcsr %0" : "=m"(csr));
  csr |= 0x8040;  // flush-to-zero and denormals-are-zero, as the program runs
  asm volatile("ldmxcsr %0" : : "m"(csr));
  BuildComboOrderTables();

  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) Run(line);
  Run("set_threads " + std::to_string(threads));
  Run("set_simd_level " + std::to_string(simd));
  Run("set_compression " + std::to_string(compression));
  // Further arguments are commands run before the tree is built, e.g. "set_prefetch_mode 0".
  bool warm = false;
  for (int i = 7; i < argc; ++i) {
    if (std::string(argv[i]) == "--warm") {
      warm = true;
    } else {
      Run(argv[i]);
    }
  }
  const double targets[] = {0.01, 0.005, 0.003, 0.001};
  double buildSeconds = 0;
  double solveSeconds = 0;
  const auto solve = [&](bool report) {
    auto buildStart = std::chrono::steady_clock::now();
    Run("build_tree");
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    GameTree& tree = *gGameTree;
    AllocateAllStorages(tree);
    omp_set_num_threads(threads);
    const double pot = tree.pot;
    size_t next = 0;
    solveSeconds = 0;
    if (report)
      std::printf("spot %s threads %d simd %d build %.3f s%s\n", argv[1], threads, simd, buildSeconds,
                  warm ? " (second solve)" : "");
    while (next < std::size(targets) && solveSeconds < maxSeconds) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < checkEvery; ++i) RunIteration(&tree);
      solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      double p0[2], p1[2];
      double e = ComputeExploitability(&tree, p0, p1).exploitability;
      while (next < std::size(targets) && e <= targets[next] * pot) {
        if (report) {
          std::printf("  %.1f%% of the pot: %.6f s, iteration %d (exploitability %.9g, EV OOP %.9g)\n",
                      targets[next] * 100, solveSeconds, static_cast<int>(tree.iteration), e,
                      p0[1] + pot / 2);
        }
        ++next;
      }
    }
  };
  if (warm) solve(false);
  solve(true);
  GameTree& tree = *gGameTree;
  std::printf("  %.2f iterations/s over %d iterations, peak memory %ld MiB\n", tree.iteration / solveSeconds,
              static_cast<int>(tree.iteration), PeakMb());
  std::fflush(stdout);
  std::_Exit(0);
}
