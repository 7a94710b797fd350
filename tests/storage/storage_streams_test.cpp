#include "storage/storage_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "storage/block_codes.h"
#include "storage/storage_test_support.h"

namespace {

// Rows of one stream: a count and the values, 16-bit rows when `wide` is false.
struct TestRows {
  std::vector<std::vector<uint16_t>> shorts;
  std::vector<std::vector<int32_t>> ints;
};

// Random rows of random widths and counts (0 included), values of every group code.
TestRows RandomRows(int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  TestRows out;
  const uint32_t tops[] = {0, 255, 4095, 65535};
  for (int r = 0; r < rows; ++r) {
    const int32_t n = r % 7 == 0 ? 0 : static_cast<int32_t>(rng() % 1327);
    std::vector<uint16_t> s(n);
    std::vector<int32_t> i(n);
    for (int32_t h = 0; h < n; ++h) {
      s[h] = static_cast<uint16_t>(rng() % (tops[(h / 8 + r) % 4] + 1));
      i[h] = h % 3 == 0 ? static_cast<int32_t>(rng() >> 1) : static_cast<int32_t>(rng() % 300);
    }
    out.shorts.push_back(s);
    out.ints.push_back(i);
  }
  return out;
}

void WriteRows(StorageStreamInterface& stream, const TestRows& rows) {
  stream.BeginWrite();
  for (size_t r = 0; r < rows.shorts.size(); ++r) {
    stream.WriteShortRow(rows.shorts[r].data(), nullptr, static_cast<int32_t>(rows.shorts[r].size()));
    stream.WriteIntRow(rows.ints[r].data(), nullptr, static_cast<int32_t>(rows.ints[r].size()));
  }
  stream.FinishWrite();
}

void ExpectRowsReadBack(StorageStreamInterface& stream, const TestRows& rows) {
  stream.BeginRead();
  for (size_t r = 0; r < rows.shorts.size(); ++r) {
    std::vector<uint16_t> s(rows.shorts[r].size());
    std::vector<int32_t> i(rows.ints[r].size());
    stream.ReadShortRow(s.data(), nullptr, static_cast<int32_t>(s.size()));
    stream.ReadIntRow(i.data(), nullptr, static_cast<int32_t>(i.size()));
    ASSERT_EQ(s, rows.shorts[r]) << "row " << r;
    ASSERT_EQ(i, rows.ints[r]) << "row " << r;
  }
  stream.EndRead();
}

std::vector<uint8_t> Saved(const StorageStreamInterface& stream) {
  CollectedBytes out;
  stream.Save(out);
  return out.bytes;
}

TEST(FastStorageStreamTest, HasDataOnceARowIsWritten) {
  FastStorageStream stream(1 << 20);
  EXPECT_FALSE(stream.HasData());
  stream.BeginWrite();
  EXPECT_FALSE(stream.HasData());
  const uint16_t row[3] = {1, 2, 3};
  stream.WriteShortRow(row, nullptr, 3);
  EXPECT_TRUE(stream.HasData());
}

TEST(FastStorageStreamTest, EachRowClaimsItsTrueWorstCase) {
  // Rows of 1326 zeros take 57 bytes and claim 2695: the claim is 2695 after the first row,
  // 5390 after the second, and grows again (to 8085) only at the 49th row, when the position
  // (48 x 57 = 2736) plus 2695 exceeds it.
  FastStorageStream stream(1 << 20);
  const std::vector<uint16_t> zeros(1326, 0);
  stream.BeginWrite();
  for (int row = 1; row <= 49; ++row) {
    stream.WriteShortRow(zeros.data(), nullptr, 1326);
    const uint64_t claim = row == 1 ? 2695 : row < 49 ? 5390 : 8085;
    ASSERT_EQ(stream.Claim(), claim) << row;
    ASSERT_EQ(stream.Position(), 57u * row) << row;
  }
  // A 32-bit row claims 5 bytes per value.
  FastStorageStream ints(1 << 20);
  const std::vector<int32_t> values(1326, 70000);
  ints.BeginWrite();
  ints.WriteIntRow(values.data(), nullptr, 1326);
  EXPECT_EQ(ints.Claim(), 6630u);
  EXPECT_EQ(ints.Position(), IntBlocksWorstCase(1326));
}

TEST(FastStorageStreamTest, ARowBeyondTheReserveEndsTheProcess) {
  // Rows that fill their whole worst case: six fit 16384 bytes (16170), the seventh needs
  // 18865, rounded to 32768.
  const std::vector<uint16_t> widest(1326, 65535);
  EXPECT_EXIT(
      {
        FastStorageStream stream(16384);
        stream.BeginWrite();
        for (int row = 0; row < 6; ++row) stream.WriteShortRow(widest.data(), nullptr, 1326);
        fprintf(stderr, "six rows fit\n");
        stream.WriteShortRow(widest.data(), nullptr, 1326);
        fprintf(stderr, "the seventh fit too\n");
      },
      testing::ExitedWithCode(1), "six rows fit\n$");
}

TEST(FastStorageStreamTest, ReserveFromTheEntryCountTakesTheWidestRows) {
  // However the entries are split into rows, the worst case of every row fits the reserve
  // that their total gives: no valid solve ends in "not enough reserved".
  std::mt19937 rng(5);
  const std::vector<uint16_t> widest(1326, 65535);
  const std::vector<int32_t> widestInt(1326, 0x7FFFFFFF);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<int32_t> counts;
    uint64_t total = 0;
    for (int r = 0, rows = 1 + static_cast<int>(rng() % 40); r < rows; ++r) {
      counts.push_back(1 + static_cast<int32_t>(rng() % (trial % 2 ? 8 : 1326)));
      total += counts.back();
    }
    FastStorageStream shorts(StreamReserve(1, /*shortRows=*/true, total));
    FastStorageStream ints(StreamReserve(1, /*shortRows=*/false, total));
    shorts.BeginWrite();
    ints.BeginWrite();
    for (int32_t n : counts) {
      shorts.WriteShortRow(widest.data(), nullptr, n);
      ints.WriteIntRow(widestInt.data(), nullptr, n);
    }
    ASSERT_LE(shorts.Capacity(), shorts.Reserve());
    ASSERT_LE(ints.Capacity(), ints.Reserve());
  }
  EXPECT_EQ(StreamReserve(1, true, 1), 16384u);
  EXPECT_EQ(StreamReserve(1, true, 5462), 16384u * 2);  // 16386 bytes
  EXPECT_EQ(StreamReserve(1, false, 3277), 16384u * 2);  // 16385 bytes
  EXPECT_EQ(StreamReserve(2, true, 0), 4096u);
  EXPECT_EQ(StreamReserve(2, true, 1), 8192u);
  // 64-bit arithmetic: a hint of 2^32 - 1 entries does not wrap.
  EXPECT_EQ(StreamReserve(1, false, 0xFFFFFFFFu), (5 * 0xFFFFFFFFull + 16383) & ~16383ull);
}

TEST(FastStorageStreamTest, RowsReadBackAndRewritesRepeatTheBytes) {
  const TestRows rows = RandomRows(60, 11);
  FastStorageStream stream(1 << 24);
  WriteRows(stream, rows);
  ExpectRowsReadBack(stream, rows);
  ExpectRowsReadBack(stream, rows);  // content survives any number of reads
  const std::vector<uint8_t> first(stream.Bytes(), stream.Bytes() + stream.Claim());
  const uint64_t capacity = stream.Capacity();
  WriteRows(stream, rows);
  EXPECT_EQ(std::vector<uint8_t>(stream.Bytes(), stream.Bytes() + stream.Claim()), first);
  EXPECT_EQ(stream.Capacity(), capacity);
  // A shorter content reuses the block; the capacity never shrinks.
  WriteRows(stream, RandomRows(2, 3));
  EXPECT_EQ(stream.Capacity(), capacity);
}

TEST(FastStorageStreamTest, SaveAndLoadRoundTripBitForBit) {
  const TestRows rows = RandomRows(40, 12);
  FastStorageStream stream(1 << 24);
  WriteRows(stream, rows);
  const std::vector<uint8_t> saved = Saved(stream);
  ASSERT_EQ(saved.size(), 4 + 8 + 8 + stream.Claim());
  FastStorageStream loaded(0);
  BytesReader reader(saved);
  loaded.Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_EQ(loaded.Reserve(), 1u << 24);
  EXPECT_EQ(Saved(loaded), saved);
  ExpectRowsReadBack(loaded, rows);

  // An empty stream round-trips as one too.
  FastStorageStream empty(0);
  BytesReader emptyReader(Saved(FastStorageStream(0)));
  empty.Load(emptyReader);
  EXPECT_FALSE(empty.HasData());

  // Every truncation fails as a short read.
  for (size_t cut = 0; cut < saved.size(); cut += cut < 64 ? 1 : 97) {
    FastStorageStream partial(0);
    BytesReader short_(std::vector<uint8_t>(saved.begin(), saved.begin() + cut));
    EXPECT_THROW(partial.Load(short_), std::runtime_error) << cut;
  }
}

// Stored layouts that do not hang together are refused before a block is taken.
TEST(FastStorageStreamTest, LoadRefusesInconsistentLayouts) {
  struct Case {
    const char* what;
    uint32_t claim;
    uint64_t reserve;
    uint64_t length;
  } cases[] = {
      {"length other than the claim", 10, 16384, 11},
      {"length beyond the reserve", 20000, 16384, 20000},
      {"reserve not a whole granule for the length", 100, 1000, 100},
      {"a length near 2^64", 0xFFFFFFFF, ~0ull, ~0ull},
  };
  for (const Case& c : cases) {
    StoredBytes stored;
    stored.Put(c.claim).Put(c.reserve).Put(c.length).PutAll<uint8_t>(std::vector<uint8_t>(64, 0));
    FastStorageStream stream(0);
    BytesReader reader(stored.bytes());
    try {
      stream.Load(reader);
      ADD_FAILURE() << c.what << " loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "ERROR: incompatible data") << c.what;
    }
  }
  // A huge length within a huge reserve fails as a short read, not an allocation of it all.
  StoredBytes huge;
  huge.Put<uint32_t>(0xFFFFFFFF).Put<uint64_t>(1ull << 40).Put<uint64_t>(0xFFFFFFFF).Put<uint8_t>(0);
  FastStorageStream stream(0);
  BytesReader reader(huge.bytes());
  EXPECT_THROW(stream.Load(reader), std::runtime_error);
}

TEST(FastStorageStreamTest, DamagedRowsEndTheProcessWithoutReadingPastTheBlock) {
  // A claim of 3 bytes cannot hold a row of 40 values coded in 16 bits.
  StoredBytes stored;
  stored.Put<uint32_t>(3).Put<uint64_t>(16384).Put<uint64_t>(3).PutAll<uint8_t>({0x55, 1, 1});
  FastStorageStream stream(0);
  BytesReader reader(stored.bytes());
  stream.Load(reader);
  ASSERT_TRUE(stream.HasData());
  std::vector<uint16_t> row(40);
  std::vector<int32_t> wide(40);
  stream.BeginRead();
  EXPECT_EXIT(stream.ReadShortRow(row.data(), nullptr, 40), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(stream.ReadIntRow(wide.data(), nullptr, 40), testing::ExitedWithCode(1), "");
}

}  // namespace
