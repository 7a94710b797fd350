// The FSE block coder: its decisions on small and flat blocks, the table log, headers and
// tables consistent with the counts, round trips over many distributions (including the
// very skewed ones whose last symbols take no bits), and damaged blocks failing cleanly.
#include "codecs/fse_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& src, size_t* result = nullptr) {
  Bytes dst(FSE_compressBound(src.size()));
  const size_t r = FSE_compress(dst.data(), dst.size(), src.data(), src.size());
  if (result != nullptr) *result = r;
  dst.resize(FSE_isError(r) || r <= 1 ? 0 : r);
  return dst;
}

// Bytes drawn from a geometric-like distribution: `skew` near 1 is almost one symbol.
Bytes SkewedBytes(size_t n, double skew, int alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bytes out(n);
  for (auto& b : out) {
    int s = 0;
    while (s + 1 < alphabet && u(rng) > skew) ++s;
    b = static_cast<uint8_t>(s);
  }
  return out;
}

TEST(FseBlock, SmallFlatAndSingleValueBlocksAreNotCoded) {
  const uint8_t one = 7;
  uint8_t dst[600];
  EXPECT_EQ(FSE_compress(dst, sizeof dst, &one, 0), 0u);
  EXPECT_EQ(FSE_compress(dst, sizeof dst, &one, 1), 0u);
  Bytes same(65536, 42);
  size_t r;
  Compress(same, &r);
  EXPECT_EQ(r, 1u);
  Bytes distinct(200);
  for (int i = 0; i < 200; ++i) distinct[i] = static_cast<uint8_t>(i);
  Compress(distinct, &r);
  EXPECT_EQ(r, 0u);
  // Every value 256 times: the largest count is below n >> 7.
  Bytes flat(65536);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<uint8_t>(i);
  Compress(flat, &r);
  EXPECT_EQ(r, 0u);
  // Random bytes over all 256 values code to more than n - 2 bytes.
  Bytes noisy(1000);
  std::mt19937 rng(3);
  for (auto& b : noisy) b = static_cast<uint8_t>(rng());
  Compress(noisy, &r);
  EXPECT_EQ(r, 0u);
}

// Short blocks count in byte-wide partial tables, longer ones in 32-bit ones: both against a
// plain count, at the sizes around the switch and the ends, with one value filling the block.
TEST(FseBlock, CountsAgreeWithAPlainCount) {
  std::mt19937 rng(31);
  for (size_t n : {0, 1, 15, 16, 17, 255, 256, 959, 960, 961, 1100, 4096, 65535, 65536}) {
    for (int shape = 0; shape < 4; ++shape) {
      Bytes src(n);
      for (size_t i = 0; i < n; ++i) {
        src[i] = shape == 0   ? 0
                 : shape == 1 ? 255
                 : shape == 2 ? static_cast<uint8_t>(rng())
                              : static_cast<uint8_t>(i % 3);
      }
      uint32_t expected[256] = {};
      for (uint8_t b : src) ++expected[b];
      uint32_t counts[256];
      unsigned max_symbol = 999;
      const uint32_t largest = FSE_count(counts, &max_symbol, src.data(), src.size());
      unsigned expected_max = 0;
      for (unsigned s = 0; s < 256; ++s) expected_max = expected[s] != 0 ? s : expected_max;
      EXPECT_EQ(largest, *std::max_element(expected, expected + 256)) << n << " " << shape;
      EXPECT_EQ(max_symbol, expected_max) << n << " " << shape;
      EXPECT_TRUE(std::equal(counts, counts + 256, expected)) << n << " " << shape;
    }
  }
}

TEST(FseBlock, TableLogFollowsBlockSizeAndAlphabet) {
  EXPECT_EQ(FSE_optimalTableLog(11, 65536, 199), 11u);
  EXPECT_EQ(FSE_optimalTableLog(11, 20, 3), 5u);
  EXPECT_EQ(FSE_optimalTableLog(11, 20, 255), 5u);
  EXPECT_EQ(FSE_optimalTableLog(11, 300, 3), 6u);    // hb(299) - 2
  EXPECT_EQ(FSE_optimalTableLog(11, 300, 200), 9u);  // raised to hb(299) + 1
  EXPECT_EQ(FSE_optimalTableLog(12, 1 << 20, 255), 12u);
}

TEST(FseBlock, NormalizedCountsFillTheTableAndHeadersReadBack) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const Bytes src = SkewedBytes(100 + seed * 997, 0.05 + 0.02 * seed, 2 + static_cast<int>(seed * 6), seed);
    uint32_t counts[256];
    unsigned max_symbol;
    FSE_count(counts, &max_symbol, src.data(), src.size());
    const unsigned log = FSE_optimalTableLog(11, src.size(), max_symbol);
    int16_t normalized[256];
    ASSERT_FALSE(FSE_isError(FSE_normalizeCount(normalized, log, counts, src.size(), max_symbol))) << seed;
    int slots = 0;
    for (unsigned s = 0; s <= max_symbol; ++s) {
      slots += normalized[s] == -1 ? 1 : normalized[s];
      EXPECT_EQ(normalized[s] == 0, counts[s] == 0) << seed << " symbol " << s;
    }
    EXPECT_EQ(slots, 1 << log);
    uint8_t header[512];
    const size_t size = FSE_writeNCount(header, sizeof header, normalized, max_symbol, log);
    ASSERT_FALSE(FSE_isError(size));
    int16_t read[256];
    unsigned read_max = 255, read_log = 0;
    EXPECT_EQ(FSE_readNCount(read, &read_max, &read_log, header, size + 4), size);
    EXPECT_EQ(read_log, log);
    EXPECT_EQ(read_max, max_symbol);
    for (unsigned s = 0; s <= max_symbol; ++s) EXPECT_EQ(read[s], normalized[s]);
    FseDecodeCell table[4096];
    ASSERT_EQ(FSE_buildDTable(table, normalized, max_symbol, log), 0u);
    // Each symbol owns as many cells as it has slots.
    std::vector<int> cells(256, 0);
    for (int u = 0; u < (1 << log); ++u) cells[table[u].symbol]++;
    for (unsigned s = 0; s <= max_symbol; ++s) EXPECT_EQ(cells[s], normalized[s] == -1 ? 1 : normalized[s]);
  }
}

// The decoding table against the plain spread that skips the -1 symbols' positions with a
// branch and numbers each symbol's states in a plain pass: tables with no -1 symbol, with
// many, with only -1 symbols, at several sizes (those read from rows and the largest).
TEST(FseBlock, SymbolSpreadMatchesThePlainWalk) {
  std::mt19937 rng(17);
  const auto plain_spread = [](const std::vector<int16_t>& normalized, unsigned log) {
    const uint32_t size = 1u << log;
    std::vector<uint8_t> symbols(size);
    uint32_t high = size - 1;
    for (size_t s = 0; s < normalized.size(); ++s) {
      if (normalized[s] == -1) symbols[high--] = static_cast<uint8_t>(s);
    }
    const uint32_t step = (size >> 1) + (size >> 3) + 3;
    uint32_t position = 0;
    for (size_t s = 0; s < normalized.size(); ++s) {
      for (int i = 0; i < normalized[s]; ++i) {
        symbols[position] = static_cast<uint8_t>(s);
        do {
          position = (position + step) & (size - 1);
        } while (position > high);
      }
    }
    return symbols;
  };
  for (unsigned log : {5u, 9u, 11u, 12u}) {
    const int size = 1 << log;
    for (int rare : {0, 1, 7, 31, size}) {
      if (rare > 256) continue;
      // `rare` -1 symbols among 256, the rest of the table shared at random by the others.
      std::vector<int16_t> normalized(256, 0);
      for (int r = 0; r < rare; ++r) normalized[static_cast<size_t>(rng() % 256)] = -1;
      int used = 0;
      for (int16_t n : normalized) used += n == -1;
      const std::vector<int> holders = {0, 3, 200, 254};
      for (int left = size - used; left > 0;) {
        const size_t s = static_cast<size_t>(holders[rng() % holders.size()]);
        if (normalized[s] == -1) continue;
        const int take = std::min(left, 1 + static_cast<int>(rng() % 40));
        normalized[s] = static_cast<int16_t>(normalized[s] + take);
        left -= take;
      }
      FseDecodeCell table[4096];
      ASSERT_EQ(FSE_buildDTable(table, normalized.data(), 255, log), 0u) << log << " " << rare;
      const std::vector<uint8_t> expected = plain_spread(normalized, log);
      // The cells too: a symbol of p slots numbers its positions p, p + 1, ... in ascending order.
      std::vector<uint32_t> next(256);
      for (size_t s = 0; s < 256; ++s)
        next[s] = normalized[s] == -1 ? 1 : static_cast<uint32_t>(normalized[s]);
      for (int u = 0; u < size; ++u) {
        const uint8_t s = expected[static_cast<size_t>(u)];
        const uint32_t k = next[s]++;
        unsigned bits = 0;  // the bits that take k to the size or above
        while ((k << bits) < static_cast<uint32_t>(size)) ++bits;
        ASSERT_EQ(table[u].symbol, s) << log << " " << rare << " " << u;
        ASSERT_EQ(table[u].nb_bits, bits) << log << " " << rare << " " << u;
        ASSERT_EQ(table[u].new_state, (k << bits) - size) << log << " " << rare << " " << u;
      }
    }
  }
}

// The encoder gives up on a block before building its table when the header and the fewest
// bits its stream can take already leave no gain; that must never drop a block that codes.
TEST(FseBlock, StreamBitsBoundNeverExceedsACodedBlock) {
  int coded = 0;
  int given_up_early = 0;
  for (uint32_t seed = 0; seed < 600; ++seed) {
    const size_t n = 2 + seed % 300 + (seed % 7 == 0 ? 3000 : 0);
    const int alphabet = seed % 3 == 0 ? 256 : 2 + static_cast<int>(seed % 40);
    Bytes src = SkewedBytes(n, 0.05 + 0.0015 * seed, alphabet, seed);
    if (seed % 2 == 0) src[seed % n] = 255;  // the escape byte of the channel codec
    uint32_t counts[256];
    unsigned max_symbol;
    const uint32_t largest = FSE_count(counts, &max_symbol, src.data(), src.size());
    if (largest == n || largest == 1 || largest < (n >> 7)) continue;
    const unsigned log = FSE_optimalTableLog(11, n, max_symbol);
    int16_t normalized[256];
    ASSERT_FALSE(FSE_isError(FSE_normalizeCount(normalized, log, counts, n, max_symbol)));
    uint8_t header[512];
    const size_t h = FSE_writeNCount(header, sizeof header, normalized, max_symbol, log);
    ASSERT_FALSE(FSE_isError(h));
    const size_t least = h + (FSE_streamBitsAtLeast(normalized, counts, max_symbol, log) + 7) / 8;
    size_t c = 0;
    Compress(src, &c);
    if (c > 1) {
      EXPECT_LE(least, c) << seed;
      ++coded;
    } else {
      given_up_early += least >= n - 1;
    }
  }
  EXPECT_GT(coded, 100);
  EXPECT_GT(given_up_early, 20);
}

// A header worked out by hand: table log 5, counts {16, -1, 15} for the symbols 0, 1, 2.
TEST(FseBlock, HeaderBitsAsWorkedByHand) {
  const int16_t normalized[3] = {16, -1, 15};
  uint8_t header[16];
  // 4 bits of 0 (log 5); remaining 33, threshold 32, 6 bits: symbol 0 writes 17 in 6 bits
  // (17 < max 30 takes 5 bits): value 17, 5 bits. remaining 17, threshold 16, nbBits 5.
  // symbol 1: max = 31 - 17 = 14, v = 0 < 14: 4 bits of 0. remaining 16, threshold 16.
  // symbol 2: max = 31 - 16 = 15, v = 16 >= 16: v += 15 = 31, 5 bits. remaining 1: done.
  // Bits (first written lowest): 0000 | 10001 | 0000 | 11111 = 18 bits.
  ASSERT_EQ(FSE_writeNCount(header, sizeof header, normalized, 2, 5), 3u);
  EXPECT_EQ(header[0], 0x10);  // bits 0-3: 0000, bits 4-7: low 4 bits of 17 (0001)
  EXPECT_EQ(header[1], 0xE1);  // bit 8: 1 (bit 4 of 17); bits 9-12: 0000; bits 13-15: 111
  EXPECT_EQ(header[2], 0x03);  // bits 16-17: 11
}

// The plain header coder, a field at a time with a branch for each choice: the header reader
// and writer (symbol lists, fields read without branches) must agree with it on every input.
namespace plain {

struct BitWriter {
  Bytes bytes;
  uint64_t bits = 0;
  unsigned count = 0;
  void Add(uint32_t value, unsigned nb) {
    bits |= static_cast<uint64_t>(value & ((1u << nb) - 1)) << count;
    for (count += nb; count >= 8; count -= 8, bits >>= 8) bytes.push_back(static_cast<uint8_t>(bits));
  }
};

// The header bytes, or an empty vector where the counts do not fill the table.
Bytes WriteNCount(const int16_t* normalized, unsigned max_symbol_value, unsigned table_log) {
  BitWriter writer;
  int remaining = (1 << table_log) + 1;
  int threshold = 1 << table_log;
  unsigned nb_bits = table_log + 1;
  unsigned symbol = 0;
  bool previous_zero = false;
  writer.Add(table_log - kFseMinTableLog, 4);
  while (remaining > 1) {
    if (previous_zero) {
      unsigned start = symbol;
      while (symbol <= max_symbol_value && normalized[symbol] == 0) ++symbol;
      if (symbol > max_symbol_value) return {};
      for (; symbol >= start + 24; start += 24) writer.Add(0xFFFF, 16);
      for (; symbol >= start + 3; start += 3) writer.Add(3, 2);
      writer.Add(symbol - start, 2);
    }
    if (symbol > max_symbol_value) return {};
    int count = normalized[symbol++];
    const int max = 2 * threshold - 1 - remaining;
    remaining -= count < 0 ? -count : count;
    if (remaining < 1) return {};
    ++count;
    if (count >= threshold) count += max;
    writer.Add(static_cast<uint32_t>(count), nb_bits - (count < max ? 1 : 0));
    previous_zero = count == 1;
    for (; remaining < threshold; threshold >>= 1) --nb_bits;
  }
  if (writer.count > 0) writer.bytes.push_back(static_cast<uint8_t>(writer.bits));
  return writer.bytes;
}

// Bits past the end read as zero.
uint32_t Peek(const Bytes& src, uint64_t position, unsigned nb) {
  uint32_t value = 0;
  for (unsigned i = 0; i < nb; ++i) {
    const uint64_t bit = position + i;
    if (bit / 8 < src.size()) value |= static_cast<uint32_t>((src[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return value;
}

size_t ReadNCount(int16_t* normalized, unsigned* max_symbol_value, unsigned* table_log, const Bytes& src) {
  if (src.size() < 4) return FSE_error(FSE_ERROR_srcSize_wrong);
  const unsigned allowed = *max_symbol_value;
  uint64_t position = 4;
  const unsigned log = Peek(src, 0, 4) + kFseMinTableLog;
  if (log > kFseHeaderMaxTableLog) return FSE_error(FSE_ERROR_tableLog_tooLarge);
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  unsigned nb_bits = log + 1;
  unsigned symbol = 0;
  bool previous_zero = false;
  while (remaining > 1 && symbol <= allowed) {
    if (previous_zero) {
      unsigned next = symbol;
      for (; Peek(src, position, 16) == 0xFFFF; position += 16) {
        next += 24;
        if (next > allowed) return FSE_error(FSE_ERROR_maxSymbolValue_tooSmall);
      }
      for (; Peek(src, position, 2) == 3; position += 2) next += 3;
      next += Peek(src, position, 2);
      position += 2;
      if (next > allowed) return FSE_error(FSE_ERROR_maxSymbolValue_tooSmall);
      while (symbol < next) normalized[symbol++] = 0;
    }
    const int max = 2 * threshold - 1 - remaining;
    int count = static_cast<int>(Peek(src, position, nb_bits - 1));
    if (count < max) {
      position += nb_bits - 1;
    } else {
      count = static_cast<int>(Peek(src, position, nb_bits));
      if (count >= threshold) count -= max;
      position += nb_bits;
    }
    --count;
    remaining -= count < 0 ? -count : count;
    normalized[symbol++] = static_cast<int16_t>(count);
    previous_zero = count == 0;
    if (remaining < 1) return FSE_error(FSE_ERROR_GENERIC);
    for (; remaining < threshold; threshold >>= 1) --nb_bits;
  }
  if (remaining != 1) return FSE_error(FSE_ERROR_GENERIC);
  if ((position + 7) / 8 > src.size()) return FSE_error(FSE_ERROR_srcSize_wrong);
  for (unsigned s = symbol; s <= allowed; ++s) normalized[s] = 0;
  *max_symbol_value = symbol - 1;
  *table_log = log;
  return static_cast<size_t>((position + 7) / 8);
}

}  // namespace plain

// Normalized counts of many shapes, filling the table or not: every symbol count up to 256
// (so every tail of eight), gaps of every length (runs of 24, of 3 and the rest), -1 symbols,
// one symbol holding nearly all, and counts that overshoot or fall short by one.
std::vector<std::pair<std::vector<int16_t>, unsigned>> CountShapes() {
  std::vector<std::pair<std::vector<int16_t>, unsigned>> shapes;
  std::mt19937 rng(23);
  for (int i = 0; i < 600; ++i) {
    const unsigned log = kFseMinTableLog + static_cast<unsigned>(i % 8);
    const unsigned max_symbol = i < 256 ? static_cast<unsigned>(i) : static_cast<unsigned>(rng() % 256);
    std::vector<int16_t> normalized(max_symbol + 1, 0);
    const unsigned density = 1 + rng() % 30;  // one symbol in `density` present
    int left = 1 << log;
    for (unsigned s = 0; s <= max_symbol && left > 0; ++s) {
      if (s != max_symbol && rng() % density != 0) continue;
      const bool rare = rng() % 3 == 0;
      const int take = rare ? 1 : std::min(left, 1 + static_cast<int>(rng() % (i % 5 == 0 ? 1000 : 12)));
      normalized[s] = static_cast<int16_t>(rare ? -1 : take);
      left -= take;
    }
    // What is left goes to the largest symbol present, else to the last one.
    unsigned holder = max_symbol;
    for (unsigned s = 0; s <= max_symbol; ++s) {
      if (normalized[s] > normalized[holder]) holder = s;
    }
    if (normalized[holder] == -1) normalized[holder] = 1;
    normalized[holder] = static_cast<int16_t>(normalized[holder] + left);
    if (normalized[holder] <= 0) continue;
    if (i % 7 == 3) normalized[holder] = static_cast<int16_t>(normalized[holder] + (i % 2 ? 1 : -1));
    shapes.emplace_back(normalized, log);
  }
  return shapes;
}

TEST(FseBlock, HeaderWriterAgreesWithThePlainWriter) {
  int written = 0;
  for (const auto& [normalized, log] : CountShapes()) {
    const unsigned max_symbol = static_cast<unsigned>(normalized.size() - 1);
    const Bytes expected = plain::WriteNCount(normalized.data(), max_symbol, log);
    uint8_t header[1024];
    const size_t r = FSE_writeNCount(header, sizeof header, normalized.data(), max_symbol, log);
    if (expected.empty()) {
      EXPECT_EQ(FSE_getErrorCode(r), FSE_ERROR_GENERIC) << max_symbol << " " << log;
      continue;
    }
    ++written;
    ASSERT_EQ(Bytes(header, header + (FSE_isError(r) ? 0 : r)), expected) << max_symbol << " " << log;
    // Room for one byte less is too small; exactly the room is enough.
    EXPECT_EQ(FSE_getErrorCode(FSE_writeNCount(header, r - 1, normalized.data(), max_symbol, log)),
              FSE_ERROR_dstSize_tooSmall);
    EXPECT_EQ(FSE_writeNCount(header, r, normalized.data(), max_symbol, log), r);
  }
  EXPECT_GT(written, 400);
}

TEST(FseBlock, HeaderReaderAgreesWithThePlainReader) {
  // Real headers, the same cut short and with bits flipped, and random bytes: the results,
  // the counts, the last symbol and the table log must all agree, errors included.
  std::vector<Bytes> inputs;
  std::mt19937 rng(29);
  for (const auto& [normalized, log] : CountShapes()) {
    Bytes header = plain::WriteNCount(normalized.data(), static_cast<unsigned>(normalized.size() - 1), log);
    if (header.empty()) continue;
    header.resize(header.size() + rng() % 12, static_cast<uint8_t>(rng()));
    inputs.push_back(header);
    inputs.emplace_back(header.begin(), header.begin() + static_cast<long>(rng() % header.size()));
    Bytes flipped = header;
    flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    inputs.push_back(flipped);
  }
  for (int i = 0; i < 300; ++i) {
    Bytes noise(4 + rng() % 80);
    const uint8_t fill = i % 3 == 0 ? 0xFF : 0;  // long runs of ones or of zeros, then noise
    for (size_t k = 0; k < noise.size(); ++k)
      noise[k] = k < noise.size() / 2 ? fill : static_cast<uint8_t>(rng());
    noise[0] = static_cast<uint8_t>((noise[0] & 0xF0) | (rng() % 9));
    inputs.push_back(noise);
  }
  int read = 0;
  for (const Bytes& input : inputs) {
    for (unsigned allowed : {0u, 7u, 30u, 254u, 255u}) {
      int16_t ours[256], theirs[256];
      unsigned our_max = allowed, their_max = allowed, our_log = 0, their_log = 0;
      const size_t r = FSE_readNCount(ours, &our_max, &our_log, input.data(), input.size());
      const size_t expected = plain::ReadNCount(theirs, &their_max, &their_log, input);
      ASSERT_EQ(r, expected) << input.size() << " " << allowed;
      if (FSE_isError(r)) continue;
      ++read;
      ASSERT_EQ(our_max, their_max);
      ASSERT_EQ(our_log, their_log);
      for (unsigned s = 0; s <= allowed; ++s) ASSERT_EQ(ours[s], theirs[s]) << s;
    }
  }
  EXPECT_GT(read, 1000);
}

// The second method with every count small enough for one slot and slots left over has
// nothing to share them by: an error (the block is then stored raw), not a division by zero.
TEST(FseBlock, SecondNormalizationWithoutRemainderIsAnError) {
  uint32_t counts[23] = {};
  for (int s = 0; s < 23; ++s) counts[s] = s == 21 ? 0 : 64;  // 22 symbols, one gap
  int16_t normalized[23];
  const size_t r = FSE_normalizeCount(normalized, 5, counts, 22 * 64, 22);
  EXPECT_EQ(FSE_getErrorCode(r), FSE_ERROR_GENERIC);
}

// A whole block worked out by hand: 20 bytes, zeros with a one at 4, 9, 14 and 19.
// Table log 5 (raised from 2); counts 16 and 4 normalize to 25 + 1 = 26 and 6 (6.4 stays 6).
// Header: 4 bits 0; 27 in 5 bits; then, with remaining 7 and threshold 4, 7 in 3 bits.
// Spread with step 23: symbol 1 lands on positions 22, 13, 4, 27, 18, 9. Coding from the last
// byte, state 2 taking the odd bytes, both states starting at 32, emits the fields 0/2, 0/1,
// 0/3, 4/3, 1/1, 0/2, 1/1, 0/1 (value/bits; the other steps take no bits), then state 2 and
// state 1, both 40, as 8 in 5 bits, and the end mark: 25 bits.
TEST(FseBlock, BlockAsWorkedByHand) {
  Bytes src(20, 0);
  for (int i : {4, 9, 14, 19}) src[i] = 1;
  size_t r;
  const Bytes block = Compress(src, &r);
  EXPECT_EQ(block, (Bytes{0xB0, 0x0F, 0x00, 0x13, 0x42, 0x01}));
  Bytes out(20);
  EXPECT_EQ(FSE_decompress(out.data(), out.size(), block.data(), block.size()), 20u);
  EXPECT_EQ(out, src);
}

TEST(FseBlock, RoundTripsOverSizesAndDistributions) {
  int coded = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    const size_t n = seed < 100 ? 3 + seed : (seed < 200 ? 100 + rng() % 5000 : 65536 - rng() % 50);
    const double skew = 0.02 + (rng() % 97) / 100.0;
    const Bytes src = SkewedBytes(n, skew, 2 + static_cast<int>(rng() % 255), seed);
    size_t r;
    const Bytes block = Compress(src, &r);
    ASSERT_FALSE(FSE_isError(r)) << seed;
    if (r <= 1) continue;
    ++coded;
    EXPECT_LT(r, n - 1);
    Bytes out(n);
    ASSERT_EQ(FSE_decompress(out.data(), out.size(), block.data(), block.size()), n) << seed;
    ASSERT_EQ(out, src) << seed;
    // Room for more than the block changes nothing; one byte less is too small.
    Bytes roomy(n + 100);
    EXPECT_EQ(FSE_decompress(roomy.data(), roomy.size(), block.data(), block.size()), n);
    EXPECT_EQ(FSE_getErrorCode(FSE_decompress(out.data(), n - 1, block.data(), block.size())),
              FSE_ERROR_dstSize_tooSmall);
  }
  EXPECT_GT(coded, 200);
}

TEST(FseBlock, DecoderRefusesDamagedBlocks) {
  const Bytes src = SkewedBytes(3000, 0.3, 40, 11);
  const Bytes block = Compress(src);
  ASSERT_FALSE(block.empty());
  Bytes out(src.size());
  EXPECT_EQ(FSE_getErrorCode(FSE_decompress(out.data(), out.size(), block.data(), 1)),
            FSE_ERROR_srcSize_wrong);
  Bytes zero_end = block;
  zero_end.back() = 0;
  EXPECT_EQ(FSE_getErrorCode(FSE_decompress(out.data(), out.size(), zero_end.data(), zero_end.size())),
            FSE_ERROR_GENERIC);
  Bytes big_log = block;
  big_log[0] = static_cast<uint8_t>((big_log[0] & 0xF0) | 11);  // log 16
  EXPECT_EQ(FSE_getErrorCode(FSE_decompress(out.data(), out.size(), big_log.data(), big_log.size())),
            FSE_ERROR_tableLog_tooLarge);
  // Every cut and every single-byte change: an error or a wrong size, never an overrun.
  int refused = 0;
  for (size_t length = 0; length < block.size(); ++length) {
    Bytes cut(block.begin(), block.begin() + static_cast<long>(length));
    const size_t r = FSE_decompress(out.data(), out.size(), cut.data(), cut.size());
    refused += FSE_isError(r) || r != src.size();
  }
  EXPECT_EQ(refused, static_cast<int>(block.size()));
  std::mt19937 rng(2);
  for (size_t at = 0; at < block.size(); ++at) {
    Bytes damaged = block;
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    FSE_decompress(out.data(), out.size(), damaged.data(), damaged.size());
  }
}

// Blocks decoded in two lanes give what each gives alone, output and result: blocks of unlike
// and like sizes, room short by one byte, and damaged blocks (cut, a byte changed, a zero last
// byte) among sound ones, in several orders, none and one block. Each lane's source bytes are
// copied into the lane's own space, which the next block of the lane takes over.
TEST(FseBlock, BlocksInTwoLanesDecodeAsEachBlockAlone) {
  struct Case {
    Bytes block;
    size_t capacity;
  };
  std::vector<Case> cases;
  std::mt19937 rng(5);
  for (const size_t n : {3u, 40u, 150u, 700u, 701u, 5000u, 65536u}) {
    const Bytes src = SkewedBytes(n, 0.1 + (rng() % 80) / 100.0, 2 + static_cast<int>(rng() % 60), rng());
    const Bytes block = Compress(src);
    if (block.empty()) continue;
    cases.push_back({block, n});
    cases.push_back({block, n - 1});
    Bytes changed = block;
    changed[rng() % changed.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    cases.push_back({changed, n});
    cases.push_back({Bytes(block.begin(), block.begin() + static_cast<long>(block.size() / 2)), n});
    Bytes zero_end = block;
    zero_end.back() = 0;
    cases.push_back({zero_end, n});
  }
  ASSERT_GE(cases.size(), 25u);
  struct Source : FseBlockSource {
    const std::vector<Case>* cases;
    std::vector<size_t> order;
    size_t next = 0;
    Bytes space[2];
    size_t lane_case[2] = {};
    std::vector<Bytes> out;
    std::vector<size_t> results;
    bool Next(int lane, FseBlockToDecode* block) override {
      if (next == order.size()) return false;
      const size_t k = order[next++];
      const Case& c = (*cases)[k];
      space[lane] = c.block;
      out[k].assign(c.capacity, 0);
      *block = {out[k].data(), c.capacity, space[lane].data(), space[lane].size()};
      lane_case[lane] = k;
      return true;
    }
    void Done(int lane, size_t result) override {
      EXPECT_EQ(results[lane_case[lane]], SIZE_MAX) << "one result per block";
      results[lane_case[lane]] = result;
    }
  };
  std::vector<std::vector<size_t>> orders(4);
  for (size_t k = 0; k < cases.size(); ++k) orders[0].push_back(k);
  orders[1].assign(orders[0].rbegin(), orders[0].rend());
  orders[2] = orders[0];
  std::shuffle(orders[2].begin(), orders[2].end(), rng);
  orders[3] = {7};
  orders.push_back({});
  for (const std::vector<size_t>& order : orders) {
    Source source;
    source.cases = &cases;
    source.order = order;
    source.out.resize(cases.size());
    source.results.assign(cases.size(), SIZE_MAX);
    FSE_decompressBlocks(source);
    for (const size_t k : order) {
      Bytes want(cases[k].capacity, 0);
      ASSERT_EQ(source.results[k],
                FSE_decompress(want.data(), want.size(), cases[k].block.data(), cases[k].block.size()))
          << k;
      ASSERT_EQ(source.out[k], want) << k;
    }
  }
}

}  // namespace
