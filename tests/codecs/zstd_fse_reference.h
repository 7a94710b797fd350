// zstd's FSE functions, wrapped apart from ours (the names are the same).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zstd_ref {

bool IsError(size_t code);
size_t NormalizeCount(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                      unsigned max_symbol_value);
size_t WriteNCount(void* dst, size_t capacity, const int16_t* normalized, unsigned max_symbol_value,
                   unsigned table_log);
// Fills 1 + 2^table_log cells: a header cell, then {new state, symbol, bit count}.
size_t BuildDTable(uint32_t* table, const int16_t* normalized, unsigned max_symbol_value, unsigned table_log);
size_t Decompress(void* dst, size_t capacity, const void* src, size_t size);
// zstd's whole block encoder, composed of its steps (its library no longer exports one call).
size_t Compress(void* dst, size_t capacity, const void* src, size_t size);

}  // namespace zstd_ref
