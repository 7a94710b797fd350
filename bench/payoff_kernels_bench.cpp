// Time per hand of the payoff kernels (fold, showdown, showdown-and-fold, two terminals, the
// multi-array forms) and of the fused 16-bit regret updates, for the scalar reference and the
// AVX2 bodies, on the 1081 hands of a river board with every combo in range (and, "narrow",
// with a reach that holds nothing in most runs).
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "model/board_tree.h"
#include "model/hand_lists.h"
#include "model/startup_tables.h"
#include "solver/fold_kernels.h"
#include "solver/group_masks.h"
#include "solver/showdown_kernels.h"
#include "storage/fused_regret_kernels_u16.h"

namespace {

constexpr int kArrays = 8;

struct RiverData {
  BoardRoot root;
  const BoardNode* node = nullptr;
  std::vector<float> reach[kArrays];
  std::vector<int16_t> masks;
  // A narrowed range as deeper in a solve: every array holds nothing in about 60% of the
  // runs and in a fifth of the other hands.
  std::vector<float> narrowReach[kArrays];
  std::vector<int16_t> narrowMasks;
  std::vector<uint16_t> entries[3];
  std::vector<float> actionValues[3];
  RiverData() {
    InitHandEvaluatorTables();
    // Ks Qd 7h 4c 2s.
    const CardMask flop = ParseCardList("Ks Qd 7h");
    BuildBoardTree(root, flop, LowestCard(ParseCardList("4c")), LowestCard(ParseCardList("2s")),
                   /*isomorphism=*/false, HandRules{});
    const std::vector<double> range(kComboCount, 1.0);
    SetHoles(root, range.data(), range.data());
    node = &root.turnNodes[0].rivers[0];
    const int32_t n = node->HandCount();
    // Reach late in a solve: a third of the hands hold none; the masks cover every array.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    HandArray cover;
    cover.Resize(n, /*usePool=*/false);
    std::fill_n(cover.data, n, 0.0f);
    for (auto& r : reach) {
      r.resize(n);
      for (int32_t h = 0; h < n; ++h) {
        r[h] = unit(rng) < 0.35f ? 0.0f : unit(rng);
        cover.data[h] += r[h];
      }
    }
    GroupMaskRecord record;
    BuildGroupNonzeroMasks(record, cover, *node);
    masks.assign(record.masks, record.masks + kMaxStrengthGroups);
    std::vector<bool> inRange(n);
    for (int32_t h = 0, g = 0; h < n; h += node->groupSizes[g++]) {
      const bool keep = unit(rng) < 0.4f;
      for (int32_t j = 0; j < node->groupSizes[g]; ++j) inRange[h + j] = keep;
    }
    std::fill_n(cover.data, n, 0.0f);
    for (auto& r : narrowReach) {
      r.resize(n);
      for (int32_t h = 0; h < n; ++h) {
        r[h] = inRange[h] && unit(rng) >= 0.2f ? unit(rng) : 0.0f;
        cover.data[h] += r[h];
      }
    }
    BuildGroupNonzeroMasks(record, cover, *node);
    narrowMasks.assign(record.masks, record.masks + kMaxStrengthGroups);
    for (int i = 0; i < 3; ++i) {
      entries[i].resize(n);
      actionValues[i].resize(n);
      for (int32_t h = 0; h < n; ++h) {
        entries[i][h] = static_cast<uint16_t>(unit(rng) < 0.4f ? 0 : rng() % 20000);
        actionValues[i][h] = 40.0f * (unit(rng) - 0.5f);
      }
    }
  }
};

// Function-local static: the fixture is built on the first call and shared by every benchmark, and
// each benchmark calls Data() before TimeKernel, so the build cost falls outside the timed loop.
const RiverData& Data() {
  static const RiverData data;
  return data;
}

// Times one call per iteration; "time/hand" is the time of one call divided by the hand count.
template <typename Call>
void TimeKernel(benchmark::State& state, KernelIsa isa, Call call) {
  // Skips before the first call, so a body needing AVX2 never runs on a processor without it.
  if (!CpuSupportsIsa(isa)) {
    state.SkipWithError("instruction set not available on this processor");
    return;
  }
  for (auto _ : state) {
    call();
    // ClobberMemory makes the compiler treat memory as read and written here, so the kernel's
    // stores to the output rows are not dropped as unused.
    benchmark::ClobberMemory();
  }
  // kIsRate divides the count by the elapsed time and kInvert flips that, giving seconds per hand:
  // 1000 iterations over 1081 hands in 0.01 s give 0.01 / 1,081,000, about 9.25 ns per hand.
  state.counters["time/hand"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * Data().node->HandCount(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eight output rows of kMaxRiverHands floats, with a pointer table in the float** form the
// multi-array kernels take for their outputs.
struct Outputs {
  std::vector<float> rows[kArrays];
  float* ptr[kArrays];
  Outputs() {
    for (int i = 0; i < kArrays; ++i) {
      rows[i].resize(kMaxRiverHands);
      ptr[i] = rows[i].data();
    }
  }
};

// Refilled on every call, and called inside several timed lambdas, so this short loop is part of
// their time; each kind has its own row, so the full and the narrow tables can be held at once, as
// BM_FoldPair does.
const float* const* ReachPointers(bool narrow = false) {
  static const float* pointers[2][kArrays];
  for (int i = 0; i < kArrays; ++i)
    pointers[narrow][i] = (narrow ? Data().narrowReach[i] : Data().reach[i]).data();
  return pointers[narrow];
}

const std::vector<float>& Reach(int i, bool narrow) {
  return narrow ? Data().narrowReach[i] : Data().reach[i];
}
// Returns the masks built from the cover of the same kind of reach, so a kernel never gets masks
// that leave out hands its reach holds.
const int16_t* Masks(bool narrow) { return narrow ? Data().narrowMasks.data() : Data().masks.data(); }

// Amount i goes with reach array i and output row i in the multi-array calls.
const float kAmounts[kArrays] = {50, 75, 100, 125, 150, 175, 200, 225};

void BM_Fold(benchmark::State& state, KernelIsa isa) {
  const RiverData& d = Data();
  Outputs out;
  const FoldKernelSet& k = FoldKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    // The fold kernel takes the packed hands but no group sizes and no masks.
    k.single(out.ptr[0], d.reach[0].data(), d.node->HandCount(), d.node->packedHands.data(), 50.0f);
  });
}

void BM_FoldMulti(benchmark::State& state, KernelIsa isa, int arrays, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const FoldKernelSet& k = FoldKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    k.multi(arrays, out.ptr, ReachPointers(narrow), d.node->HandCount(), d.node->packedHands.data(),
            kAmounts);
  });
}

void BM_Showdown(benchmark::State& state, KernelIsa isa, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    k.single(out.ptr[0], Reach(0, narrow).data(), d.node->HandCount(), d.node->groupSizes.data(),
             d.node->packedHands.data(), 50.0f, Masks(narrow));
  });
}

void BM_ShowdownMulti(benchmark::State& state, KernelIsa isa, int arrays, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    k.multi(arrays, out.ptr, ReachPointers(narrow), d.node->HandCount(), d.node->groupSizes.data(),
            d.node->packedHands.data(), kAmounts, Masks(narrow));
  });
}

// A group of four and a lone showdown, one call after the other or in one fused walk.
void BM_ShowdownFourAndOne(benchmark::State& state, KernelIsa isa, bool fused, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
  const int32_t n = d.node->HandCount();
  const int16_t* groups = d.node->groupSizes.data();
  const uint16_t* packed = d.node->packedHands.data();
  TimeKernel(state, isa, [&] {
    if (fused) {
      // Both mask arguments get the same table, because the group of four and the lone array are
      // drawn from one reach set whose masks cover every array.
      k.fourAndOne(out.ptr, ReachPointers(narrow), n, groups, packed, kAmounts, Masks(narrow), Masks(narrow));
    } else {
      // The in-turn form does the same work as the fused call: arrays 0 to 3 through multi, then
      // array 4 through single with kAmounts[4].
      k.multi(4, out.ptr, ReachPointers(narrow), n, groups, packed, kAmounts, Masks(narrow));
      k.single(out.ptr[4], ReachPointers(narrow)[4], n, groups, packed, kAmounts[4], Masks(narrow));
    }
  });
}

void BM_ShowdownAndFold(benchmark::State& state, KernelIsa isa, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    k.showdownAndFold(out.ptr[0], out.ptr[1], Reach(0, narrow).data(), d.node->HandCount(),
                      d.node->groupSizes.data(), d.node->packedHands.data(), 100.0f, -50.0f, Masks(narrow));
  });
}

void BM_TwoTerminal(benchmark::State& state, KernelIsa isa, bool narrow) {
  const RiverData& d = Data();
  Outputs out;
  const ShowdownKernelSet& k = ShowdownKernelsFor(isa);
  TimeKernel(state, isa, [&] {
    k.twoTerminal(out.ptr[0], out.ptr[1], Reach(0, narrow).data(), Reach(1, narrow).data(),
                  d.node->HandCount(), d.node->groupSizes.data(), d.node->packedHands.data(), 100.0f, 50.0f,
                  Masks(narrow));
  });
}

// Two groups of queued folds, sizes na and nb (1: the single-array kernel), the first over the
// full reach and the second over the narrow one: both through their own kernels in turn, or
// through the paired kernel. "time/hand" is per pair of groups.
void BM_FoldPair(benchmark::State& state, KernelIsa isa, int na, int nb, bool paired) {
  const RiverData& d = Data();
  Outputs outA, outB;
  const FoldKernelSet& k = FoldKernelsFor(isa);
  // The fields go in the order own reads them: array count, output rows, reach pointers, amounts.
  const FoldGroup a = {na, outA.ptr, ReachPointers(false), kAmounts};
  const FoldGroup b = {nb, outB.ptr, ReachPointers(true), kAmounts};
  // Runs a group alone as the queue would: with one array it takes the single-array kernel,
  // otherwise multi.
  const auto own = [&](const FoldGroup& g) {
    if (g.n == 1) {
      k.single(g.out[0], g.reach[0], d.node->HandCount(), d.node->packedHands.data(), g.amount[0]);
    } else {
      k.multi(g.n, g.out, g.reach, d.node->HandCount(), d.node->packedHands.data(), g.amount);
    }
  };
  TimeKernel(state, isa, [&] {
    if (paired) {
      k.pair(a, b, d.node->HandCount(), d.node->packedHands.data());
    } else {
      own(a);
      own(b);
    }
  });
}

void BM_FusedUpdate(benchmark::State& state, KernelIsa isa, int actions) {
  const RiverData& d = Data();
  // Copies of the fixture rows, so the updates write to these and leave the shared entries
  // unchanged for later benchmarks.
  std::vector<uint16_t> rows[3] = {d.entries[0], d.entries[1], d.entries[2]};
  uint16_t* rowPtr[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  const float* values[3] = {d.actionValues[0].data(), d.actionValues[1].data(), d.actionValues[2].data()};
  std::vector<float> node(kMaxRiverHands);
  const FusedRegretKernelSet& k = FusedRegretKernelsFor(isa);
  const float defaults2[2] = {0.9f, 0.1f};
  const float defaults3[3] = {0.9f, 0.05f, 0.05f};
  int32_t calls = 0;
  TimeKernel(state, isa, [&] {
    // Fresh rows now and then, so that they do not drift to one action for good.
    if (++calls % 64 == 0) {
      for (int i = 0; i < 3; ++i) rows[i] = d.entries[i];
    }
    // Any value of actions other than 2 takes the three-action kernel; the registrations pass only
    // 2 and 3.
    if (actions == 2) {
      k.twoActions(rowPtr, node.data(), values, d.node->HandCount(), nullptr, defaults2, 12.0f);
    } else {
      k.threeActions(rowPtr, node.data(), values, d.node->HandCount(), nullptr, defaults3, 12.0f);
    }
  });
}

// The group masks of one reach: the run-order walk or the per-record reference.
void BM_GroupMasks(benchmark::State& state, bool reference, bool narrow) {
  const RiverData& d = Data();
  HandArray reach;
  reach.Resize(d.node->HandCount(), /*usePool=*/false);
  // The mask builders take a HandArray, so reach array 0 is copied into one before timing, outside
  // the loop.
  std::copy(Reach(0, narrow).begin(), Reach(0, narrow).end(), reach.data);
  GroupMaskRecord record;
  // kScalar here is only for TimeKernel's processor check, which it always passes; no ISA body is
  // chosen.
  TimeKernel(state, KernelIsa::kScalar, [&] {
    if (reference) {
      BuildGroupNonzeroMasksReference(record, reach, *d.node);
    } else {
      BuildGroupNonzeroMasks(record, reach, *d.node);
    }
    // Keeps the compiler from dropping the mask build as unused.
    benchmark::DoNotOptimize(record.masks);
  });
}

}  // namespace

// Each capture registers a benchmark named from the function and the tag, such as BM_Fold/scalar,
// calling it with the listed arguments after the State.
BENCHMARK_CAPTURE(BM_Fold, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_Fold, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_FoldMulti, scalar_4, KernelIsa::kScalar, 4, false);
BENCHMARK_CAPTURE(BM_FoldMulti, avx2_4, KernelIsa::kAvx2, 4, false);
BENCHMARK_CAPTURE(BM_FoldMulti, avx2_4_narrow, KernelIsa::kAvx2, 4, true);
BENCHMARK_CAPTURE(BM_Showdown, scalar, KernelIsa::kScalar, false);
BENCHMARK_CAPTURE(BM_Showdown, avx2, KernelIsa::kAvx2, false);
BENCHMARK_CAPTURE(BM_Showdown, scalar_narrow, KernelIsa::kScalar, true);
BENCHMARK_CAPTURE(BM_Showdown, avx2_narrow, KernelIsa::kAvx2, true);
BENCHMARK_CAPTURE(BM_ShowdownMulti, scalar_4, KernelIsa::kScalar, 4, false);
BENCHMARK_CAPTURE(BM_ShowdownMulti, avx2_4, KernelIsa::kAvx2, 4, false);
BENCHMARK_CAPTURE(BM_ShowdownMulti, scalar_8, KernelIsa::kScalar, 8, false);
BENCHMARK_CAPTURE(BM_ShowdownMulti, avx2_8, KernelIsa::kAvx2, 8, false);
BENCHMARK_CAPTURE(BM_ShowdownMulti, avx2_4_narrow, KernelIsa::kAvx2, 4, true);
BENCHMARK_CAPTURE(BM_ShowdownMulti, avx2_8_narrow, KernelIsa::kAvx2, 8, true);
BENCHMARK_CAPTURE(BM_ShowdownFourAndOne, avx2_in_turn, KernelIsa::kAvx2, false, false);
BENCHMARK_CAPTURE(BM_ShowdownFourAndOne, avx2_fused, KernelIsa::kAvx2, true, false);
BENCHMARK_CAPTURE(BM_ShowdownFourAndOne, avx2_in_turn_narrow, KernelIsa::kAvx2, false, true);
BENCHMARK_CAPTURE(BM_ShowdownFourAndOne, avx2_fused_narrow, KernelIsa::kAvx2, true, true);
BENCHMARK_CAPTURE(BM_ShowdownAndFold, scalar, KernelIsa::kScalar, false);
BENCHMARK_CAPTURE(BM_ShowdownAndFold, avx2, KernelIsa::kAvx2, false);
BENCHMARK_CAPTURE(BM_ShowdownAndFold, avx2_narrow, KernelIsa::kAvx2, true);
BENCHMARK_CAPTURE(BM_TwoTerminal, scalar, KernelIsa::kScalar, false);
BENCHMARK_CAPTURE(BM_TwoTerminal, avx2, KernelIsa::kAvx2, false);
BENCHMARK_CAPTURE(BM_TwoTerminal, avx2_narrow, KernelIsa::kAvx2, true);
BENCHMARK_CAPTURE(BM_FoldPair, avx2_4_4_in_turn, KernelIsa::kAvx2, 4, 4, false);
BENCHMARK_CAPTURE(BM_FoldPair, avx2_4_4_paired, KernelIsa::kAvx2, 4, 4, true);
BENCHMARK_CAPTURE(BM_FoldPair, avx2_4_1_in_turn, KernelIsa::kAvx2, 4, 1, false);
BENCHMARK_CAPTURE(BM_FoldPair, avx2_4_1_paired, KernelIsa::kAvx2, 4, 1, true);
BENCHMARK_CAPTURE(BM_FusedUpdate, scalar_2, KernelIsa::kScalar, 2);
BENCHMARK_CAPTURE(BM_FusedUpdate, avx2_2, KernelIsa::kAvx2, 2);
BENCHMARK_CAPTURE(BM_FusedUpdate, scalar_3, KernelIsa::kScalar, 3);
BENCHMARK_CAPTURE(BM_FusedUpdate, avx2_3, KernelIsa::kAvx2, 3);
BENCHMARK_CAPTURE(BM_GroupMasks, reference, true, false);
BENCHMARK_CAPTURE(BM_GroupMasks, walk, false, false);
BENCHMARK_CAPTURE(BM_GroupMasks, reference_narrow, true, true);
BENCHMARK_CAPTURE(BM_GroupMasks, walk_narrow, false, true);

// Defines main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();

#else
#include <cstdio>
// Stand-alone main when the Google Benchmark header is not found, so the target still builds and
// runs.
int main() {
  std::puts("built without Google Benchmark");
  return 0;
}
#endif
