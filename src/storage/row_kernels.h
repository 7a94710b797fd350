// Row kernels of the storages: flat loops over one row of n per-hand values (n <= 1326, on the
// river <= 1081) that accumulate, sum, normalise to shares, quantise and repack rows.
//
// Every kernel has a scalar reference and an AVX2 body; the two 16-bit normalisations also have
// an AVX-512 body. The functions below choose the body at run time; RowKernelsFor gives the
// bodies of one instruction set to tests and benchmarks. Vector lanes divide by a reciprocal
// estimate refined by one Newton step, r = 2e - e*e*s, and the hands after the last full vector
// divide exactly, so shares may differ from the reference in the last bits; every other result
// is exact. Rows may be only 8-byte aligned. A lock mask is a block's per-hand byte array or
// null; a nonzero byte excludes the hand.
#pragma once

#include <cstdint>

#include "storage/kernel_isa.h"

// The most hands any board block has: every two-card combo of an empty deck.
constexpr int32_t kMaxRowHands = 1326;

// row[h] += w * values[h] for every hand whose mask byte is 0; nothing when values is null.
void AccumulateWeightedRow(float* row, const float* values, int32_t count, const uint8_t* mask, float w);
// Two AccumulateWeightedRow calls with the same values in one pass, bit for bit.
void AccumulateWeightedRowTwice(float* row, const float* values, int32_t count, const uint8_t* mask, float w);

// s = a + b; out0 = a / s and out1 = b / s where s >= 2^-126, else the two defaults.
void NormaliseTwoRows(const float* a, const float* b, float* out0, float* out1, int32_t n,
                      const float* defaults);

// s = a + b + c; out_i = row_i / s where s >= 2^-126, else the three defaults.
void NormaliseThreeRows(const float* a, const float* b, const float* c, float* out0, float* out1, float* out2,
                        int32_t n, const float* defaults);

// out[h] = min(1, row[h] / sum[h]) where sum[h] >= 2^-126, else d. The caller sizes out.
void ComputeRiverStorageShares(float* out, const float* row, int32_t n, const float* sum, float d);

// Any number of rows in one pass: s = 0 + rows[0] + rows[1] + ...; out[a] = min(1, rows[a] / s)
// where s >= 2^-126, else defaults[a]. Per hand the same values as that sum followed by
// ComputeRiverStorageShares for every action. The caller sizes the outputs.
void NormaliseRows(const float* const* rows, float* const* out, int32_t actions, int32_t n,
                   const float* defaults);

// s = a + b; out0 = a / s where s > 0, else defaults[0]; out1 = max(1 - out0, 0) always.
void NormaliseTwoShortRows(const uint16_t* a, const uint16_t* b, float* out0, float* out1, int32_t n,
                           const float* defaults);

// s = a + b + c; out_i = row_i * (1 / s) where s > 0, else the three defaults.
void NormaliseThreeShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, float* out0,
                             float* out1, float* out2, int32_t n, const float* defaults);

// sum[h] += row[h].
void AddShortRow(int32_t* sum, const uint16_t* row, int32_t n);

// out[h] = row[h] / sum[h] where sum[h] > 0, else d.
void ComputeShortRowShares(const uint16_t* row, const int32_t* sum, float* out, int32_t n, float d);

// row[h] = the low 16 bits of the processor's truncating conversion of scale * values[h]:
// 2.9 gives 2 and 65536 gives 0; values beyond the int32 range, and NaN, give 0.
void QuantiseRow(uint16_t* row, const float* values, int32_t n, float scale);

// Exponent row: an entry stands for entry * 2^exponent units. Adds trunc(0.5 + (w / 2^e) *
// values[h]) to every entry in 32 bits (each increment held to [0, 2^31 - 2^16] so that the
// conversion is defined), then halves every value and raises the exponent while the largest
// value exceeds `limit`. No mask; nothing when values is null. count <= kMaxRowHands.
void AccumulateExponentRow(uint16_t* row, const float* values, int32_t count, uint8_t* exponent,
                           int32_t limit, float w);

// sum[h] += row[h] << (e mod 32). The sums are doubles so that no entry and exponent overflow.
void AddShiftedShortRow(double* sum, const uint16_t* row, int32_t e, int32_t n);

// out[h] = (row[h] << (e mod 32)) / sum[h] in single precision where sum[h] > 0, else d.
void ComputeShiftedShortRowShares(const uint16_t* row, int32_t e, const double* sum, float* out, int32_t n,
                                  float d);

// row[h] = trunc(row[h] + w * values[h] + 0.5) in single precision for every hand whose mask
// byte is 0, held to [0, 65535] (NaN gives 0); nothing when values is null.
void AccumulateShortRowRounded(uint16_t* row, const float* values, int32_t count, const uint8_t* mask,
                               float w);

// row[h] = trunc(row[h] + w * values[h] + 0.5), the product in single precision and the sum in
// double, held to [0, limit] (NaN gives 0), for every unmasked hand; nothing when values is
// null. limit is 2^31 - 1 for int32 rows and 0xFFFFFF for rows kept in 24 bits.
void AccumulateIntRowRounded(int32_t* row, const float* values, int32_t count, const uint8_t* mask, float w,
                             int32_t limit);

// sum[h] += row[h]. The sums are doubles so that no number of int32 rows overflows them.
void AddIntRow(double* sum, const int32_t* row, int32_t n);

// out[h] = row[h] / sum[h] in single precision where sum[h] > 0, else d.
void ComputeIntRowShares(const int32_t* row, const double* sum, float* out, int32_t n, float d);

// s = a + b + c + e; out_i = row_i / s where s > 0, else the four defaults.
void NormaliseFourShortRows(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* e,
                            float* out0, float* out1, float* out2, float* out3, int32_t n,
                            const float* defaults);

// row[h] = the processor's truncating conversion of scale * values[h] (beyond the int32 range
// and NaN give INT32_MIN).
void QuantiseIntRow(int32_t* row, const float* values, int32_t n, float scale);

// 24-bit rows: entry h is bytes 3h..3h+2, least significant first. The kernels touch no byte
// outside the n entries.
// Entry h = the low 24 bits of values[h].
void Pack24(uint8_t* row, const int32_t* values, int32_t n);
// out[h] = entry h, zero-extended.
void Unpack24(int32_t* out, const uint8_t* row, int32_t n);
// Entry h = values[h].
void WidenShortRowTo24(uint8_t* row, const uint16_t* values, int32_t n);

// The bodies of one instruction set.
struct RowKernelSet {
  decltype(&AccumulateWeightedRow) accumulateWeightedRow;
  decltype(&NormaliseTwoRows) normaliseTwoRows;
  decltype(&NormaliseThreeRows) normaliseThreeRows;
  decltype(&ComputeRiverStorageShares) computeRiverStorageShares;
  decltype(&NormaliseRows) normaliseRows;
  decltype(&NormaliseTwoShortRows) normaliseTwoShortRows;
  decltype(&NormaliseThreeShortRows) normaliseThreeShortRows;
  decltype(&AddShortRow) addShortRow;
  decltype(&ComputeShortRowShares) computeShortRowShares;
  decltype(&QuantiseRow) quantiseRow;
  decltype(&AccumulateExponentRow) accumulateExponentRow;
  decltype(&AddShiftedShortRow) addShiftedShortRow;
  decltype(&ComputeShiftedShortRowShares) computeShiftedShortRowShares;
  decltype(&AccumulateShortRowRounded) accumulateShortRowRounded;
  decltype(&AccumulateIntRowRounded) accumulateIntRowRounded;
  decltype(&AddIntRow) addIntRow;
  decltype(&ComputeIntRowShares) computeIntRowShares;
  decltype(&NormaliseFourShortRows) normaliseFourShortRows;
  decltype(&QuantiseIntRow) quantiseIntRow;
  decltype(&Pack24) pack24;
  decltype(&Unpack24) unpack24;
  decltype(&WidenShortRowTo24) widenShortRowTo24;
  decltype(&AccumulateWeightedRowTwice) accumulateWeightedRowTwice;
};

// The float storages' strategy read in the bodies of `set`: NormaliseTwoRows for two actions,
// NormaliseThreeRows for three, NormaliseRows for any other count.
void NormaliseFloatRows(const RowKernelSet& set, const float* const* rows, float* const* out, int32_t actions,
                        int32_t n, const float* defaults);
// The same in the bodies chosen at run time.
void NormaliseFloatRows(const float* const* rows, float* const* out, int32_t actions, int32_t n,
                        const float* defaults);

// kAvx512 gives the AVX-512 bodies where they exist and the AVX2 bodies elsewhere. Call the
// vector sets only where CpuSupportsIsa holds for them.
const RowKernelSet& RowKernelsFor(KernelIsa isa);
