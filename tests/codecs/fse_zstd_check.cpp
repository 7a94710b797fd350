// Cross-check of the FSE block coder against the FSE of the zstd library (test-only target;
// the program never links zstd).
//
// The two share the normalization, the count header, the symbol spread and the decoding
// table, which must agree exactly. They differ in the convention of the states at the ends
// of the bitstream: zstd's encoder starts each state at the last symbol it codes and its
// decoder emits one symbol from each state after the bits run out, while ours starts both
// states at the table's first state (index 0) and ends where both states are back at 0 with
// every bit used. So zstd's decoder reads one of our blocks as our bytes followed by two more
// symbols: the symbol of table position 0, once from each state.
//
// One more difference, outside what FSE_compress reaches: when the second normalization
// gives every count a single slot and slots are left over, zstd hands them out in turn while
// ours returns an error (the channel codec then stores the block raw). That needs a table log
// below the one FSE_optimalTableLog picks, so the blocks here never meet it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/fse_block.h"
#include "zstd_fse_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Blocks of many shapes: sizes from tiny to a full channel, alphabets from 2 to 256 values,
// distributions from flat to one dominant value.
std::vector<Bytes> SampleBlocks() {
  std::vector<Bytes> blocks;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 400; ++i) {
    const size_t n = i < 100 ? 8 + i * 3 : (i < 300 ? 300 + rng() % 20000 : 65536);
    const double skew = 0.01 + u(rng) * 0.97;
    const int alphabet = 2 + static_cast<int>(rng() % 255);
    Bytes block(n);
    for (auto& b : block) {
      int s = 0;
      while (s + 1 < alphabet && u(rng) > skew) ++s;
      b = static_cast<uint8_t>(s);
    }
    blocks.push_back(block);
  }
  return blocks;
}

TEST(FseAgainstZstd, CountsHeadersTablesAndDecodingAgree) {
  int coded = 0;
  for (const Bytes& src : SampleBlocks()) {
    uint32_t counts[256];
    unsigned max_symbol;
    const uint32_t largest = FSE_count(counts, &max_symbol, src.data(), src.size());
    if (largest == src.size() || largest == 1) continue;
    const unsigned log = FSE_optimalTableLog(11, src.size(), max_symbol);

    int16_t ours[256];
    int16_t theirs[256];
    const size_t r1 = FSE_normalizeCount(ours, log, counts, src.size(), max_symbol);
    const size_t r2 = zstd_ref::NormalizeCount(theirs, log, counts, src.size(), max_symbol);
    ASSERT_EQ(FSE_isError(r1), zstd_ref::IsError(r2));
    if (FSE_isError(r1)) continue;
    for (unsigned s = 0; s <= max_symbol; ++s) ASSERT_EQ(ours[s], theirs[s]) << "symbol " << s;

    uint8_t header1[600], header2[600];
    const size_t h1 = FSE_writeNCount(header1, sizeof header1, ours, max_symbol, log);
    const size_t h2 = zstd_ref::WriteNCount(header2, sizeof header2, theirs, max_symbol, log);
    ASSERT_EQ(h1, h2);
    ASSERT_EQ(Bytes(header1, header1 + h1), Bytes(header2, header2 + h2));

    FseDecodeCell table[4096];
    ASSERT_EQ(FSE_buildDTable(table, ours, max_symbol, log), 0u);
    std::vector<uint32_t> dtable(1 + (1u << log));
    ASSERT_FALSE(zstd_ref::IsError(zstd_ref::BuildDTable(dtable.data(), theirs, max_symbol, log)));
    // zstd's table: one header cell, then cells {new state, symbol, bit count} like ours.
    for (uint32_t u = 0; u < (1u << log); ++u) {
      FseDecodeCell cell;
      memcpy(&cell, &dtable[1 + u], sizeof cell);
      ASSERT_EQ(cell.symbol, table[u].symbol) << u;
      ASSERT_EQ(cell.nb_bits, table[u].nb_bits) << u;
      ASSERT_EQ(cell.new_state, table[u].new_state) << u;
    }

    Bytes block(FSE_compressBound(src.size()));
    const size_t c = FSE_compress(block.data(), block.size(), src.data(), src.size());
    ASSERT_FALSE(FSE_isError(c));
    if (c <= 1) continue;
    ++coded;
    ASSERT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(h1)), Bytes(header1, header1 + h1));
    Bytes out(src.size() + 2);
    const size_t d = zstd_ref::Decompress(out.data(), out.size(), block.data(), c);
    ASSERT_FALSE(zstd_ref::IsError(d));
    ASSERT_EQ(d, src.size() + 2);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(src.size())), src);
    EXPECT_EQ(out[src.size()], table[0].symbol);
    EXPECT_EQ(out[src.size() + 1], table[0].symbol);
  }
  EXPECT_GT(coded, 250);
}

}  // namespace
