// The two block codes: byte-oriented packings of one row of uint16 or int32 values in groups
// of 8, a file format (saved river rows) and the form of the fast storage stream.
//
// 16-bit code: each full block of 32 values is a control byte of four 2-bit group codes
// (bits 0-1 for values 0-7 ... bits 6-7 for values 24-31) followed by the groups' payloads:
// code 0 all zero (no payload), 1 one byte per value, 2 eight 12-bit fields in 12 bytes
// (value i at bits 12i..12i+11 of the little-endian 96-bit number), 3 two bytes per value.
// The last n mod 32 values go in chunks of up to 8: a flag byte (1: one byte per value, any
// other: two bytes per value) and the values.
//
// 32-bit code: blocks of 32 with the same control byte; codes 0 zero, 1 one byte, 2 two
// bytes, 3 four bytes per value, from the largest of 0 and the group's values. Chunks carry a
// flag: 0 one byte, 1 two bytes, 2 or 3 four bytes per value. Negative values cannot be coded:
// a group of zeros and negatives is written as zeros, else only the low bytes are kept.
//
// Decoders take the end of their input and answer null, having written an unspecified part
// of the row, when the code would run past it; they never read beyond `end`.
#pragma once

#include <cstdint>

// The most bytes a row of n values can take: 65 per block of 32, 1 + 2k per chunk of k.
// 2n + floor(n / 32) + ceil((n mod 32) / 8): 2695 for 1326 values, 2199 for 1081.
constexpr int64_t ShortBlocksWorstCase(int64_t n) { return 2 * n + n / 32 + (n % 32 + 7) / 8; }
// 129 per block of 32, 1 + 4k per chunk of k; never more than 5n.
constexpr int64_t IntBlocksWorstCase(int64_t n) { return 4 * n + n / 32 + (n % 32 + 7) / 8; }

// Writes the code of n values at out (room for ShortBlocksWorstCase(n)); returns its end.
// With AVX2 every group of 8 is stored as 16 bytes, so zeros may be written in the room past
// the end.
uint8_t* EncodeShortBlocks(uint8_t* out, const uint16_t* values, int32_t n);
// The same code one value at a time, writing nothing past its end: the body without AVX2 and
// the reference of the vector body for tests.
uint8_t* EncodeShortBlocksScalar(uint8_t* out, const uint16_t* values, int32_t n);
// The body behind the encoder above where the processor has AVX2: two groups per vector,
// every block's payload places from one table look-up of its control byte.
uint8_t* EncodeShortBlocksAvx2(uint8_t* out, const uint16_t* values, int32_t n);
// Reads n values; returns the end of the code read, or null when it would pass `end`.
const uint8_t* DecodeShortBlocks(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end);
// The same decoding one group at a time, with a branch per group code: the body without AVX2
// and the reference of the vector body for tests.
const uint8_t* DecodeShortBlocksScalar(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end);
// The body behind the decoder above where the processor has AVX2, as the encoder's.
const uint8_t* DecodeShortBlocksAvx2(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end);
// The same decoding, each value zero-extended to int32.
const uint8_t* DecodeShortBlocksToInt(int32_t* out, int32_t n, const uint8_t* in, const uint8_t* end);

// Writes the code of n values at out (room for IntBlocksWorstCase(n)); returns its end.
uint8_t* EncodeIntBlocks(uint8_t* out, const int32_t* values, int32_t n);
const uint8_t* DecodeIntBlocks(int32_t* out, int32_t n, const uint8_t* in, const uint8_t* end);
