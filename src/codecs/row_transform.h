// Row transform of the codecs: a row of per-hand values becomes zigzag residuals of its
// steps (optionally of its steps against a reference row's steps) before coding, and the
// decoders rebuild the values from them. All arithmetic is modulo 2^32; 16-bit rows are widened
// without sign first, so a step from 0 to 65535 is +65535, never -1.
#pragma once

#include <cstdint>

#include "codecs/codec_interface.h"

inline uint32_t Zigzag(uint32_t d) { return (d << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(d) >> 31); }
inline uint32_t Unzigzag(uint32_t v) { return (v >> 1) ^ (0u - (v & 1u)); }

// Fills the row residuals (steps of the row) and, with a reference, the reference residuals
// (steps of the row minus steps of the reference; entry 0 is row[0] - reference[0] in both).
// Returns the reference flag: true only when the reference residuals have strictly fewer
// non-zero entries, and then they are the ones to code. Both outputs have room for `count`.
bool ZigzagDeltaInt32(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                      const int32_t* reference, int count);
bool ZigzagDeltaUint16(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                       const uint16_t* reference, int count);

// The bodies behind the two functions above, for tests and benchmarks; each gives the same
// residuals and flag. The vector bodies run only where the processor has them.
bool ZigzagDeltaInt32Scalar(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                            const int32_t* reference, int count);
bool ZigzagDeltaInt32Avx2(uint32_t* reference_residuals, uint32_t* row_residuals, const int32_t* row,
                          const int32_t* reference, int count);
bool ZigzagDeltaUint16Scalar(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                             const uint16_t* reference, int count);
bool ZigzagDeltaUint16Avx2(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                           const uint16_t* reference, int count);
bool ZigzagDeltaUint16Avx512(uint32_t* reference_residuals, uint32_t* row_residuals, const uint16_t* row,
                             const uint16_t* reference, int count);
bool CodecCpuHasAvx2();
bool CodecCpuHasAvx512();

// Rebuilds a row from its residuals: out[0] = unzz(v[0]) + r[0]; out[i] = out[i-1] +
// unzz(v[i]), plus r[i] - r[i-1] when the flag is set. A null reference adds nothing.
void RebuildInt32Row(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                     bool reference_flag);
// The same sums on 16-bit values, each result kept to its low 16 bits.
void RebuildUint16Row(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                      bool reference_flag);

// The bodies behind the two rebuilds. The sums telescope: out[i] is the prefix sum of the
// unzigzagged residuals plus r[i] (flag set), r[0] (flag clear) or nothing (no reference), so
// the vector bodies add eight prefix sums at a time (sixteen in 16-bit lanes for 16-bit rows).
void RebuildInt32RowScalar(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                           bool reference_flag);
void RebuildInt32RowAvx2(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                         bool reference_flag);
void RebuildUint16RowScalar(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                            bool reference_flag);
void RebuildUint16RowAvx2(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                          bool reference_flag);

inline void RebuildRow(int32_t* out, const uint32_t* residuals, const int32_t* reference, int count,
                       bool flag) {
  RebuildInt32Row(out, residuals, reference, count, flag);
}
inline void RebuildRow(uint16_t* out, const uint32_t* residuals, const uint16_t* reference, int count,
                       bool flag) {
  RebuildUint16Row(out, residuals, reference, count, flag);
}

// The decode operations of every decoder: `decode(residuals, count)` reads one row's residuals
// and returns its flag; the values are then rebuilt. A count outside 0..1326 is a fault.
template <typename T, typename DecodeResiduals>
bool DecodeAndRebuildRow(T* out, const T* reference, int count, DecodeResiduals decode) {
  if (count < 0 || count > kMaxCodecRow) Fatal();
  uint32_t residuals[kMaxCodecRow];
  const bool flag = decode(residuals, count);
  RebuildRow(out, residuals, reference, count, flag);
  return flag;
}
