// Time per hand of the board-node transfers: restricting a turn array to a river node's hands
// (gather through map 0) and adding a river array back through each of the node's maps, for
// the scalar reference and the AVX2 bodies, on river nodes of a monotone flop in canonical
// suits (weights 1 to 3).
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "model/board_tree.h"
#include "model/hand_lists.h"
#include "model/startup_tables.h"
#include "solver/board_transfers.h"

namespace {

struct TransferData {
  BoardRoot root;
  const BoardNode* rivers[4] = {};  // by weight; the turn parent holds parents[weight]
  std::vector<float> parents[4];
  std::vector<float> children[4];
  TransferData() {
    InitHandEvaluatorTables();
    BuildBoardTree(root, ParseCardList("Ac Kc 2c"), -1, -1, /*isomorphism=*/true, HandRules{});
    const std::vector<double> range(kComboCount, 1.0);
    SetHoles(root, range.data(), range.data());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const BoardNode& turn : root.turnNodes) {
      for (const BoardNode& river : turn.rivers) {
        if (river.weight > 3 || rivers[river.weight] != nullptr) continue;
        rivers[river.weight] = &river;
        parents[river.weight].resize(turn.HandCount());
        children[river.weight].resize(river.HandCount());
        for (float& x : parents[river.weight]) x = unit(rng);
        for (float& x : children[river.weight]) x = unit(rng);
      }
    }
  }
};

const TransferData& Data() {
  static const TransferData data;
  return data;
}

bool Available(benchmark::State& state, KernelIsa isa, int weight) {
  if (!CpuSupportsIsa(isa)) {
    state.SkipWithError("instruction set not available on this processor");
    return false;
  }
  if (Data().rivers[weight] == nullptr) {
    state.SkipWithError("no river node of this weight");
    return false;
  }
  return true;
}

void BM_Gather(benchmark::State& state, KernelIsa isa) {
  if (!Available(state, isa, 1)) return;
  const BoardNode& node = *Data().rivers[1];
  std::vector<float> out(node.HandCount());
  const BoardTransferKernelSet& k = BoardTransferKernelsFor(isa);
  for (auto _ : state) {
    k.gather(out.data(), Data().parents[1].data(), node.parentMaps[0].data(), node.HandCount());
    benchmark::ClobberMemory();
  }
  state.counters["time/hand"] = benchmark::Counter(static_cast<double>(state.iterations()) * node.HandCount(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every map of the node in turn, as a river card of that weight adds back; "time/hand" per
// hand and map.
void BM_ScatterAdd(benchmark::State& state, KernelIsa isa, int weight) {
  if (!Available(state, isa, weight)) return;
  const BoardNode& node = *Data().rivers[weight];
  std::vector<float> dst = Data().parents[weight];
  const BoardTransferKernelSet& k = BoardTransferKernelsFor(isa);
  for (auto _ : state) {
    for (int m = 0; m < weight; ++m) {
      k.scatterAdd(dst.data(), Data().children[weight].data(), node.parentMaps[m].data(), node.HandCount());
    }
    benchmark::ClobberMemory();
  }
  state.counters["time/hand"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * node.HandCount() * weight,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Gather, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_Gather, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_ScatterAdd, scalar_1, KernelIsa::kScalar, 1);
BENCHMARK_CAPTURE(BM_ScatterAdd, avx2_1, KernelIsa::kAvx2, 1);
BENCHMARK_CAPTURE(BM_ScatterAdd, scalar_2, KernelIsa::kScalar, 2);
BENCHMARK_CAPTURE(BM_ScatterAdd, avx2_2, KernelIsa::kAvx2, 2);
BENCHMARK_CAPTURE(BM_ScatterAdd, scalar_3, KernelIsa::kScalar, 3);
BENCHMARK_CAPTURE(BM_ScatterAdd, avx2_3, KernelIsa::kAvx2, 3);

BENCHMARK_MAIN();

#else
#include <cstdio>
int main() {
  std::puts("built without Google Benchmark");
  return 0;
}
#endif
