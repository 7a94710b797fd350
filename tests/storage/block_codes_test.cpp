#include "storage/block_codes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "storage/kernel_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ShortCode(const std::vector<uint16_t>& values) {
  Bytes out(ShortBlocksWorstCase(static_cast<int64_t>(values.size())));
  out.resize(EncodeShortBlocks(out.data(), values.data(), static_cast<int32_t>(values.size())) - out.data());
  return out;
}

Bytes IntCode(const std::vector<int32_t>& values) {
  Bytes out(IntBlocksWorstCase(static_cast<int64_t>(values.size())));
  out.resize(EncodeIntBlocks(out.data(), values.data(), static_cast<int32_t>(values.size())) - out.data());
  return out;
}

Bytes Repeat(size_t n, uint8_t byte) { return Bytes(n, byte); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BlockCodesTest, ShortCodeGoldenBytes) {
  std::vector<uint16_t> peak(32, 0);
  std::fill_n(peak.begin(), 8, 4095);
  struct Case {
    const char* what;
    std::vector<uint16_t> values;
    Bytes code;
  } cases[] = {
      {"32 zeros", std::vector<uint16_t>(32, 0), {0}},
      {"32 ones", std::vector<uint16_t>(32, 1), Join({{0x55}, Repeat(32, 1)})},
      {"eight 4095 then zeros", peak, Join({{0x02}, Repeat(12, 0xFF)})},
      {"a chunk with 300", {1, 2, 3, 300, 5}, {3, 1, 0, 2, 0, 3, 0, 44, 1, 5, 0}},
      {"a chunk of bytes", {1, 2, 3, 4, 5}, {1, 1, 2, 3, 4, 5}},
      {"33 values: a block and a chunk of one", std::vector<uint16_t>(33, 0), {0, 1, 0}},
      {"12-bit fields in order",
       {0x123, 0x456, 0x789, 0xABC, 1, 2, 3, 0xFFF, 0, 0, 0, 0, 0, 0, 0, 0,
        0,     0,     0,     0,     0, 0, 0, 0,     0, 0, 0, 0, 0, 0, 0, 0},
       {0x02, 0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 0x01, 0x20, 0x00, 0x03, 0xF0, 0xFF}},
      {"mixed group codes",
       [] {
         std::vector<uint16_t> v(32, 0);
         v[8] = 255;
         v[16] = 256;
         v[24] = 4096;
         return v;
       }(),
       Join({{0xE4}, {255}, Repeat(7, 0), {0x00, 0x01}, Repeat(10, 0), {0x00, 0x10}, Repeat(14, 0)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortCode(c.values), c.code) << c.what;
    std::vector<uint16_t> back(c.values.size(), 7);
    EXPECT_EQ(DecodeShortBlocks(back.data(), static_cast<int32_t>(back.size()), c.code.data(),
                                c.code.data() + c.code.size()),
              c.code.data() + c.code.size())
        << c.what;
    EXPECT_EQ(back, c.values) << c.what;
  }
  // 1326 zeros: 41 control bytes and two chunks (8 and 6 values) of one byte per value.
  EXPECT_EQ(ShortCode(std::vector<uint16_t>(1326, 0)).size(), 57u);
  // A row of 40 takes one block and a chunk of 8 with one or two bytes per value.
  EXPECT_EQ(ShortCode(std::vector<uint16_t>(40, 200)).size(), 1u + 32u + 1u + 8u);
  EXPECT_EQ(ShortCode(std::vector<uint16_t>(40, 2000)).size(), 1u + 48u + 1u + 16u);
}

TEST(BlockCodesTest, IntCodeGoldenBytes) {
  std::vector<int32_t> group(32, 0);
  group[3] = 65536;
  EXPECT_EQ(IntCode(group).size(), 1u + 32u);
  EXPECT_EQ(IntCode(group)[0], 0x03);
  group[3] = 65535;
  EXPECT_EQ(IntCode(group), Join({{0x02}, Repeat(6, 0), {0xFF, 0xFF}, Repeat(8, 0)}));
  // Chunk flags: the OR over the values of 2 (above 65535) or 1 (above 255).
  EXPECT_EQ(IntCode({5, 300}), (Bytes{1, 5, 0, 44, 1}));
  EXPECT_EQ(IntCode({70000, 300}), (Bytes{3, 0x70, 0x11, 0x01, 0, 44, 1, 0, 0}));
  EXPECT_EQ(IntCode({1, 2}), (Bytes{0, 1, 2}));
  // Negatives are not representable: a group of zeros and negatives is written as zeros.
  std::vector<int32_t> negatives(32, -5);
  EXPECT_EQ(IntCode(negatives), Bytes{0});
  std::vector<int32_t> back(32, 9);
  const Bytes code = IntCode(negatives);
  ASSERT_NE(DecodeIntBlocks(back.data(), 32, code.data(), code.data() + code.size()), nullptr);
  EXPECT_EQ(back, std::vector<int32_t>(32, 0));
}

// The formula of the worst case, written out from the format: 65 bytes per block of 32 and
// one flag byte plus two bytes per value for each chunk of up to 8.
int64_t ShortWorstByFormat(int64_t n) { return 2 * n + n / 32 + (n % 32 + 7) / 8; }

TEST(BlockCodesTest, WorstCasesHoldForEveryRowLength) {
  const std::vector<uint16_t> widest(1326, 65535);
  const std::vector<int32_t> widestInt(1326, 0x7FFFFFFF);
  for (int32_t n = 1; n <= 1326; ++n) {
    // The widest values reach the worst case exactly; the encoders are given exactly that
    // much room at the end of an allocation, where AddressSanitizer sees any write past it.
    std::vector<uint8_t> room(ShortBlocksWorstCase(n));
    const int64_t used = EncodeShortBlocks(room.data(), widest.data(), n) - room.data();
    ASSERT_EQ(used, ShortWorstByFormat(n)) << n;
    ASSERT_EQ(ShortBlocksWorstCase(n), ShortWorstByFormat(n)) << n;
    std::vector<uint8_t> intRoom(5 * n);
    const int64_t intUsed = EncodeIntBlocks(intRoom.data(), widestInt.data(), n) - intRoom.data();
    ASSERT_EQ(intUsed, IntBlocksWorstCase(n)) << n;
    ASSERT_LE(intUsed, 5 * n) << n;
  }
  EXPECT_EQ(ShortBlocksWorstCase(1326), 2695);
  EXPECT_EQ(ShortBlocksWorstCase(1081), 2199);
  EXPECT_EQ(IntBlocksWorstCase(1326), 5347);
  // ceil(n / 32) + 2n falls short wherever the row ends in more than one chunk.
  EXPECT_GT(ShortBlocksWorstCase(1326), (1326 + 31) / 32 + 2 * 1326);
}

// A row whose groups of 8 take every width the codes know, drawn at random.
template <typename T>
std::vector<T> MixedRow(int32_t n, std::mt19937& rng, const std::vector<uint32_t>& tops) {
  std::vector<T> row(n);
  for (int32_t g = 0; g < n; g += 8) {
    const uint32_t top = tops[rng() % tops.size()];
    for (int32_t h = g; h < n && h < g + 8; ++h) row[h] = static_cast<T>(top == 0 ? 0 : rng() % (top + 1));
  }
  return row;
}

TEST(BlockCodesTest, EveryRowLengthRoundTrips) {
  std::mt19937 rng(19);
  for (int32_t n = 0; n <= 1326; ++n) {
    const auto row = MixedRow<uint16_t>(n, rng, {0, 255, 4095, 65535});
    const Bytes code = ShortCode(row);
    ASSERT_LE(static_cast<int64_t>(code.size()), ShortBlocksWorstCase(n)) << n;
    std::vector<uint16_t> back(n);
    std::vector<int32_t> widened(n);
    const uint8_t* end = code.data() + code.size();
    ASSERT_EQ(DecodeShortBlocks(back.data(), n, code.data(), end), end) << n;
    ASSERT_EQ(DecodeShortBlocksToInt(widened.data(), n, code.data(), end), end) << n;
    ASSERT_EQ(back, row) << n;
    ASSERT_EQ(widened, std::vector<int32_t>(row.begin(), row.end())) << n;

    const auto intRow = MixedRow<int32_t>(n, rng, {0, 255, 65535, 0x7FFFFFFF});
    const Bytes intCode = IntCode(intRow);
    std::vector<int32_t> intBack(n);
    ASSERT_EQ(DecodeIntBlocks(intBack.data(), n, intCode.data(), intCode.data() + intCode.size()),
              intCode.data() + intCode.size())
        << n;
    ASSERT_EQ(intBack, intRow) << n;
  }
}

// Rows for the vector bodies: random widths per group, every value a threshold of a group
// code or one past it (the codes follow the largest value), the widest row, and groups with a
// single value set at either end.
std::vector<std::vector<uint16_t>> VectorTestRows(int32_t n, std::mt19937& rng) {
  std::vector<std::vector<uint16_t>> rows;
  rows.push_back(MixedRow<uint16_t>(n, rng, {0, 255, 4095, 65535}));
  std::vector<uint16_t> edges(n), widest(n, 65535), lone(n, 0);
  const uint16_t kEdges[] = {0, 1, 255, 256, 4095, 4096, 65535};
  for (uint16_t& v : edges) v = kEdges[rng() % 7];
  for (int32_t i = 0; i < n; ++i) {
    if (i % 8 == 0 || i % 8 == 7) lone[i] = kEdges[(i / 8) % 7];
  }
  rows.push_back(edges);
  rows.push_back(widest);
  rows.push_back(lone);
  return rows;
}

TEST(BlockCodesTest, Avx2EncoderMatchesTheScalarReference) {
  if (!CpuSupportsIsa(KernelIsa::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(29);
  for (int32_t n : KernelTestLengths()) {
    for (int round = 0; round < 4; ++round) {
      for (const auto& row : VectorTestRows(n, rng)) {
        // Room of the worst case and a guard after it; the vector encoder leaves only zeros
        // past its end, as the fast stream's claimed room needs.
        const size_t room = static_cast<size_t>(ShortBlocksWorstCase(n));
        Bytes wide(room + 16, 0), scalar(room + 16, 0);
        const size_t a = EncodeShortBlocksAvx2(wide.data(), row.data(), n) - wide.data();
        const size_t b = EncodeShortBlocksScalar(scalar.data(), row.data(), n) - scalar.data();
        ASSERT_EQ(a, b) << n;
        ASSERT_EQ(wide, scalar) << n;
      }
    }
  }
}

TEST(BlockCodesTest, Avx2DecoderMatchesTheScalarReference) {
  if (!CpuSupportsIsa(KernelIsa::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(23);
  for (int32_t n : KernelTestLengths()) {
    const auto firsts = VectorTestRows(n, rng), seconds = VectorTestRows(n, rng);
    for (size_t shape = 0; shape < firsts.size(); ++shape) {
      // Two rows back to back and junk after them: the vector loads stop 65 bytes (blocks) and
      // 17 bytes (chunks) before the end, and a cut anywhere near it fails as the reference does.
      Bytes code = ShortCode(firsts[shape]);
      const Bytes tail = ShortCode(seconds[shape]);
      code.insert(code.end(), tail.begin(), tail.end());
      for (int i = 0; i < 20; ++i) code.push_back(static_cast<uint8_t>(rng()));
      for (size_t cut : {code.size(), code.size() - 3, code.size() - 20, code.size() - 21}) {
        const uint8_t* end = code.data() + cut;
        std::vector<uint16_t> wide(2 * n + 1, 7), scalar(2 * n + 1, 7);
        const uint8_t* a = DecodeShortBlocksAvx2(wide.data(), n, code.data(), end);
        const uint8_t* b = DecodeShortBlocksScalar(scalar.data(), n, code.data(), end);
        ASSERT_EQ(a, b) << n << " " << cut;
        if (a != nullptr) {
          ASSERT_EQ(DecodeShortBlocksAvx2(wide.data() + n, n, a, end),
                    DecodeShortBlocksScalar(scalar.data() + n, n, b, end));
        }
        ASSERT_EQ(wide, scalar) << n << " " << cut;
      }
    }
  }
}

TEST(BlockCodesTest, TruncatedCodesFailWithoutReadingPastTheirEnd) {
  std::mt19937 rng(7);
  for (int32_t n : {1, 8, 9, 31, 32, 33, 40, 64, 77, 1081}) {
    const auto row = MixedRow<uint16_t>(n, rng, {0, 255, 4095, 65535});
    const auto intRow = MixedRow<int32_t>(n, rng, {0, 255, 65535, 0x7FFFFFFF});
    const Bytes code = ShortCode(row), intCode = IntCode(intRow);
    std::vector<uint16_t> back(n);
    std::vector<int32_t> wide(n);
    for (size_t cut = 0; cut < code.size(); ++cut) {
      // Each prefix lives in an allocation of its own size.
      const Bytes prefix(code.begin(), code.begin() + cut);
      ASSERT_EQ(DecodeShortBlocks(back.data(), n, prefix.data(), prefix.data() + cut), nullptr)
          << n << " " << cut;
      ASSERT_EQ(DecodeShortBlocksToInt(wide.data(), n, prefix.data(), prefix.data() + cut), nullptr) << n;
    }
    for (size_t cut = 0; cut < intCode.size(); ++cut) {
      const Bytes prefix(intCode.begin(), intCode.begin() + cut);
      ASSERT_EQ(DecodeIntBlocks(wide.data(), n, prefix.data(), prefix.data() + cut), nullptr)
          << n << " " << cut;
    }
  }
}

TEST(BlockCodesTest, DamagedCodesNeverReadPastTheirEnd) {
  // Random bytes decode to something or fail; either way no read passes the end.
  std::mt19937 rng(23);
  std::vector<uint16_t> out(1326);
  std::vector<int32_t> wide(1326);
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes junk(rng() % 300);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
    const int32_t n = static_cast<int32_t>(rng() % 200);
    const uint8_t* end = junk.data() + junk.size();
    const uint8_t* a = DecodeShortBlocks(out.data(), n, junk.data(), end);
    const uint8_t* b = DecodeIntBlocks(wide.data(), n, junk.data(), end);
    ASSERT_TRUE(a == nullptr || (a >= junk.data() && a <= end));
    ASSERT_TRUE(b == nullptr || (b >= junk.data() && b <= end));
  }
}

}  // namespace
