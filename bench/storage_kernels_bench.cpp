// Hands per second of the hot storage kernels (regret update, fused update, reach split,
// strategy read, accumulation, the 16-bit block codes of the fast stream), for the scalar
// reference and each vector body, on one river block of 1081 hands.
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "storage/block_codes.h"
#include "storage/float_regret_kernels.h"
#include "storage/fused_regret_kernels_u16.h"
#include "storage/reach_split_kernels.h"
#include "storage/regret_kernels_u16.h"
#include "storage/row_kernels.h"

namespace {

// Every kernel call processes this many hands unless a benchmark passes a smaller count.
constexpr int32_t kHands = 1081;

// Inputs shared by all benchmarks: three rows of 16-bit entries, three float rows, node and action
// values and a mask. They come from one engine with a fixed seed, so every run sees identical
// data. unit(rng) and rng() draw from the same engine, so reordering the draws changes every
// value.
struct BlockData {
  std::vector<uint16_t> entries[3];
  std::vector<float> floats[3];
  std::vector<float> node, action, negatedAction;
  std::vector<uint8_t> mask;
  BlockData() : node(kHands), action(kHands), negatedAction(kHands), mask(kHands) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) {
      entries[i].resize(kHands);
      floats[i].resize(kHands);
      // Solved regrets: many hands hold none on a given action.
      for (int32_t h = 0; h < kHands; ++h) {
        // About 40% of entries are 0; the rest are rng() % 20000, so they lie in 0..19999 and fit
        // in 16 bits.
        entries[i][h] = static_cast<uint16_t>(unit(rng) < 0.4f ? 0 : rng() % 20000);
        // Float rows are 0 with about 40% chance and otherwise in [0, 100).
        floats[i][h] = unit(rng) < 0.4f ? 0.0f : 100.0f * unit(rng);
      }
    }
    for (int32_t h = 0; h < kHands; ++h) {
      // Node values lie in [-20, 20), and each action value lies within 5 of its node value.
      node[h] = 40.0f * (unit(rng) - 0.5f);
      action[h] = node[h] + 10.0f * (unit(rng) - 0.5f);
      // Example: node 3 and action 5 give negatedAction 1, so the differences from the node are +2
      // and -2.
      negatedAction[h] = 2.0f * node[h] - action[h];  // the opposite difference, so rows do not drift
      // About 10% of the hands are flagged in the mask.
      mask[h] = unit(rng) < 0.1f ? 1 : 0;
    }
  }
};

// The static is built on first use, inside a benchmark function but before TimeKernel runs, so
// generating the data is never timed.
const BlockData& Data() {
  static const BlockData data;
  return data;
}

// Times one kernel call on the block per iteration and reports hands per second.
template <typename Call>
void TimeKernel(benchmark::State& state, KernelIsa isa, Call call, int32_t hands = kHands) {
  // Without this check a vector body would run instructions the processor lacks. A skipped
  // benchmark reports an error and no rate.
  if (!CpuSupportsIsa(isa)) {
    state.SkipWithError("instruction set not available on this processor");
    return;
  }
  for (auto _ : state) {
    call();
    // ClobberMemory makes the kernel's stores count as observed, so the compiler cannot drop the
    // call's writes across iterations.
    benchmark::ClobberMemory();
  }
  // A rate counter divides by elapsed time: 1,000,000 iterations of 1081 hands in one second
  // report 1.081e9 hands/s.
  state.counters["hands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * hands, benchmark::Counter::kIsRate);
}

// Three zeroed float rows of kHands used as kernel outputs; operator[] hands out the raw pointer
// of a row.
struct Outputs {
  std::vector<float> rows[3] = {std::vector<float>(kHands), std::vector<float>(kHands),
                                std::vector<float>(kHands)};
  float* operator[](int i) { return rows[i].data(); }
};

void BM_UpdateRegretsU16(benchmark::State& state, KernelIsa isa, bool masked) {
  const RegretKernelSet& k = RegretKernelsFor(isa);
  const BlockData& d = Data();
  // The kernel writes into a copy, so the shared entries stay as generated.
  std::vector<uint16_t> row = d.entries[0];
  bool flip = false;
  TimeKernel(state, isa, [&] {
    k.updateRegretsU16(row.data(), d.node.data(), flip ? d.negatedAction.data() : d.action.data(), kHands,
                       nullptr, masked ? d.mask.data() : nullptr, 12.0f);
    // Calls alternate between action and negatedAction, so two consecutive calls push each hand's
    // regret by opposite amounts.
    flip = !flip;
  });
}

// Rows are restored from the block before every call (a copy of 2 or 3 rows of 2 KiB, timed
// with the kernel), so every call sees the same mix of blocks: with all-zero hands, with all
// regret on one action (the first 256 hands of row 0 and 480 hands of row 1), and general.
// `hands` below 1081 takes that many general hands from hand 736 on (and copies only those):
// 31 are a block of 16, a vector step of 8 and 7 hands after it.
void BM_FusedUpdateU16(benchmark::State& state, KernelIsa isa, int actions, int32_t hands = kHands) {
  const FusedRegretKernelSet& k = FusedRegretKernelsFor(isa);
  const BlockData& d = Data();
  std::vector<uint16_t> pristine[3];
  for (int i = 0; i < actions; ++i) {
    pristine[i] = d.entries[i];
    // In every row, hands 0..255 are zero except in row 0, which holds 1..256 there.
    for (int32_t h = 0; h < 256; ++h) pristine[i][h] = i == 0 ? static_cast<uint16_t>(1 + h) : 0;
    // Hands 256..735 are zero except in row 1, which holds 257..736. A third row is zero in both
    // ranges, and hands 736 on keep the generated entries.
    for (int32_t h = 256; h < 736; ++h) pristine[i][h] = i == 1 ? static_cast<uint16_t>(1 + h) : 0;
  }
  // A short run starts at hand 736, so 31 hands cover 736..766, all general hands.
  const int32_t from = hands < kHands ? 736 : 0;
  std::vector<uint16_t> rows[3] = {pristine[0], pristine[1], pristine[2]};
  // The row and value pointers are offset by the same `from`, so index h in the kernel refers to
  // the same hand in every row and value array.
  uint16_t* rowPtr[3] = {rows[0].data() + from, rows[1].data() + from, rows[2].data() + from};
  // Action values around the node value: d.action for action 0, the opposite difference for
  // action 1 and d.floats[2] scaled down for action 2.
  std::vector<float> third(kHands);
  // floats[2] is 0 or in [0, 100), so the third action lies within 2.5 of the node value; a zero
  // float gives node minus 2.5.
  for (int32_t h = 0; h < kHands; ++h) third[h] = d.node[h] + 0.05f * (d.floats[2][h] - 50.0f);
  const float* values[3] = {d.action.data() + from, d.negatedAction.data() + from, third.data() + from};
  std::vector<float> node(kHands);
  // Each default set sums to 1.
  const float defaults2[2] = {0.9f, 0.1f};
  const float defaults3[3] = {0.9f, 0.05f, 0.05f};
  TimeKernel(
      state, isa,
      [&] {
        // The restore copies only the `hands` entries the call will touch, starting at `from`, and
        // runs inside the timed lambda.
        for (int i = 0; i < actions; ++i) std::copy_n(pristine[i].begin() + from, hands, rowPtr[i]);
        // Any action count other than 2 runs the three-action body.
        if (actions == 2) {
          k.twoActions(rowPtr, node.data(), values, hands, nullptr, defaults2, 12.0f);
        } else {
          k.threeActions(rowPtr, node.data(), values, hands, nullptr, defaults3, 12.0f);
        }
      },
      hands);
}

void BM_SplitReachShort(benchmark::State& state, KernelIsa isa, int actions, int32_t hands = kHands) {
  const ReachSplitKernelSet& k = ReachSplitKernelsFor(isa);
  const BlockData& d = Data();
  // The inputs are only read, so no restore is needed. Short runs here start at hand 0, not at an
  // offset.
  Outputs out;
  const float defaults[3] = {0.9f, 0.05f, 0.05f};
  TimeKernel(
      state, isa,
      [&] {
        if (actions == 2) {
          k.splitReachTwoShort(out[0], out[1], d.floats[0].data(), d.entries[0].data(), d.entries[1].data(),
                               hands, defaults);
        } else {
          k.splitReachThreeShort(out[0], out[1], out[2], d.floats[0].data(), d.entries[0].data(),
                                 d.entries[1].data(), d.entries[2].data(), hands, defaults);
        }
      },
      hands);
}

void BM_NormaliseTwoShortRows(benchmark::State& state, KernelIsa isa) {
  const RowKernelSet& k = RowKernelsFor(isa);
  const BlockData& d = Data();
  Outputs out;
  const float defaults[2] = {0.9f, 0.1f};
  TimeKernel(state, isa, [&] {
    k.normaliseTwoShortRows(d.entries[0].data(), d.entries[1].data(), out[0], out[1], kHands, defaults);
  });
}

void BM_NormaliseThreeShortRows(benchmark::State& state, KernelIsa isa) {
  const RowKernelSet& k = RowKernelsFor(isa);
  const BlockData& d = Data();
  Outputs out;
  const float defaults[3] = {0.9f, 0.05f, 0.05f};
  TimeKernel(state, isa, [&] {
    k.normaliseThreeShortRows(d.entries[0].data(), d.entries[1].data(), d.entries[2].data(), out[0], out[1],
                              out[2], kHands, defaults);
  });
}

void BM_NormaliseTwoRows(benchmark::State& state, KernelIsa isa) {
  const RowKernelSet& k = RowKernelsFor(isa);
  const BlockData& d = Data();
  Outputs out;
  const float defaults[2] = {0.9f, 0.1f};
  TimeKernel(state, isa, [&] {
    k.normaliseTwoRows(d.floats[0].data(), d.floats[1].data(), out[0], out[1], kHands, defaults);
  });
}

void BM_AccumulateWeightedRow(benchmark::State& state, KernelIsa isa, bool masked) {
  const RowKernelSet& k = RowKernelsFor(isa);
  const BlockData& d = Data();
  // The row is never reset. Because floats[1] stays below 100, each call adds less than 0.1 per
  // hand, so the row grows slowly over the run.
  std::vector<float> row = d.floats[0];
  TimeKernel(state, isa, [&] {
    k.accumulateWeightedRow(row.data(), d.floats[1].data(), kHands, masked ? d.mask.data() : nullptr, 0.001f);
  });
}

void BM_UpdateFloatRegrets(benchmark::State& state, KernelIsa isa) {
  const FloatRegretKernelSet& k = FloatRegretKernelsFor(isa);
  const BlockData& d = Data();
  std::vector<float> row = d.floats[0];
  // The same alternation as the 16-bit update keeps the float regrets from drifting.
  bool flip = false;
  TimeKernel(state, isa, [&] {
    k.updateFloatRegrets(row.data(), d.node.data(), flip ? d.negatedAction.data() : d.action.data(), kHands,
                         nullptr);
    flip = !flip;
  });
}

// One node of `actions` float rows per call: shares, node value and every row's regret update.
void BM_FloatRegretNode(benchmark::State& state, KernelIsa isa, int32_t actions) {
  const FloatRegretKernelSet& k = FloatRegretKernelsFor(isa);
  const BlockData& d = Data();
  Outputs rows;
  // Only the first `actions` rows get regret data; the rest keep zeros.
  for (int32_t a = 0; a < actions; ++a) rows.rows[a] = d.floats[a];
  // Both pointer arrays always hold three entries, and the kernel receives `actions` as the count.
  float* rowPointers[3] = {rows[0], rows[1], rows[2]};
  const float* values[3] = {d.action.data(), d.negatedAction.data(), d.node.data()};
  std::vector<float> node(kHands);
  const float defaults[3] = {0.4f, 0.3f, 0.3f};
  TimeKernel(state, isa, [&] {
    k.updateFloatRegretNode(rowPointers, values, node.data(), actions, kHands, nullptr, defaults);
  });
}

void BM_AccumulateExponentRow(benchmark::State& state, KernelIsa isa) {
  const RowKernelSet& k = RowKernelsFor(isa);
  const BlockData& d = Data();
  std::vector<uint16_t> row = d.entries[0];
  // The exponent is passed by address and persists across calls, together with the copied row.
  uint8_t exponent = 0;
  TimeKernel(state, isa, [&] {
    k.accumulateExponentRow(row.data(), d.floats[1].data(), kHands, &exponent, 65535, 16.0f);
  });
}

// Regret rows as a solve stores them in the fast stream: of their groups of 8 about half all
// zero, a third within a byte and the rest within 12 bits.
std::vector<uint16_t> StoredRegretRow() {
  std::mt19937 rng(11);
  std::vector<uint16_t> row(kHands);
  for (int32_t g = 0; g < kHands; g += 8) {
    // kind is 0..19: 10 of 20 groups are all zero, 7 are within 0..255 and 3 are within 0..4095.
    const uint32_t kind = rng() % 20;
    const uint32_t top = kind < 10 ? 0 : kind < 17 ? 255 : 4095;
    // 1081 hands are 135 groups of 8 plus one hand, so the last group, starting at 1080, has a
    // single hand.
    for (int32_t h = g; h < std::min(g + 8, kHands); ++h) row[h] = static_cast<uint16_t>(rng() % (top + 1));
  }
  return row;
}

void BM_EncodeShortBlocks(benchmark::State& state, KernelIsa isa) {
  const std::vector<uint16_t> row = StoredRegretRow();
  // The buffer is sized for the worst case, so any row fits.
  std::vector<uint8_t> code(ShortBlocksWorstCase(kHands));
  // Only scalar and AVX2 coders exist here; any other isa takes the AVX2 one.
  auto encode = isa == KernelIsa::kScalar ? EncodeShortBlocksScalar : EncodeShortBlocksAvx2;
  TimeKernel(state, isa, [&] { benchmark::DoNotOptimize(encode(code.data(), row.data(), kHands)); });
}

void BM_DecodeShortBlocks(benchmark::State& state, KernelIsa isa) {
  const std::vector<uint16_t> row = StoredRegretRow();
  std::vector<uint8_t> code(ShortBlocksWorstCase(kHands));
  // The row is encoded once with the scalar coder, and the buffer is cut to the bytes written, so
  // both decoders read the same stream with an exact end.
  code.resize(EncodeShortBlocksScalar(code.data(), row.data(), kHands) - code.data());
  std::vector<uint16_t> out(kHands);
  auto decode = isa == KernelIsa::kScalar ? DecodeShortBlocksScalar : DecodeShortBlocksAvx2;
  TimeKernel(state, isa, [&] {
    benchmark::DoNotOptimize(decode(out.data(), kHands, code.data(), code.data() + code.size()));
  });
}

}  // namespace

BENCHMARK_CAPTURE(BM_UpdateRegretsU16, scalar, KernelIsa::kScalar, false);
BENCHMARK_CAPTURE(BM_UpdateRegretsU16, avx2, KernelIsa::kAvx2, false);
BENCHMARK_CAPTURE(BM_UpdateRegretsU16, scalar_masked, KernelIsa::kScalar, true);
BENCHMARK_CAPTURE(BM_UpdateRegretsU16, avx2_masked, KernelIsa::kAvx2, true);
BENCHMARK_CAPTURE(BM_FusedUpdateU16, scalar_2, KernelIsa::kScalar, 2);
BENCHMARK_CAPTURE(BM_FusedUpdateU16, avx2_2, KernelIsa::kAvx2, 2);
BENCHMARK_CAPTURE(BM_FusedUpdateU16, scalar_3, KernelIsa::kScalar, 3);
BENCHMARK_CAPTURE(BM_FusedUpdateU16, avx2_3, KernelIsa::kAvx2, 3);
// These two run 31 hands from hand 736, a size that is not a multiple of the vector width.
BENCHMARK_CAPTURE(BM_FusedUpdateU16, avx2_2_31_hands, KernelIsa::kAvx2, 2, 31);
BENCHMARK_CAPTURE(BM_FusedUpdateU16, avx2_3_31_hands, KernelIsa::kAvx2, 3, 31);
BENCHMARK_CAPTURE(BM_SplitReachShort, scalar_2, KernelIsa::kScalar, 2);
BENCHMARK_CAPTURE(BM_SplitReachShort, avx2_2, KernelIsa::kAvx2, 2);
BENCHMARK_CAPTURE(BM_SplitReachShort, scalar_3, KernelIsa::kScalar, 3);
BENCHMARK_CAPTURE(BM_SplitReachShort, avx2_3, KernelIsa::kAvx2, 3);
// These two run 15 hands, starting at hand 0.
BENCHMARK_CAPTURE(BM_SplitReachShort, avx2_2_15_hands, KernelIsa::kAvx2, 2, 15);
BENCHMARK_CAPTURE(BM_SplitReachShort, avx2_3_15_hands, KernelIsa::kAvx2, 3, 15);
BENCHMARK_CAPTURE(BM_NormaliseTwoShortRows, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_NormaliseTwoShortRows, avx2, KernelIsa::kAvx2);
// The avx512 variants are registered only for the short-row normalisers; they are skipped on
// processors without that instruction set.
BENCHMARK_CAPTURE(BM_NormaliseTwoShortRows, avx512, KernelIsa::kAvx512);
BENCHMARK_CAPTURE(BM_NormaliseThreeShortRows, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_NormaliseThreeShortRows, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_NormaliseThreeShortRows, avx512, KernelIsa::kAvx512);
BENCHMARK_CAPTURE(BM_NormaliseTwoRows, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_NormaliseTwoRows, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_AccumulateWeightedRow, scalar, KernelIsa::kScalar, false);
BENCHMARK_CAPTURE(BM_AccumulateWeightedRow, avx2, KernelIsa::kAvx2, false);
BENCHMARK_CAPTURE(BM_AccumulateWeightedRow, scalar_masked, KernelIsa::kScalar, true);
BENCHMARK_CAPTURE(BM_AccumulateWeightedRow, avx2_masked, KernelIsa::kAvx2, true);
BENCHMARK_CAPTURE(BM_UpdateFloatRegrets, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_UpdateFloatRegrets, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_FloatRegretNode, scalar_2, KernelIsa::kScalar, 2);
BENCHMARK_CAPTURE(BM_FloatRegretNode, avx2_2, KernelIsa::kAvx2, 2);
BENCHMARK_CAPTURE(BM_FloatRegretNode, avx2_3, KernelIsa::kAvx2, 3);
BENCHMARK_CAPTURE(BM_AccumulateExponentRow, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_AccumulateExponentRow, avx2, KernelIsa::kAvx2);

BENCHMARK_CAPTURE(BM_EncodeShortBlocks, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_EncodeShortBlocks, avx2, KernelIsa::kAvx2);
BENCHMARK_CAPTURE(BM_DecodeShortBlocks, scalar, KernelIsa::kScalar);
BENCHMARK_CAPTURE(BM_DecodeShortBlocks, avx2, KernelIsa::kAvx2);

BENCHMARK_MAIN();

#else
#include <cstdio>
// Without the benchmark library the program still builds, prints a notice and exits with 0.
int main() {
  std::puts("built without Google Benchmark");
  return 0;
}
#endif
