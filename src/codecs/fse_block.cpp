#include "codecs/fse_block.h"

#include <emmintrin.h>

#include <cassert>
#include <cstddef>
#include <cstring>
#if defined(__BMI2__)
#include <immintrin.h>
#endif

namespace {

inline unsigned HighBit(uint32_t v) { return 31u - static_cast<unsigned>(__builtin_clz(v)); }

// The low `nb` bits of `v`, nb <= 63 (one instruction where the processor has it).
inline uint64_t LowBits(uint64_t v, unsigned nb) {
#if defined(__BMI2__)
  return _bzhi_u64(v, nb);
#else
  return v & ((uint64_t{1} << nb) - 1);
#endif
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;  // x86-64 is little-endian, as the format is
}
inline void Store64(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof v); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The values that occur (non-zero entries) in ascending order. Most blocks hold a few dozen of
// the 256 values, the escape value 255 among them, so the loops over the alphabet walk this
// list instead of every value up to the largest.
struct SymbolList {
  unsigned count = 0;
  uint8_t symbols[kFseMaxSymbolValue + 1 + 8];  // 8 bytes are stored at a time
};

// For each set of 8 lanes (a bit each), the positions of the lanes in the set, in order.
struct LanePositions {
  uint64_t of[256];
  constexpr LanePositions() : of() {
    for (unsigned set = 0; set < 256; ++set) {
      unsigned n = 0;
      for (unsigned lane = 0; lane < 8; ++lane) {
        if ((set >> lane) & 1) of[set] |= uint64_t{lane} << (8 * n++);
      }
    }
  }
};
constexpr LanePositions kLanePositions;

// Which of 8 entries from `values + s` are zero, a bit each; SSE2 is part of x86-64.
inline uint32_t ZeroLanes(const int16_t* values, unsigned s) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + s));
  const __m128i zero = _mm_cmpeq_epi16(v, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(zero, zero))) & 0xFF;
}
inline uint32_t ZeroLanes(const uint32_t* values, unsigned s) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + s + 4));
  const __m128i zero =
      _mm_packs_epi32(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_cmpeq_epi32(b, _mm_setzero_si128()));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(zero, zero))) & 0xFF;
}

// Eight entries at a time and without a branch: the positions of the non-zero ones, plus the
// first value of the eight, are stored in one go and the count moves on by how many they are.
template <typename T>
void ListNonZero(SymbolList* list, const T* values, unsigned max_symbol_value) {
  unsigned n = 0;
  unsigned s = 0;
  for (; s + 8 <= max_symbol_value + 1; s += 8) {
    const uint32_t present = ~ZeroLanes(values, s) & 0xFF;
    Store64(list->symbols + n, kLanePositions.of[present] + uint64_t{0x0101010101010101} * s);
    n += static_cast<unsigned>(__builtin_popcount(present));
  }
  for (; s <= max_symbol_value; ++s) {
    list->symbols[n] = static_cast<uint8_t>(s);
    n += values[s] != 0;
  }
  list->count = n;
}

// Slots of every symbol must add up to the table size before a table is built from them.
bool CountsFillTable(const int16_t* normalized, const SymbolList& list, unsigned table_log) {
  int64_t slots = 0;
  bool negative = false;
  for (unsigned i = 0; i < list.count; ++i) {
    const int p = normalized[list.symbols[i]];
    negative |= p < -1;
    slots += p == -1 ? 1 : p;
  }
  return !negative && slots == (int64_t{1} << table_log);
}

// The spread of the symbols over the table: -1 symbols take the top positions. The other
// symbols, in order and each as often as its count, go to the positions 0, step, 2 step, ...
// (modulo the size) that lie at or below the -1 symbols. The counts must have passed
// CountsFillTable: then they fill the positions below the -1 symbols exactly.
class Spread {
 public:
  Spread(const int16_t* normalized, const SymbolList& list, unsigned table_log)
      : size_(1u << table_log), mask_(size_ - 1) {
    // The symbols in spreading order, each written 16 copies at a time: a count may overshoot
    // by up to 15 bytes, which the next symbol or the padding takes.
    for (unsigned i = 0; i < list.count; ++i) {
      const unsigned s = list.symbols[i];
      const int count = normalized[s];
      rare_[rare_count_] = static_cast<uint8_t>(s);
      rare_count_ += count == -1;
      if (count <= 0) continue;
      const __m128i copies = _mm_set1_epi8(static_cast<char>(s));
      for (int k = 0; k < count; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(order_ + placed_ + k), copies);
      placed_ += static_cast<uint32_t>(count);
    }
    assert(placed_ + rare_count_ == size_ && "counts checked by CountsFillTable");
  }

  // Calls visit(u, symbol at u, v, symbol at v) for the positions u of the low half of the
  // table in ascending order and v = size - 1 - u of the high half in descending order.
  template <typename Visit>
  void VisitPairs(Visit visit) {
    const uint32_t step = (size_ >> 1) + (size_ >> 3) + 3;
    if (rare_count_ == 0) {
      // Every position is walked to: position p holds the symbol p / step (modulo the size)
      // in spreading order, found by the inverse of the odd step and no walk at all.
      uint32_t inverse = step;  // each Newton step doubles the bits that are right
      for (int i = 0; i < 5; ++i) inverse *= 2 - step * inverse;
      for (uint32_t u = 0, v = size_ - 1; u < size_ / 2; ++u, --v) {
        visit(u, order_[(u * inverse) & mask_], v, order_[(v * inverse) & mask_]);
      }
      return;
    }
    // The walk visits every position once and writes every one, taking the next symbol only
    // at the low ones, so it has no branch; the -1 symbols overwrite the top positions after
    // it. It runs unmasked (the size divides 2^32), which keeps the mask off its chain.
    uint8_t symbols[1u << kFseMaxTableLog];
    if (placed_ != 0) {
      Store64(order_ + placed_, 0);  // read at the top positions once every symbol is placed
      const uint32_t high = placed_ - 1;
      uint32_t walk = 0;
      uint32_t next = 0;
      for (uint32_t k = 0; k < size_; ++k) {
        const uint32_t position = walk & mask_;
        symbols[position] = order_[next];
        next += position <= high;
        walk += step;
      }
    }
    for (uint32_t i = 0; i < rare_count_; ++i) symbols[size_ - 1 - i] = rare_[i];
    for (uint32_t u = 0, v = size_ - 1; u < size_ / 2; ++u, --v) visit(u, symbols[u], v, symbols[v]);
  }

 private:
  const uint32_t size_;
  const uint32_t mask_;
  uint32_t placed_ = 0;
  uint32_t rare_count_ = 0;
  uint8_t order_[(1u << kFseMaxTableLog) + 16];
  uint8_t rare_[kFseMaxSymbolValue + 1];  // the -1 symbols in ascending order
};

// The checks of a decoding table's arguments, listing the symbols with a slot on the way:
// 0, or an error code.
size_t ListTableSymbols(SymbolList* list, const int16_t* normalized, unsigned max_symbol_value,
                        unsigned table_log) {
  if (table_log > kFseMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  if (max_symbol_value > kFseMaxSymbolValue) return FSE_error(FSE_ERROR_maxSymbolValue_tooLarge);
  ListNonZero(list, normalized, max_symbol_value);
  if (!CountsFillTable(normalized, *list, table_log)) return FSE_error(FSE_ERROR_GENERIC);
  return 0;
}

// A symbol's slots: 1 for a -1 symbol.
inline uint32_t Slots(int16_t normalized) {
  return normalized == -1 ? 1u : static_cast<uint32_t>(normalized);
}

// Encoding table: per symbol the numbers that turn a state into its bit count and its next
// state; the next states of all symbols lie in one array, symbol after symbol. A symbol of p
// slots finds its next state at find_state[state >> nb], the shifted state running from p to
// 2p - 1, so find_state lies p entries before its first one (at most a table size, which
// the array keeps as room in front): a step adds nothing. The table stays where it was built.
struct EncodeSymbol {
  const uint16_t* find_state;
  uint32_t delta_nb_bits;
};
struct EncodeTable {
  unsigned table_log;
  uint16_t room_and_next_state[2u << kFseMaxTableLog];
  EncodeSymbol symbols[kFseMaxSymbolValue + 1];
};

// From normalized counts as FSE_normalizeCount leaves them, `list` their symbols with a slot.
void BuildEncodeTable(EncodeTable* table, const int16_t* normalized, const SymbolList& list,
                      unsigned table_log) {
  const uint32_t size = 1u << table_log;
  uint16_t* const next_state = table->room_and_next_state + (1u << kFseMaxTableLog);
  // 1. Per present symbol: where its next states start and end, and the numbers of its steps.
  //    Absent symbols are never coded, so their entries stay unset.
  uint32_t first[kFseMaxSymbolValue + 1];
  uint32_t last[kFseMaxSymbolValue + 1];
  uint32_t total = 0;
  for (unsigned i = 0; i < list.count; ++i) {
    const unsigned s = list.symbols[i];
    const uint32_t p = Slots(normalized[s]);
    EncodeSymbol& e = table->symbols[s];
    const uint32_t max_bits = p == 1 ? table_log : table_log - HighBit(p - 1);
    e.delta_nb_bits = (max_bits << 16) - (p << max_bits);
    e.find_state = next_state + total - p;
    first[s] = total;
    total += p;
    last[s] = total - 1;
  }
  // 2. The states of each symbol in ascending table position: the low half of the table fills
  //    each symbol's run from its start and the high half, walked down, from its end, two
  //    independent chains of counter updates where one would wait on the last.
  Spread(normalized, list, table_log).VisitPairs([&](uint32_t u, uint8_t su, uint32_t v, uint8_t sv) {
    next_state[first[su]++] = static_cast<uint16_t>(size + u);
    next_state[last[sv]--] = static_cast<uint16_t>(size + v);
  });
  table->table_log = table_log;
}

// Forward bit writer: fields go in least significant bit first above the bits held. Stores
// stop short of the last 8 bytes of room; reaching them means the stream does not fit.
struct BitWriter {
  uint64_t bits = 0;
  unsigned count = 0;
  uint8_t* start;
  uint8_t* ptr;
  uint8_t* limit;

  void Add(uint64_t value, unsigned nb) {
    bits |= LowBits(value, nb) << count;
    count += nb;
  }
  void Flush() {
    Store64(ptr, bits);
    const unsigned bytes = count >> 3;
    ptr += bytes;
    if (ptr > limit) ptr = limit;
    count &= 7;
    bits = bytes == 8 ? 0 : bits >> (bytes * 8);
  }
};

struct EncodeState {
  uint32_t value;
};

inline void EncodeSymbolStep(BitWriter& writer, EncodeState& state, const EncodeTable& table,
                             uint8_t symbol) {
  const EncodeSymbol& e = table.symbols[symbol];
  const uint32_t nb = (state.value + e.delta_nb_bits) >> 16;
  writer.Add(state.value, nb);
  state.value = e.find_state[state.value >> nb];
}

// The bitstream of `size` >= 1 source bytes; 0 when it does not fit in `capacity`.
size_t CompressWithTable(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                         const EncodeTable& table) {
  if (capacity < 8) return 0;
  BitWriter writer;
  writer.start = writer.ptr = dst;
  writer.limit = dst + capacity - 8;
  const uint32_t start_state = 1u << table.table_log;
  EncodeState state1{start_state};
  EncodeState state2{start_state};
  const uint8_t* ip = src + size;
  if (size & 1) {
    EncodeSymbolStep(writer, state1, table, *--ip);
    writer.Flush();
  }
  if (size & 2) {
    EncodeSymbolStep(writer, state2, table, *--ip);
    EncodeSymbolStep(writer, state1, table, *--ip);
    writer.Flush();
  }
  while (ip > src) {
    EncodeSymbolStep(writer, state2, table, *--ip);
    EncodeSymbolStep(writer, state1, table, *--ip);
    EncodeSymbolStep(writer, state2, table, *--ip);
    EncodeSymbolStep(writer, state1, table, *--ip);
    writer.Flush();
  }
  writer.Add(state2.value, table.table_log);
  writer.Add(state1.value, table.table_log);
  writer.Flush();
  writer.Add(1, 1);  // end mark
  writer.Flush();
  if (writer.ptr >= writer.limit) return 0;
  return static_cast<size_t>(writer.ptr - writer.start) + (writer.count > 0 ? 1 : 0);
}

// Backward bit reader over [src, src + size): `remaining` bits lie below the end mark and
// are read from the top down. The window holds 64 bits starting at bit `base`.
struct BitReader {
  const uint8_t* src;
  size_t size;
  uint64_t remaining;
  uint64_t window;
  uint64_t base;

  // Reloads the window so that it ends at or above `remaining`; returns false near the start
  // of the stream, where the window is loaded from byte 0 instead.
  bool Reload() {
    const int64_t k = static_cast<int64_t>(remaining >> 3) - 7;
    if (k >= 0) {
      window = Load64(src + k);
      base = static_cast<uint64_t>(k) * 8;
      return true;
    }
    window = 0;
    memcpy(&window, src, size < 8 ? size : 8);
    base = 0;
    return false;
  }
  // Reads `nb` bits known to be present and inside the window.
  uint32_t Read(unsigned nb) {
    remaining -= nb;
    return static_cast<uint32_t>(LowBits(window >> (remaining - base), nb));
  }
};

// One block's bitstream being decoded, so that two blocks can be read side by side.
struct BlockDecode {
  BitReader reader;
  const FseDecodeCell* table;
  const FseDecodeCell* cell1;
  const FseDecodeCell* cell2;
  uint8_t* dst;
  uint8_t* op;
  uint8_t* end;
};

// Reads the start states; returns 0 or an error code.
size_t BeginDecode(BlockDecode* d, uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                   const FseDecodeCell* table, unsigned table_log) {
  if (size < 1) return FSE_error(FSE_ERROR_srcSize_wrong);
  const uint8_t last = src[size - 1];
  if (last == 0) return FSE_error(FSE_ERROR_GENERIC);
  d->reader = BitReader{src, size, (size - 1) * 8 + HighBit(last), 0, 0};
  d->reader.Reload();
  if (d->reader.remaining < 2 * table_log) return FSE_error(FSE_ERROR_corruptionDetected);
  d->table = table;
  d->cell1 = table + d->reader.Read(table_log);
  d->cell2 = table + d->reader.Read(table_log);
  d->dst = d->op = dst;
  d->end = dst + capacity;
  return 0;
}

// Four symbols while the window holds them and more bits follow them, so the block cannot end
// inside a pass; false, with nothing decoded, once that no longer holds. The states are cell
// pointers here and the reads work on the bit offset inside the window: both keep an addition
// off the chain from one state to the next. A cell's base plus bits below 2^nb_bits stays
// inside the table.
inline bool DecodeFourSymbols(BlockDecode& d) {
  if (d.end - d.op < 4 || !d.reader.Reload()) return false;
  const uint64_t window = d.reader.window;
  uint64_t offset = d.reader.remaining - d.reader.base;
  const FseDecodeCell* const table = d.table;
  const auto step = [&](const FseDecodeCell*& cell, uint8_t* out) {
    const FseDecodeCell c = *cell;
    *out = c.symbol;
    offset -= c.nb_bits;
    cell = table + c.new_state + LowBits(window >> offset, c.nb_bits);
  };
  step(d.cell1, d.op);
  step(d.cell2, d.op + 1);
  step(d.cell1, d.op + 2);
  step(d.cell2, d.op + 3);
  d.reader.remaining = d.reader.base + offset;
  d.op += 4;
  return true;
}

// The rest of a block: four symbols at a time while that holds, then one at a time. The block
// ends after the symbol that uses the last bit and brings both states back to the start; bits
// missing before that mean corrupt data. Returns the bytes decoded or an error code.
size_t FinishDecode(BlockDecode& block) {
  // A local copy: the byte stores could alias the caller's fields and force them to memory.
  BlockDecode d = block;
  while (DecodeFourSymbols(d)) {
  }
  BitReader& reader = d.reader;
  const FseDecodeCell* const table = d.table;
  uint32_t state1 = static_cast<uint32_t>(d.cell1 - table);
  uint32_t state2 = static_cast<uint32_t>(d.cell2 - table);
  uint8_t* op = d.op;
  bool first = ((op - d.dst) & 1) == 0;
  for (;;) {
    if (op == d.end) return FSE_error(FSE_ERROR_dstSize_tooSmall);
    uint32_t& state = first ? state1 : state2;
    const FseDecodeCell c = table[state];
    if (reader.remaining < c.nb_bits) return FSE_error(FSE_ERROR_corruptionDetected);
    reader.Reload();
    *op++ = c.symbol;
    state = c.new_state + reader.Read(c.nb_bits);
    if (reader.remaining == 0 && state1 == 0 && state2 == 0) return static_cast<size_t>(op - d.dst);
    first = !first;
  }
}

// Second normalization: small counts get one slot each, the rest share what is left in
// proportion. Returns 0, or an error code.
size_t NormalizeSecondMethod(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                             unsigned max_symbol_value) {
  const int16_t kNotYetAssigned = -2;
  uint32_t distributed = 0;
  const uint64_t low_threshold = total >> table_log;
  uint64_t low_one = (static_cast<uint64_t>(total) * 3) >> (table_log + 1);
  uint64_t remaining = total;
  for (unsigned s = 0; s <= max_symbol_value; ++s) {
    if (counts[s] == 0) {
      normalized[s] = 0;
    } else if (counts[s] <= low_threshold) {
      normalized[s] = -1;
      ++distributed;
      remaining -= counts[s];
    } else if (counts[s] <= low_one) {
      normalized[s] = 1;
      ++distributed;
      remaining -= counts[s];
    } else {
      normalized[s] = kNotYetAssigned;
    }
  }
  uint64_t to_distribute = (uint64_t{1} << table_log) - distributed;
  if (to_distribute == 0) return 0;
  if (remaining / to_distribute > low_one) {
    low_one = (remaining * 3) / (to_distribute * 2);
    for (unsigned s = 0; s <= max_symbol_value; ++s) {
      if (normalized[s] == kNotYetAssigned && counts[s] <= low_one) {
        normalized[s] = 1;
        ++distributed;
        remaining -= counts[s];
      }
    }
    to_distribute = (uint64_t{1} << table_log) - distributed;
  }
  if (distributed == max_symbol_value + 1) {
    unsigned largest = 0;
    for (unsigned s = 1; s <= max_symbol_value; ++s) {
      if (counts[s] > counts[largest]) largest = s;
    }
    normalized[largest] = static_cast<int16_t>(normalized[largest] + static_cast<int16_t>(to_distribute));
    return 0;
  }
  // Every count went to a single slot and slots are left over: nothing to share them by.
  if (remaining == 0) return FSE_error(FSE_ERROR_GENERIC);
  const unsigned v_step_log = 62 - table_log;
  const uint64_t mid = (uint64_t{1} << (v_step_log - 1)) - 1;
  const uint64_t r_step = ((uint64_t{1} << v_step_log) * to_distribute + mid) / remaining;
  uint64_t acc = mid;
  for (unsigned s = 0; s <= max_symbol_value; ++s) {
    if (normalized[s] == kNotYetAssigned) {
      const uint64_t end = acc + counts[s] * r_step;
      const uint64_t share = (end >> v_step_log) - (acc >> v_step_log);
      if (share < 1) return FSE_error(FSE_ERROR_GENERIC);
      normalized[s] = static_cast<int16_t>(share);
      acc = end;
    }
  }
  return 0;
}

// Forward bit writer of the header into a buffer with room for any header: whole words are
// stored as the bits fill them, and the caller checks the size against the real room.
struct HeaderWriter {
  uint8_t* start;
  uint8_t* ptr;
  uint64_t bits = 0;
  unsigned count = 0;  // below 32 between fields

  void Add(uint32_t value, unsigned nb) {  // nb <= 16
    bits |= static_cast<uint64_t>(value & ((1u << nb) - 1)) << count;
    count += nb;
    if (count >= 32) {
      Store64(ptr, bits);
      ptr += 4;
      bits >>= 32;
      count -= 32;
    }
  }
  size_t Finish() {
    Store64(ptr, bits);
    return static_cast<size_t>(ptr - start) + (count + 7) / 8;
  }
};

// The most header bytes: a field of at most 13 bits for each of 256 symbols, zero runs of at
// most 11 16-bit words, 85 2-bit steps of 3 and 128 2-bit ends in all, and the 4-bit log.
constexpr size_t kHeaderRoom = (4 + 256 * 13 + 11 * 16 + 85 * 2 + 128 * 2 + 7) / 8;

// FSE_normalizeCount with `list` the symbols whose count is not zero.
size_t NormalizeCount(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                      unsigned max_symbol_value, const SymbolList& list) {
  if (table_log < kFseMinTableLog || table_log > kFseMaxTableLog) return FSE_error(FSE_ERROR_GENERIC);
  if (max_symbol_value > kFseMaxSymbolValue) return FSE_error(FSE_ERROR_maxSymbolValue_tooLarge);
  if (total == 0) return FSE_error(FSE_ERROR_GENERIC);
  static const uint32_t kRestToBeat[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
  const unsigned scale = 62 - table_log;
  const uint64_t step = (uint64_t{1} << 62) / total;
  const uint64_t v_step = uint64_t{1} << (scale - 20);
  int64_t still_to_distribute = int64_t{1} << table_log;
  const uint64_t low_threshold = total >> table_log;
  unsigned largest = 0;
  int16_t largest_p = 0;
  memset(normalized, 0, (max_symbol_value + 1) * sizeof(int16_t));
  for (unsigned i = 0; i < list.count; ++i) {
    const unsigned s = list.symbols[i];
    if (counts[s] <= low_threshold) {
      normalized[s] = -1;
      --still_to_distribute;
    } else {
      const uint64_t scaled = counts[s] * step;
      uint64_t p = scaled >> scale;
      if (p < 8) p += (scaled - (p << scale)) > v_step * kRestToBeat[p];
      if (static_cast<int16_t>(p) > largest_p) {
        largest_p = static_cast<int16_t>(p);
        largest = s;
      }
      normalized[s] = static_cast<int16_t>(p);
      still_to_distribute -= static_cast<int64_t>(p);
    }
  }
  if (-still_to_distribute >= (normalized[largest] >> 1)) {
    return NormalizeSecondMethod(normalized, table_log, counts, total, max_symbol_value);
  }
  normalized[largest] = static_cast<int16_t>(normalized[largest] + still_to_distribute);
  return 0;
}

// FSE_writeNCount with `list` the symbols whose normalized count is not zero. A gap in the list
// is a zero count followed by the run of the zeros after it.
size_t WriteNCount(void* dst, size_t capacity, const int16_t* normalized, unsigned max_symbol_value,
                   unsigned table_log, const SymbolList& list) {
  if (table_log > kFseMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  if (table_log < kFseMinTableLog) return FSE_error(FSE_ERROR_GENERIC);
  if (max_symbol_value > kFseMaxSymbolValue) return FSE_error(FSE_ERROR_maxSymbolValue_tooLarge);
  uint8_t buffer[kHeaderRoom + 8];
  HeaderWriter writer{buffer, buffer};
  const int table_size = 1 << table_log;
  int remaining = table_size + 1;
  int threshold = table_size;
  unsigned nb_bits = table_log + 1;
  // The threshold stays the largest power of two up to `remaining` (while that is positive).
  const auto write_count = [&](int count) {
    const int max = 2 * threshold - 1 - remaining;
    remaining -= count < 0 ? -count : count;
    ++count;
    if (count >= threshold) count += max;
    writer.Add(static_cast<uint32_t>(count), nb_bits - (count < max ? 1 : 0));
    nb_bits = HighBit(static_cast<uint32_t>(remaining > 1 ? remaining : 1)) + 1;
    threshold = 1 << (nb_bits - 1);
  };
  writer.Add(table_log - kFseMinTableLog, 4);
  unsigned symbol = 0;  // the next symbol to write
  for (unsigned i = 0; i < list.count && remaining > 1; ++i) {
    const unsigned s = list.symbols[i];
    if (s > symbol) {
      write_count(0);
      unsigned start = symbol + 1;
      while (s >= start + 24) {
        start += 24;
        writer.Add(0xFFFF, 16);
      }
      // At most 7 steps of 3 (2-bit fields 3) and the rest, in one field.
      const unsigned threes = (s - start) / 3;
      writer.Add(((s - start - 3 * threes) << (2 * threes)) | ((1u << (2 * threes)) - 1), 2 * threes + 2);
    }
    write_count(normalized[s]);
    if (remaining < 1) return FSE_error(FSE_ERROR_GENERIC);
    symbol = s + 1;
  }
  // Slots left over when the symbols ran out.
  if (remaining > 1) return FSE_error(FSE_ERROR_GENERIC);
  const size_t bytes = writer.Finish();
  if (bytes > capacity) return FSE_error(FSE_ERROR_dstSize_tooSmall);
  memcpy(dst, buffer, bytes);
  return bytes;
}

// FSE_streamBitsAtLeast with `list` the symbols whose count is not zero.
uint64_t StreamBitsAtLeast(const int16_t* normalized, const uint32_t* counts, unsigned table_log,
                           const SymbolList& list) {
  // Each symbol costs at least one bit less than its largest step, and exactly the table log
  // when it has one slot; the two final states and the end mark follow.
  uint64_t bits = 2 * table_log + 1;
  for (unsigned i = 0; i < list.count; ++i) {
    const unsigned s = list.symbols[i];
    const int p = normalized[s];
    const unsigned least = p <= 1 ? table_log : table_log - HighBit(static_cast<uint32_t>(p - 1)) - 1;
    bits += uint64_t{counts[s]} * least;
  }
  return bits;
}

// Forward bit reader of the header; bits past the block read as zero and the caller compares
// the bits used with the block's size.
struct HeaderReader {
  const uint8_t* src;
  size_t size;
  uint64_t position = 0;  // bits used

  // nb <= 16: with the bit offset in its byte, the field lies in the next four bytes.
  uint32_t Peek(unsigned nb) const {
    const uint64_t byte = position >> 3;
    uint32_t word = 0;
    if (byte + 4 <= size) {
      word = Load32(src + byte);
    } else {
      for (uint64_t i = byte; i < size; ++i) word |= static_cast<uint32_t>(src[i]) << (8 * (i - byte));
    }
    return (word >> (position & 7)) & ((1u << nb) - 1);
  }
  void Skip(unsigned nb) { position += nb; }
};

// Histogram of `size` bytes into `counts`; returns the largest count. Four partial tables in
// turn keep successive equal bytes from waiting on each other; T holds any partial count.
template <typename T>
uint32_t CountBytes(uint32_t counts[256], const uint8_t* src, size_t size) {
  T partial[4][256];
  memset(partial, 0, sizeof partial);
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const uint64_t a = Load64(src + i);
    const uint64_t b = Load64(src + i + 8);
    for (int k = 0; k < 8; k += 4) {
      partial[0][static_cast<uint8_t>(a >> (8 * k))]++;
      partial[1][static_cast<uint8_t>(a >> (8 * k + 8))]++;
      partial[2][static_cast<uint8_t>(a >> (8 * k + 16))]++;
      partial[3][static_cast<uint8_t>(a >> (8 * k + 24))]++;
      partial[0][static_cast<uint8_t>(b >> (8 * k))]++;
      partial[1][static_cast<uint8_t>(b >> (8 * k + 8))]++;
      partial[2][static_cast<uint8_t>(b >> (8 * k + 16))]++;
      partial[3][static_cast<uint8_t>(b >> (8 * k + 24))]++;
    }
  }
  for (; i < size; ++i) partial[0][src[i]]++;
  // Loops of their own over the values, which the compiler turns into vector code.
  for (unsigned s = 0; s < 256; ++s) {
    counts[s] = uint32_t{partial[0][s]} + partial[1][s] + partial[2][s] + partial[3][s];
  }
  uint32_t largest = 0;
  for (unsigned s = 0; s < 256; ++s) largest = counts[s] > largest ? counts[s] : largest;
  return largest;
}
// Blocks shorter than this count in bytes: 4 * 240 + 15 at most in the first table.
constexpr size_t kByteCountsBelow = 4 * 240;

}  // namespace

uint32_t FSE_count(uint32_t counts[256], unsigned* max_symbol_value, const uint8_t* src, size_t size) {
  // A short block's partial counts fit in a byte (a quarter of the block, plus 15 bytes at the
  // end): a quarter of the tables to clear and to add up, which is most of the work there.
  const uint32_t largest = size < kByteCountsBelow ? CountBytes<uint8_t>(counts, src, size)
                                                   : CountBytes<uint32_t>(counts, src, size);
  unsigned max_value = 255;
  while (max_value > 0 && counts[max_value] == 0) --max_value;
  *max_symbol_value = max_value;
  return largest;
}

unsigned FSE_optimalTableLog(unsigned table_log, size_t size, unsigned max_symbol_value) {
  const int high = static_cast<int>(63 - __builtin_clzll(static_cast<unsigned long long>(size - 1) | 1));
  const int max_bits_src = (size > 1 ? high : 0) - 2;
  const int min_bits_src = (size > 1 ? high : 0) + 1;
  const int min_bits_symbols = static_cast<int>(HighBit(max_symbol_value | 1)) + 2;
  const int min_bits = min_bits_src < min_bits_symbols ? min_bits_src : min_bits_symbols;
  int log = static_cast<int>(table_log == 0 ? kFseDefaultTableLog : table_log);
  if (max_bits_src < log) log = max_bits_src;
  if (min_bits > log) log = min_bits;
  if (log < static_cast<int>(kFseMinTableLog)) log = kFseMinTableLog;
  if (log > static_cast<int>(kFseMaxTableLog)) log = kFseMaxTableLog;
  return static_cast<unsigned>(log);
}

size_t FSE_normalizeCount(int16_t* normalized, unsigned table_log, const uint32_t* counts, size_t total,
                          unsigned max_symbol_value) {
  SymbolList list;
  if (max_symbol_value <= kFseMaxSymbolValue) ListNonZero(&list, counts, max_symbol_value);
  return NormalizeCount(normalized, table_log, counts, total, max_symbol_value, list);
}

size_t FSE_writeNCount(void* dst, size_t capacity, const int16_t* normalized, unsigned max_symbol_value,
                       unsigned table_log) {
  SymbolList list;
  if (max_symbol_value <= kFseMaxSymbolValue) ListNonZero(&list, normalized, max_symbol_value);
  return WriteNCount(dst, capacity, normalized, max_symbol_value, table_log, list);
}

size_t FSE_readNCount(int16_t* normalized, unsigned* max_symbol_value, unsigned* table_log, const void* src,
                      size_t size) {
  if (size < 4) return FSE_error(FSE_ERROR_srcSize_wrong);
  HeaderReader reader{static_cast<const uint8_t*>(src), size};
  const unsigned allowed = *max_symbol_value;
  const unsigned log = reader.Peek(4) + kFseMinTableLog;
  reader.Skip(4);
  if (log > kFseHeaderMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  // Zeros first: a run of zero counts then only moves the symbol on.
  memset(normalized, 0, (allowed + 1) * sizeof(int16_t));
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;  // 2^(nb_bits - 1), the largest power of two up to `remaining`
  unsigned nb_bits = log + 1;
  unsigned symbol = 0;
  bool previous_zero = false;
  // The fields are read without branches where they can be: a header's are hard to predict.
  while (remaining > 1 && symbol <= allowed) {
    if (previous_zero) {
      unsigned next = symbol;
      while (reader.Peek(16) == 0xFFFF) {
        next += 24;
        reader.Skip(16);
        if (next > allowed) return FSE_error(FSE_ERROR_maxSymbolValue_tooSmall);
      }
      // Steps of 3 (2-bit fields 3), at most 7 of them as the 16 bits are not all ones, then
      // the rest in the next 2-bit field.
      const uint32_t bits = reader.Peek(16);
      const unsigned threes = static_cast<unsigned>(__builtin_ctz(~(bits & (bits >> 1)) & 0x5555u)) >> 1;
      next += 3 * threes + ((bits >> (2 * threes)) & 3);
      reader.Skip(2 * threes + 2);
      if (next > allowed) return FSE_error(FSE_ERROR_maxSymbolValue_tooSmall);
      symbol = next;
    }
    // nb_bits - 1 bits when they read below `max`, else nb_bits folded above the threshold.
    const int max = 2 * threshold - 1 - remaining;
    const int word = static_cast<int>(reader.Peek(nb_bits));
    const int low = word & (threshold - 1);
    const bool short_field = low < max;
    int count = short_field ? low : (word >= threshold ? word - max : word);
    reader.Skip(nb_bits - (short_field ? 1 : 0));
    --count;
    remaining -= count < 0 ? -count : count;
    normalized[symbol++] = static_cast<int16_t>(count);
    previous_zero = count == 0;
    if (remaining < 1) return FSE_error(FSE_ERROR_GENERIC);
    nb_bits = HighBit(static_cast<uint32_t>(remaining)) + 1;
    threshold = 1 << (nb_bits - 1);
  }
  if (remaining != 1) return FSE_error(FSE_ERROR_GENERIC);
  const size_t header_size = static_cast<size_t>((reader.position + 7) >> 3);
  if (header_size > size) return FSE_error(FSE_ERROR_srcSize_wrong);
  *max_symbol_value = symbol - 1;
  *table_log = log;
  return header_size;
}

uint64_t FSE_streamBitsAtLeast(const int16_t* normalized, const uint32_t* counts, unsigned max_symbol_value,
                               unsigned table_log) {
  SymbolList list;
  ListNonZero(&list, normalized,
              max_symbol_value < kFseMaxSymbolValue ? max_symbol_value : kFseMaxSymbolValue);
  return StreamBitsAtLeast(normalized, counts, table_log, list);
}

namespace {

// The part of a decoding cell that depends on the table log and the number k of the state
// among its symbol's (p to 2p - 1 for p slots) only: the base of the next state, k << nb less
// the size, and in the top byte nb, the bits that take k to 2^log or more. Tables up to 2048
// states (all that the coder writes) read theirs from rows worked out once, 32 KiB in all.
struct StateParts {
  static constexpr unsigned kMaxLog = kFseDefaultTableLog;
  static constexpr uint32_t Of(uint32_t k, unsigned log) {
    const unsigned nb = log - (31u - static_cast<unsigned>(__builtin_clz(k)));
    return ((k << nb) - (1u << log)) | nb << 24;
  }
  // Row `log` holds k from 0 (unused) to 2^(log + 1) - 1; the rows follow one another.
  constexpr const uint32_t* Row(unsigned log) const { return parts + (2u << log) - (2u << kFseMinTableLog); }

  uint32_t parts[(4u << kMaxLog) - (2u << kFseMinTableLog)];
  constexpr StateParts() : parts() {
    for (unsigned log = kFseMinTableLog; log <= kMaxLog; ++log) {
      uint32_t* row = parts + (2u << log) - (2u << kFseMinTableLog);
      for (uint32_t k = 1; k < (2u << log); ++k) row[k] = Of(k, log);
    }
  }
};
constexpr StateParts kStateParts;

}  // namespace

size_t FSE_buildDTable(FseDecodeCell* table, const int16_t* normalized, unsigned max_symbol_value,
                       unsigned table_log) {
  SymbolList list;
  const size_t listed = ListTableSymbols(&list, normalized, max_symbol_value, table_log);
  if (FSE_isError(listed)) return listed;
  // A symbol of p slots numbers its cells p to 2p - 1 in ascending position: counted up from
  // p in the low half of the table and down from 2p - 1 in the high half, two independent
  // chains of counter updates (absent symbols own no position, so theirs stay unset).
  uint32_t up[kFseMaxSymbolValue + 1];
  uint32_t down[kFseMaxSymbolValue + 1];
  for (unsigned i = 0; i < list.count; ++i) {
    const unsigned s = list.symbols[i];
    up[s] = Slots(normalized[s]);
    down[s] = 2 * up[s] - 1;
  }
  // A cell is the k-th state's part, which depends on the table log only, and the symbol,
  // put together in a register and stored in one go.
  static_assert(sizeof(FseDecodeCell) == 4 && offsetof(FseDecodeCell, symbol) == 2 &&
                offsetof(FseDecodeCell, nb_bits) == 3);
  const auto fill_from = [&](auto state_part) {
    Spread(normalized, list, table_log).VisitPairs([&](uint32_t u, uint8_t su, uint32_t v, uint8_t sv) {
      const uint32_t low = state_part(up[su]++) | uint32_t{su} << 16;
      const uint32_t high = state_part(down[sv]--) | uint32_t{sv} << 16;
      memcpy(table + u, &low, sizeof low);
      memcpy(table + v, &high, sizeof high);
    });
  };
  if (table_log <= StateParts::kMaxLog) {
    const uint32_t* const parts = kStateParts.Row(table_log);
    fill_from([parts](uint32_t k) { return parts[k]; });
  } else {
    fill_from([table_log](uint32_t k) { return StateParts::Of(k, table_log); });
  }
  return 0;
}

size_t FSE_compress2(void* dst, size_t capacity, const void* src, size_t size, unsigned max_symbol_value,
                     unsigned table_log) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (max_symbol_value == 0) max_symbol_value = kFseMaxSymbolValue;
  if (table_log == 0) table_log = kFseDefaultTableLog;
  if (max_symbol_value > kFseMaxSymbolValue) return FSE_error(FSE_ERROR_maxSymbolValue_tooLarge);
  if (table_log > kFseMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  // 1. Blocks too small or too flat to gain anything.
  if (size < 2) return 0;
  uint32_t counts[256];
  unsigned present_max;
  const uint32_t largest = FSE_count(counts, &present_max, in, size);
  if (present_max > max_symbol_value) return FSE_error(FSE_ERROR_maxSymbolValue_tooSmall);
  if (largest == size) return 1;
  if (largest == 1) return 0;
  if (largest < (size >> 7)) return 0;
  // 2. Normalize, write the header, build the table and write the bitstream.
  const unsigned log = FSE_optimalTableLog(table_log, size, present_max);
  // The symbols present have a count and a normalized count: one list serves every step.
  SymbolList list;
  ListNonZero(&list, counts, present_max);
  int16_t normalized[kFseMaxSymbolValue + 1];
  const size_t result = NormalizeCount(normalized, log, counts, size, present_max, list);
  if (FSE_isError(result)) return result;
  const size_t header = WriteNCount(out, capacity, normalized, present_max, log, list);
  if (FSE_isError(header)) return header;
  // A third of the blocks of a river group end in step 3; most are known to before the table
  // is built, and the answer is the same.
  if (header + (StreamBitsAtLeast(normalized, counts, log, list) + 7) / 8 >= size - 1) return 0;
  EncodeTable table;
  BuildEncodeTable(&table, normalized, list, log);
  const size_t stream = CompressWithTable(out + header, capacity - header, in, size, table);
  if (stream == 0) return 0;
  // 3. Not worth it unless it saves at least two bytes.
  if (header + stream >= size - 1) return 0;
  return header + stream;
}

size_t FSE_compress(void* dst, size_t capacity, const void* src, size_t size) {
  return FSE_compress2(dst, capacity, src, size, kFseMaxSymbolValue, kFseDefaultTableLog);
}

namespace {

// A block's header read and its table built: the bitstream's offset in the block, or an error
// code.
size_t ReadTable(FseDecodeCell* table, unsigned* table_log, const uint8_t* in, size_t size) {
  if (size < 2) return FSE_error(FSE_ERROR_srcSize_wrong);
  int16_t normalized[kFseMaxSymbolValue + 1];
  unsigned max_symbol_value = kFseMaxSymbolValue;
  *table_log = 0;
  const size_t header = FSE_readNCount(normalized, &max_symbol_value, table_log, in, size);
  if (FSE_isError(header)) return header;
  if (header >= size) return FSE_error(FSE_ERROR_srcSize_wrong);
  if (*table_log > kFseMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  const size_t built = FSE_buildDTable(table, normalized, max_symbol_value, *table_log);
  if (FSE_isError(built)) return built;
  return header;
}

// A block's header read, its table built into `table` and its start states read: 0 or an error
// code.
size_t BeginBlock(BlockDecode* d, FseDecodeCell* table, const FseBlockToDecode& b) {
  const uint8_t* in = static_cast<const uint8_t*>(b.src);
  unsigned table_log;
  const size_t header = ReadTable(table, &table_log, in, b.size);
  if (FSE_isError(header)) return header;
  return BeginDecode(d, static_cast<uint8_t*>(b.dst), b.capacity, in + header, b.size - header, table,
                     table_log);
}

}  // namespace

size_t FSE_decompress(void* dst, size_t capacity, const void* src, size_t size) {
  FseDecodeCell table[1u << kFseMaxTableLog];
  BlockDecode d;
  const size_t begun = BeginBlock(&d, table, {dst, capacity, src, size});
  return FSE_isError(begun) ? begun : FinishDecode(d);
}

void FSE_decompressBlocks(FseBlockSource& source) {
  FseDecodeCell tables[2][1u << kFseMaxTableLog];
  BlockDecode lanes[2];
  // Starts the next block that begins without an error in a lane; false when none is left.
  const auto start = [&](int lane) {
    FseBlockToDecode b;
    while (source.Next(lane, &b)) {
      const size_t r = BeginBlock(&lanes[lane], tables[lane], b);
      if (!FSE_isError(r)) return true;
      source.Done(lane, r);
    }
    return false;
  };
  bool active[2] = {start(0), start(1)};
  // The two chains of states run side by side while both lanes have four symbols to go; a lane
  // whose block comes to its end finishes it alone and starts the next.
  while (active[0] && active[1]) {
    // Local copies, as in FinishDecode.
    BlockDecode a = lanes[0];
    BlockDecode b = lanes[1];
    bool more_a;
    do {
      more_a = DecodeFourSymbols(a);
    } while (more_a && DecodeFourSymbols(b));
    lanes[0] = a;
    lanes[1] = b;
    const int lane = more_a ? 1 : 0;
    source.Done(lane, FinishDecode(lanes[lane]));
    active[lane] = start(lane);
  }
  for (int lane = 0; lane < 2; ++lane) {
    if (active[lane]) source.Done(lane, FinishDecode(lanes[lane]));
  }
}
