// FSE block coder: one block of at most 64 KiB bytes packed with a table-driven asymmetric
// numeral system coder (tANS) in the published FSE block format, and unpacked again.
//
// A block is a normalized-count header followed by a bitstream written by two interleaved
// states. Both encoder states start at the table's first state, and the decoder ends a block
// where all bits are used and both states are back there. Tables live on the caller's stack;
// nothing here allocates or keeps state, so any thread may code blocks at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Results are sizes, or error codes -k (modulo 2^64) with k the position below.
enum FSE_ErrorCode {
  FSE_OK_NoError = 0,
  FSE_ERROR_GENERIC,
  FSE_ERROR_tableLog_tooLarge,
  FSE_ERROR_maxSymbolValue_tooLarge,
  FSE_ERROR_maxSymbolValue_tooSmall,
  FSE_ERROR_dstSize_tooSmall,
  FSE_ERROR_srcSize_wrong,
  FSE_ERROR_corruptionDetected,
  FSE_ERROR_maxCode
};

constexpr unsigned kFseMaxSymbolValue = 255;
constexpr unsigned kFseMinTableLog = 5;
constexpr unsigned kFseMaxTableLog = 12;
constexpr unsigned kFseDefaultTableLog = 11;
constexpr unsigned kFseHeaderMaxTableLog = 15;  // the most a header may name

inline size_t FSE_error(FSE_ErrorCode code) { return static_cast<size_t>(0) - static_cast<size_t>(code); }
inline bool FSE_isError(size_t result) { return result > static_cast<size_t>(0) - FSE_ERROR_maxCode; }
inline FSE_ErrorCode FSE_getErrorCode(size_t result) {
  return FSE_isError(result) ? static_cast<FSE_ErrorCode>(0 - result) : FSE_OK_NoError;
}

// Output room that always suffices for `size` source bytes.
constexpr size_t FSE_compressBound(size_t size) { return size + (size >> 7) + 512; }

// Returns the block size; 0 when the block is not worth coding (store it raw); 1 when it holds
// one byte value repeated (store that byte); or an error code. FSE_compress uses the maximum
// symbol value 255 and table log 11; 0 for either argument of FSE_compress2 means those.
size_t FSE_compress(void* dst, size_t capacity, const void* src, size_t size);
size_t FSE_compress2(void* dst, size_t capacity, const void* src, size_t size, unsigned max_symbol_value,
                     unsigned table_log);
// Returns the number of bytes decoded (at most `capacity`) or an error code.
size_t FSE_decompress(void* dst, size_t capacity, const void* src, size_t size);
// Blocks decoded in two lanes side by side (the two chains of states overlap): a source hands
// out the blocks and takes each block's result, which is what FSE_decompress gives for the
// block alone. Whenever a lane's block ends the lane takes the next; blocks of like sizes in
// turn keep both lanes busy.
struct FseBlockToDecode {
  void* dst;
  size_t capacity;
  const void* src;
  size_t size;
};
class FseBlockSource {
 public:
  virtual ~FseBlockSource() = default;
  // The next block for lane 0 or 1; false when none is left. The lane's last block has ended,
  // so whatever its source bytes took may be used again.
  virtual bool Next(int lane, FseBlockToDecode* block) = 0;
  // The result of the lane's last block.
  virtual void Done(int lane, size_t result) = 0;
};
void FSE_decompressBlocks(FseBlockSource& source);

// The steps of the coder, open to tests.

// Histogram of `size` bytes; sets the largest byte value present (0 for no bytes) and returns
// the largest count.
uint32_t FSE_count(uint32_t counts[256], unsigned* max_symbol_value, const uint8_t* src, size_t size);
unsigned FSE_optimalTableLog(unsigned table_log, size_t size, unsigned max_symbol_value);
// Normalized counts (0 absent, -1 rarer than one slot, p >= 1 slots) summing to 2^table_log;
// returns 0, or an error code. FSE_ERROR_GENERIC also when nothing is left to share.
size_t FSE_normalizeCount(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                          unsigned max_symbol_value);
// Header of the normalized counts; returns its size in bytes or an error code.
size_t FSE_writeNCount(void* dst, size_t capacity, const int16_t* normalized, unsigned max_symbol_value,
                       unsigned table_log);
// Reads a header; *max_symbol_value is the allowed maximum on entry and the last symbol read on
// return. Returns the header size or an error code.
size_t FSE_readNCount(int16_t* normalized, unsigned* max_symbol_value, unsigned* table_log, const void* src,
                      size_t size);

// The fewest bits the bitstream of bytes with these counts and normalized counts can take
// (final states and end mark included): with the header, a lower bound on a coded block.
uint64_t FSE_streamBitsAtLeast(const int16_t* normalized, const uint32_t* counts, unsigned max_symbol_value,
                               unsigned table_log);

// One decoding step from a state: the symbol, the bits to read and the base of the next state.
struct FseDecodeCell {
  uint16_t new_state;
  uint8_t symbol;
  uint8_t nb_bits;
};
// Fills 2^table_log cells; returns 0 or an error code.
size_t FSE_buildDTable(FseDecodeCell* table, const int16_t* normalized, unsigned max_symbol_value,
                       unsigned table_log);
