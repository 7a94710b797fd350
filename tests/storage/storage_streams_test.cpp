#include "storage/storage_streams.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codecs/codec_interface.h"
#include "storage/block_codes.h"
#include "storage/storage_test_support.h"

namespace {
// Destructors of thread data registered on this thread.
constinit thread_local int tExitRegistrations = 0;
}  // namespace

// The C library's registration of a thread_local's destructor, counted on the way: it
// allocates at a thread's first use of the data, and ends the process when it cannot.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
  ++tExitRegistrations;
  return next(destructor, object, dso);
}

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

// The predictor of a row: the previous row of the same width when it is at least as long.
template <typename T>
const T* PredictorOf(const std::vector<std::vector<T>>& rows, size_t r) {
  return r > 0 && rows[r - 1].size() >= rows[r].size() ? rows[r - 1].data() : nullptr;
}

void WriteRows(StorageStreamInterface& stream, const TestRows& rows) {
  stream.BeginWrite();
  for (size_t r = 0; r < rows.shorts.size(); ++r) {
    stream.WriteShortRow(rows.shorts[r].data(), PredictorOf(rows.shorts, r),
                         static_cast<int32_t>(rows.shorts[r].size()));
    stream.WriteIntRow(rows.ints[r].data(), PredictorOf(rows.ints, r),
                       static_cast<int32_t>(rows.ints[r].size()));
  }
  stream.FinishWrite();
}

// Reads rows of the shapes of `rows` (same counts and predictor rule).
TestRows ReadRows(StorageStreamInterface& stream, const TestRows& rows) {
  TestRows read;
  stream.BeginRead();
  for (size_t r = 0; r < rows.shorts.size(); ++r) {
    read.shorts.emplace_back(rows.shorts[r].size());
    read.ints.emplace_back(rows.ints[r].size());
    stream.ReadShortRow(read.shorts[r].data(), PredictorOf(rows.shorts, r),
                        static_cast<int32_t>(rows.shorts[r].size()));
    stream.ReadIntRow(read.ints[r].data(), PredictorOf(rows.ints, r),
                      static_cast<int32_t>(rows.ints[r].size()));
  }
  stream.EndRead();
  return read;
}

void ExpectRowsReadBack(StorageStreamInterface& stream, const TestRows& rows) {
  const TestRows read = ReadRows(stream, rows);
  EXPECT_EQ(read.shorts, rows.shorts);
  EXPECT_EQ(read.ints, rows.ints);
}

// Random row lengths of one stream (short ones on odd trials) and their sum.
std::vector<int32_t> RandomRowCounts(std::mt19937& rng, int trial, uint64_t& total) {
  std::vector<int32_t> counts;
  total = 0;
  for (int r = 0, rows = 1 + static_cast<int>(rng() % 40); r < rows; ++r) {
    counts.push_back(1 + static_cast<int32_t>(rng() % (trial % 2 ? 8 : 1326)));
    total += counts.back();
  }
  return counts;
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

TEST(FastStorageStreamTest, ARowBeyondTheReserveEndsTheProcessOrThrows) {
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
  // A stream made to throw (the averages of level low) throws instead, its claim unchanged.
  FastStorageStream throwing(16384, /*throwOnFailure=*/true);
  throwing.BeginWrite();
  for (int row = 0; row < 6; ++row) throwing.WriteShortRow(widest.data(), nullptr, 1326);
  const uint64_t claim = throwing.Claim();
  EXPECT_THROW(throwing.WriteShortRow(widest.data(), nullptr, 1326), std::bad_alloc);
  EXPECT_EQ(throwing.Claim(), claim);
}

TEST(FastStorageStreamTest, ReserveFromTheEntryCountTakesTheWidestRows) {
  // However the entries are split into rows, the worst case of every row fits the reserve
  // that their total gives: no valid solve ends in "not enough reserved".
  std::mt19937 rng(5);
  const std::vector<uint16_t> widest(1326, 65535);
  const std::vector<int32_t> widestInt(1326, 0x7FFFFFFF);
  for (int trial = 0; trial < 50; ++trial) {
    uint64_t total = 0;
    const std::vector<int32_t> counts = RandomRowCounts(rng, trial, total);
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
  EXPECT_EQ(StreamReserve(1, true, 5462), 16384u * 2);   // 16386 bytes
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
  // A shorter content reuses the block; the capacity never shrinks, and the old bytes left
  // in the claim are saved as a fresh stream saves them.
  const TestRows shorter = RandomRows(2, 3);
  WriteRows(stream, shorter);
  EXPECT_EQ(stream.Capacity(), capacity);
  FastStorageStream fresh(1 << 24);
  WriteRows(fresh, shorter);
  ASSERT_EQ(stream.Claim(), fresh.Claim());
  EXPECT_EQ(std::vector<uint8_t>(stream.Bytes(), stream.Bytes() + stream.Claim()),
            std::vector<uint8_t>(fresh.Bytes(), fresh.Bytes() + fresh.Claim()));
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
    ExpectLoadRefused(stream, reader, c.what);
  }
  // A huge length within a huge reserve fails as a short read, not an allocation of it all.
  StoredBytes huge;
  huge.Put<uint32_t>(0xFFFFFFFF).Put<uint64_t>(1ull << 40).Put<uint64_t>(0xFFFFFFFF).Put<uint8_t>(0);
  FastStorageStream stream(0);
  BytesReader reader(huge.bytes());
  EXPECT_THROW(stream.Load(reader), std::runtime_error);
}

TEST(FastStorageStreamTest, DamagedRowsThrowWithoutReadingPastTheBlock) {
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
  EXPECT_THROW(stream.ReadShortRow(row.data(), nullptr, 40), CodecError);
  EXPECT_THROW(stream.ReadIntRow(wide.data(), nullptr, 40), CodecError);
}

TEST(CompressedStorageStreamTest, RowsRoundTripThroughTheSubStreams) {
  CompressedStorageStream stream(1 << 24);
  EXPECT_FALSE(stream.HasData());
  stream.BeginWrite();
  EXPECT_TRUE(stream.HasData());  // the codec id byte is in sub-stream 0
  stream.FinishWrite();
  const TestRows rows = RandomRows(60, 21);
  WriteRows(stream, rows);
  uint64_t sum = 0;
  for (int i = 0; i < CompressedStorageStream::kSubStreams; ++i) sum += stream.SubStreamSize(i);
  EXPECT_EQ(sum, stream.Length());
  ExpectRowsReadBack(stream, rows);
  ExpectRowsReadBack(stream, rows);
  // A read that stops early loses nothing: the next read still finds every row.
  stream.BeginRead();
  std::vector<uint16_t> first(rows.shorts[1].size());
  stream.ReadShortRow(first.data(), nullptr, static_cast<int32_t>(first.size()));
  stream.EndRead();
  ExpectRowsReadBack(stream, rows);
  // Two streams written at once on one thread each get a buffer set of their own.
  CompressedStorageStream other(1 << 24);
  const TestRows otherRows = RandomRows(10, 22);
  stream.BeginWrite();
  other.BeginWrite();
  for (size_t r = 0; r < 10; ++r) {
    stream.WriteShortRow(rows.shorts[r].data(), nullptr, static_cast<int32_t>(rows.shorts[r].size()));
    other.WriteShortRow(otherRows.shorts[r].data(), nullptr,
                        static_cast<int32_t>(otherRows.shorts[r].size()));
  }
  other.FinishWrite();
  stream.FinishWrite();
  for (auto [s, source] : {std::pair{&stream, &rows}, std::pair{&other, &otherRows}}) {
    s->BeginRead();
    for (size_t r = 0; r < 10; ++r) {
      std::vector<uint16_t> back(source->shorts[r].size());
      s->ReadShortRow(back.data(), nullptr, static_cast<int32_t>(back.size()));
      ASSERT_EQ(back, source->shorts[r]) << r;
    }
    s->EndRead();
  }
}

// A store that fails part way abandons its write: a compressed stream keeps the content from
// before (bytes and rows), even after the encoder has flushed blocks of the new rows, and its
// buffer set serves the next write; a fast stream, overwritten in place, is left empty.
TEST(StorageStreamTest, AbandonedWriteKeepsTheContentBefore) {
  CompressedStorageStream stream(1 << 24);
  stream.BeginWrite();
  stream.AbandonWrite();
  EXPECT_FALSE(stream.HasData());
  const TestRows before = RandomRows(40, 41);
  WriteRows(stream, before);
  const std::vector<uint8_t> saved = Saved(stream);
  const TestRows after = RandomRows(400, 42);
  stream.BeginWrite();
  for (size_t r = 0; r < after.ints.size(); ++r)
    stream.WriteIntRow(after.ints[r].data(), nullptr, static_cast<int32_t>(after.ints[r].size()));
  stream.AbandonWrite();
  stream.AbandonWrite();  // nothing begun: nothing to drop
  EXPECT_EQ(Saved(stream), saved);
  ExpectRowsReadBack(stream, before);
  WriteRows(stream, after);
  ExpectRowsReadBack(stream, after);

  FastStorageStream fast(1 << 24);
  WriteRows(fast, before);
  fast.BeginWrite();
  fast.WriteIntRow(after.ints[1].data(), nullptr, static_cast<int32_t>(after.ints[1].size()));
  fast.AbandonWrite();
  EXPECT_FALSE(fast.HasData());
  WriteRows(fast, before);
  ExpectRowsReadBack(fast, before);
}

// A thread that writes and reads compressed streams keeps its buffer sets without a destructor
// of thread data, so near the thread limit it cannot end the process at its first write.
TEST(CompressedStorageStreamTest, BufferSetsNeedNoThreadDataDestructor) {
  const TestRows rows = RandomRows(20, 43);
  int registrations = -1;
  std::thread([&] {
    CompressedStorageStream a(1 << 24);
    CompressedStorageStream b(1 << 24);
    for (int round = 0; round < 3; ++round) {
      a.BeginWrite();  // two writes at once, as a walk's two players
      WriteRows(b, rows);
      a.AbandonWrite();
      WriteRows(a, rows);
    }
    ExpectRowsReadBack(a, rows);
    registrations = tExitRegistrations;
  }).join();
  EXPECT_EQ(registrations, 0);
}

// Under DeferredRowReads 16-bit rows wait for ReadDeferredRows (two streams side by side, one
// stream, or one stream named twice); a 32-bit row reads the queued rows first, and EndRead
// drops what is still queued.
TEST(CompressedStorageStreamTest, DeferredRowReadsGiveTheRows) {
  const TestRows rows = RandomRows(60, 31);
  const TestRows otherRows = RandomRows(45, 32);
  CompressedStorageStream a(1 << 24), b(1 << 24), mixed(1 << 24);
  for (auto [s, source] : {std::pair{&a, &rows}, std::pair{&b, &otherRows}}) {
    s->BeginWrite();
    for (size_t r = 0; r < source->shorts.size(); ++r) {
      s->WriteShortRow(source->shorts[r].data(), PredictorOf(source->shorts, r),
                       static_cast<int32_t>(source->shorts[r].size()));
    }
    s->FinishWrite();
  }
  WriteRows(mixed, rows);
  const auto queue = [](CompressedStorageStream& s, const TestRows& source) {
    std::vector<std::vector<uint16_t>> read;
    for (const auto& row : source.shorts) read.emplace_back(row.size(), 0xABCD);
    s.BeginRead();
    for (size_t r = 0; r < source.shorts.size(); ++r) {
      s.ReadShortRow(read[r].data(), PredictorOf(source.shorts, r), static_cast<int32_t>(read[r].size()));
    }
    return read;
  };
  for (int pairing = 0; pairing < 3; ++pairing) {
    DeferredRowReads deferred;
    std::vector<std::vector<uint16_t>> readA = queue(a, rows);
    std::vector<std::vector<uint16_t>> readB = pairing == 0 ? queue(b, otherRows) : readA;
    EXPECT_EQ(readA[1], std::vector<uint16_t>(readA[1].size(), 0xABCD));
    if (pairing == 0) ReadDeferredRows(&a, &b);
    if (pairing == 1) ReadDeferredRows(nullptr, &a);
    if (pairing == 2) ReadDeferredRows(&a, &a);
    EXPECT_EQ(readA, rows.shorts) << pairing;
    a.EndRead();
    if (pairing == 0) {
      EXPECT_EQ(readB, otherRows.shorts);
      b.EndRead();
    }
  }
  {
    DeferredRowReads deferred;
    ExpectRowsReadBack(mixed, rows);
    queue(a, rows);
    a.EndRead();
  }
  ExpectRowsReadBack(mixed, rows);
  EXPECT_EQ(queue(a, rows), rows.shorts);
  a.EndRead();
}

TEST(CompressedStorageStreamTest, ReserveFromTheEntryCountTakesRandomRows) {
  // Random values are the hardest rows for an entropy coder; their stream still fits ten bytes
  // per entry and 4096 more.
  std::mt19937 rng(8);
  for (int trial = 0; trial < 20; ++trial) {
    uint64_t total = 0;
    const std::vector<int32_t> counts = RandomRowCounts(rng, trial, total);
    CompressedStorageStream shorts(StreamReserve(2, /*shortRows=*/true, total));
    CompressedStorageStream ints(StreamReserve(2, /*shortRows=*/false, total));
    shorts.BeginWrite();
    ints.BeginWrite();
    for (int32_t n : counts) {
      std::vector<uint16_t> s(n);
      std::vector<int32_t> i(n);
      for (int32_t h = 0; h < n; ++h) {
        s[h] = static_cast<uint16_t>(rng());
        i[h] = static_cast<int32_t>(rng());
      }
      shorts.WriteShortRow(s.data(), nullptr, n);
      ints.WriteIntRow(i.data(), nullptr, n);
    }
    shorts.FinishWrite();
    ints.FinishWrite();
    ASSERT_LE(shorts.Length(), 10 * total + 4096);
    ASSERT_LE(ints.Length(), 10 * total + 4096);
  }
}

TEST(CompressedStorageStreamTest, SaveAndLoadRoundTripBitForBit) {
  const TestRows rows = RandomRows(30, 31);
  CompressedStorageStream stream(1 << 24);
  WriteRows(stream, rows);
  const std::vector<uint8_t> saved = Saved(stream);
  ASSERT_EQ(saved.size(), 24 * 8 + 8 + 8 + stream.Length());
  CompressedStorageStream loaded(0);
  BytesReader reader(saved);
  loaded.Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_EQ(Saved(loaded), saved);
  ExpectRowsReadBack(loaded, rows);
  EXPECT_EQ(Saved(loaded), saved);  // reading changes nothing that is saved

  CompressedStorageStream empty(0);
  BytesReader emptyReader(Saved(CompressedStorageStream(0)));
  empty.Load(emptyReader);
  EXPECT_FALSE(empty.HasData());

  for (size_t cut = 0; cut < saved.size(); cut += cut < 220 ? 1 : 61) {
    CompressedStorageStream partial(0);
    BytesReader short_(std::vector<uint8_t>(saved.begin(), saved.begin() + cut));
    EXPECT_THROW(partial.Load(short_), std::runtime_error) << cut;
  }

  // Layouts that do not hang together are refused.
  auto refused = [&](std::vector<uint8_t> bytes, const char* what) {
    CompressedStorageStream s(0);
    BytesReader r(bytes);
    ExpectLoadRefused(s, r, what);
  };
  std::vector<uint8_t> pairDiffers = saved;
  pairDiffers[4] ^= 1;  // the second value of sub-stream 0's pair
  refused(pairDiffers, "pair differs");
  std::vector<uint8_t> longer = saved;
  longer[24 * 8 + 8] += 1;  // the length, one more than the sizes' sum
  longer.push_back(0);
  refused(longer, "sum differs");
  std::vector<uint8_t> unknownCodec = saved;
  unknownCodec[24 * 8 + 16] = 3;  // the codec id byte
  refused(unknownCodec, "unknown codec id");
  std::vector<uint8_t> smallReserve = saved;
  const uint64_t reserve = 4096;
  std::memcpy(&smallReserve[24 * 8], &reserve, 8);
  if (stream.Length() > 4096) refused(smallReserve, "beyond the reserve");
}

// Whether the rows could be read back; damaged data may only throw CodecError.
bool LoadAndReadAll(const std::vector<uint8_t>& saved, const TestRows& rows) {
  CompressedStorageStream loaded(0);
  BytesReader reader(saved);
  loaded.Load(reader);
  try {
    ReadRows(loaded, rows);
  } catch (const CodecError&) {
    return false;
  }
  return true;
}

TEST(CompressedStorageStreamTest, DamagedSubStreamsThrow) {
  const TestRows rows = RandomRows(8, 41);
  CompressedStorageStream stream(1 << 24);
  WriteRows(stream, rows);
  std::vector<uint8_t> saved = Saved(stream);
  std::mt19937 rng(2);
  // Flipped bytes anywhere in the coded data: reading back either gives rows or throws, never
  // reads outside the block (AddressSanitizer watches).
  int refused = 0;
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<uint8_t> damaged = saved;
    for (int k = 0; k < 4; ++k)
      damaged[24 * 8 + 17 + rng() % (stream.Length() - 1)] ^= static_cast<uint8_t>(1 + rng() % 255);
    refused += LoadAndReadAll(damaged, rows) ? 0 : 1;
  }
  EXPECT_GT(refused, 0);
  // A byte of sub-stream 1 moved to sub-stream 2 (same sum, so the load takes it): stream 1
  // keeps its bytes but its last, and reading runs it out.
  std::vector<uint8_t> shifted = saved;
  uint32_t size1;
  std::memcpy(&size1, &shifted[8], 4);
  ASSERT_GT(size1, 0u);
  const uint32_t smaller = size1 - 1;
  uint32_t size2;
  std::memcpy(&size2, &shifted[16], 4);
  const uint32_t larger = size2 + 1;
  for (int k : {0, 4}) {
    std::memcpy(&shifted[8 + k], &smaller, 4);
    std::memcpy(&shifted[16 + k], &larger, 4);
  }
  EXPECT_FALSE(LoadAndReadAll(shifted, rows));
}

}  // namespace
