/*
 * Wraps zstd's FSE steps in the zstd_ref namespace, declaring the C functions it calls, so the
 * cross-check can call them beside ours of the same names. Wrappers that need scratch space share
 * one workspace per thread and pass it by its byte size. Compress chains zstd's steps in the order
 * its encoder needs: histogram, table log, normalized counts, header, encoding table, then the
 * bitstream written after the header.
 */
#include "zstd_fse_reference.h"

#include <vector>

extern "C" {
size_t FSE_normalizeCount(short* normalized, unsigned table_log, const unsigned* counts, size_t total,
                          unsigned max_symbol_value, unsigned use_low_prob_count);
size_t FSE_writeNCount(void* dst, size_t capacity, const short* normalized, unsigned max_symbol_value,
                       unsigned table_log);
size_t FSE_buildDTable_wksp(unsigned* table, const short* normalized, unsigned max_symbol_value,
                            unsigned table_log, void* workspace, size_t workspace_size);
size_t FSE_decompress_wksp_bmi2(void* dst, size_t capacity, const void* src, size_t size, unsigned max_log,
                                void* workspace, size_t workspace_size, int bmi2);
size_t FSE_buildCTable_wksp(unsigned* table, const short* normalized, unsigned max_symbol_value,
                            unsigned table_log, void* workspace, size_t workspace_size);
size_t FSE_compress_usingCTable(void* dst, size_t capacity, const void* src, size_t size,
                                const unsigned* table);
unsigned FSE_optimalTableLog(unsigned max_table_log, size_t size, unsigned max_symbol_value);
size_t HIST_count_simple(unsigned* counts, unsigned* max_symbol_value, const void* src, size_t size);
unsigned FSE_isError(size_t code);
}

namespace zstd_ref {

namespace {
// The workspace holds 2^14 eight-byte words, which is 131072 bytes. Each call site multiplies
// size() by 8 to turn the element count into bytes.
thread_local std::vector<uint64_t> gWorkspace(1 << 14);
}

bool IsError(size_t code) { return FSE_isError(code) != 0; }

size_t NormalizeCount(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                      unsigned max_symbol_value) {
  // The last argument 1 turns on zstd's handling of low-probability symbols. Our normalization
  // must give the same counts with it on.
  return FSE_normalizeCount(normalized, table_log, counts, total, max_symbol_value, 1);
}

size_t WriteNCount(void* dst, size_t capacity, const int16_t* normalized, unsigned max_symbol_value,
                   unsigned table_log) {
  return FSE_writeNCount(dst, capacity, normalized, max_symbol_value, table_log);
}

size_t BuildDTable(uint32_t* table, const int16_t* normalized, unsigned max_symbol_value,
                   unsigned table_log) {
  return FSE_buildDTable_wksp(table, normalized, max_symbol_value, table_log, gWorkspace.data(),
                              gWorkspace.size() * 8);
}

size_t Decompress(void* dst, size_t capacity, const void* src, size_t size) {
  // 12 is the largest table log the decoder accepts from a header, above the 11 used for encoding.
  // bmi2 0 keeps zstd on its portable path.
  return FSE_decompress_wksp_bmi2(dst, capacity, src, size, 12, gWorkspace.data(), gWorkspace.size() * 8, 0);
}

size_t Compress(void* dst, size_t capacity, const void* src, size_t size) {
  unsigned counts[256];
  unsigned max_symbol = 255;
  // max_symbol goes in as the largest value to count (255) and comes back as the largest value
  // seen.
  const size_t largest = HIST_count_simple(counts, &max_symbol, src, size);
  // When one value fills the block, this returns 1, zstd's code for a block it does not
  // entropy-code. Sizes 0 and 1 also stop here, so size - 1 below cannot underflow.
  if (largest == size) return 1;
  // Returns 0 (not compressed) when no value repeats or the largest count is under size / 128, for
  // example below 7 in 1000 bytes.
  if (largest <= 1 || largest < (size >> 7)) return 0;
  const unsigned log = FSE_optimalTableLog(11, size, max_symbol);
  short normalized[256];
  size_t r = FSE_normalizeCount(normalized, log, counts, size, max_symbol, 1);
  if (FSE_isError(r)) return r;
  const size_t header = FSE_writeNCount(dst, capacity, normalized, max_symbol, log);
  if (FSE_isError(header)) return header;
  static thread_local unsigned table[1 + (1 << 11) + 2 * 256 + 64];
  r = FSE_buildCTable_wksp(table, normalized, max_symbol, log, gWorkspace.data(), gWorkspace.size() * 8);
  if (FSE_isError(r)) return r;
  const size_t stream =
      FSE_compress_usingCTable(static_cast<uint8_t*>(dst) + header, capacity - header, src, size, table);
  if (FSE_isError(stream) || stream == 0) return 0;
  // The result is kept only if it saves at least two bytes. For a 100-byte block, 98 is kept and
  // 99 gives 0.
  if (header + stream >= size - 1) return 0;
  return header + stream;
}

}  // namespace zstd_ref
