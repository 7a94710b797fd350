// Every codec round-trips rows of both widths, with and without references, at the row
// counts and values where the formats change shape; damaged streams fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "codec_test_support.h"
#include "codecs/codec_interface.h"

namespace {

constexpr int kCounts[] = {0, 1, 5, 8, 9, 16, 17, 1081, 1326};

template <typename T>
std::vector<T> BoundaryValues() {
  if constexpr (sizeof(T) == 4) {
    return {0,
            1,
            255,
            256,
            1023,
            1024,
            65534,
            65535,
            65536,
            -1,
            -256,
            -65536,
            std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max()};
  } else {
    return {0, 1, 255, 256, 1023, 1024, 32767, 32768, 65534, 65535};
  }
}

// Rows of every count: constant at each boundary value, alternating between boundary values
// (the largest steps), random over the full range and random small steps.
template <typename T>
std::vector<std::vector<T>> RowValues(std::mt19937& rng) {
  const std::vector<T> boundaries = BoundaryValues<T>();
  std::vector<std::vector<T>> rows;
  for (int n : kCounts) {
    for (T value : boundaries) rows.push_back(std::vector<T>(n, value));
    for (size_t a = 0; a < boundaries.size(); a += 3) {
      std::vector<T> row(n);
      for (int i = 0; i < n; ++i) row[i] = boundaries[(a + i * 7) % boundaries.size()];
      rows.push_back(row);
    }
    std::vector<T> wide(n), small(n);
    T level = boundaries[n % boundaries.size()];
    for (int i = 0; i < n; ++i) {
      wide[i] = static_cast<T>(rng());
      level = static_cast<T>(static_cast<uint32_t>(level) + rng() % 7 - 3);
      small[i] = rng() % 4 == 0 ? level : 0;
    }
    rows.push_back(wide);
    rows.push_back(small);
  }
  return rows;
}

// Each row four times: without a reference, against itself, against itself shifted by a
// constant, and against an unrelated row.
template <typename T>
std::vector<CodecRow<T>> RowTable(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<CodecRow<T>> table;
  for (const auto& values : RowValues<T>(rng)) {
    const size_t n = values.size();
    std::vector<T> shifted(n), unrelated(n);
    for (size_t i = 0; i < n; ++i) {
      shifted[i] = static_cast<T>(static_cast<uint32_t>(values[i]) - 977u);
      unrelated[i] = static_cast<T>(rng());
    }
    table.push_back({values, {}});
    table.push_back({values, values});
    table.push_back({values, shifted});
    table.push_back({values, unrelated});
  }
  return table;
}

// Enough bulk to carry every FSE channel past 64 KiB: random rows fill the context channel
// of the escapes and the escape channels, zero rows the presence channel.
template <typename T>
void AddBulkRows(std::vector<CodecRow<T>>* table) {
  std::mt19937 rng(99);
  for (int r = 0; r < 60; ++r) {
    std::vector<T> row(kMaxCodecRow);
    for (T& v : row) v = static_cast<T>(rng());
    table->push_back({row, {}});
  }
  for (int r = 0; r < 420; ++r) table->push_back({std::vector<T>(kMaxCodecRow, 0), {}});
}

template <typename T>
void ExpectRoundTrip(int codec_id, const std::vector<CodecRow<T>>& rows) {
  uint64_t histogram[256];
  for (int i = 0; i < 256; ++i) histogram[i] = static_cast<uint64_t>(1000 / (i + 1));
  CodecStreams streams = EncodeRows(codec_id, rows, histogram);
  EXPECT_EQ(streams.bytes[0].at(0), codec_id);
  const auto decoded = DecodeRows(streams, rows);
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(decoded[r], rows[r].values) << "codec " << codec_id << " row " << r;
  }
  // Every byte written was read back, no more.
  for (int s = 0; s < kCodecStreamCount; ++s) {
    EXPECT_EQ(streams.read_positions[s], streams.bytes[s].size()) << "codec " << codec_id << " stream " << s;
  }
}

class CodecRoundTrip : public testing::TestWithParam<int> {};

TEST_P(CodecRoundTrip, Int32RowsAtEveryBoundary) {
  auto rows = RowTable<int32_t>(7);
  AddBulkRows(&rows);
  ExpectRoundTrip(GetParam(), rows);
}

TEST_P(CodecRoundTrip, Uint16RowsAtEveryBoundary) {
  auto rows = RowTable<uint16_t>(8);
  AddBulkRows(&rows);
  ExpectRoundTrip(GetParam(), rows);
}

TEST_P(CodecRoundTrip, EmptySequenceLeavesOnlyTheIdByte) {
  CodecStreams streams = EncodeRows<int32_t>(GetParam(), {});
  EXPECT_EQ(streams.bytes[0].size(), GetParam() == kRangeCoderCodec ? 1u + 4 + 2048 + 5 : 1u);
  for (int s = 1; s < kCodecStreamCount; ++s) EXPECT_TRUE(streams.bytes[s].empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Codec" + std::to_string(info.param);
                         });

TEST(CodecFactories, UnknownIdsGiveNoCodec) {
  CodecStreams streams;
  EXPECT_EQ(CreateCompressor(3, nullptr, nullptr, &CodecStreams::Write, &streams), nullptr);
  ASSERT_EQ(streams.bytes[0], std::vector<uint8_t>{3});  // the id byte is written all the same
  EXPECT_EQ(CreateDecompressor(&CodecStreams::Read, &streams), nullptr);
  int32_t out[1];
  EXPECT_THROW(DecompressInt32Row(nullptr, out, nullptr, 1), CodecError);
  DeleteCompressor(nullptr);
  DeleteDecompressor(nullptr);
}

TEST(CodecRowFunctions, CountAboveTheLargestRowEndsTheProcess) {
  const std::vector<int32_t> row(kMaxCodecRow + 1, 0);
  const auto encode = [&row](int count) {
    CodecStreams streams;
    CompressorInterface* encoder =
        CreateCompressor(kFseCodec, nullptr, nullptr, &CodecStreams::Write, &streams);
    CompressInt32Row(encoder, row.data(), nullptr, count);
    DeleteCompressor(encoder);
  };
  encode(kMaxCodecRow);
  EXPECT_EXIT(encode(kMaxCodecRow + 1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(encode(-1), testing::ExitedWithCode(1), "");
}

// Program-written data that cannot be decoded ends the process with the codec's line.
TEST(CodecRowFunctions, OwnDataFailureEndsWithTheCodecLine) {
  EXPECT_EXIT(
      {
        try {
          throw CodecError("fse error");
        } catch (const CodecError& error) {
          ExitOnCodecError(error);
        }
      },
      testing::ExitedWithCode(1), "");
}

// A decoder given a stream cut short or damaged anywhere throws, or decodes something, and
// never reads or writes outside its buffers (run under the sanitizers).
template <typename T>
int DecodeOutcome(CodecStreams& streams, const std::vector<CodecRow<T>>& rows) {
  try {
    DecodeRows(streams, rows);
    return 0;
  } catch (const CodecError&) {
    return 1;
  } catch (const StreamExhausted&) {
    return 2;
  }
}

std::vector<CodecRow<int32_t>> SmallMixedRows() {
  std::mt19937 rng(5);
  std::vector<CodecRow<int32_t>> rows;
  for (int n : {1, 9, 17, 40, 200}) {
    std::vector<int32_t> values(n), reference(n);
    for (int i = 0; i < n; ++i) {
      values[i] = rng() % 3 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 40);
      reference[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) + (i % 5 == 0 ? 1u : 0u));
    }
    rows.push_back({values, {}});
    rows.push_back({values, reference});
  }
  // Runs long enough for the block coder to code its channels.
  rows.push_back({std::vector<int32_t>(600, 3), {}});
  std::vector<int32_t> ramp(1000);
  for (int i = 0; i < 1000; ++i) ramp[i] = i * (i % 3);
  rows.push_back({ramp, {}});
  return rows;
}

class CodecDamage : public testing::TestWithParam<int> {};

TEST_P(CodecDamage, EveryTruncationFailsCleanly) {
  const auto rows = SmallMixedRows();
  const CodecStreams original = EncodeRows(GetParam(), rows);
  int failures = 0, cuts = 0;
  for (int s = 0; s < kCodecStreamCount; ++s) {
    const size_t size = original.bytes[s].size();
    // The range coder's head is 2053 fixed bytes; cut it at a few places only.
    const size_t first = GetParam() == kRangeCoderCodec ? 2040 : 0;
    for (size_t length = 0; length < size; ++length) {
      if (length < first && length % 509 != 0) continue;
      CodecStreams cut = original;
      cut.bytes[s].resize(length);
      failures += DecodeOutcome(cut, rows) != 0;
      ++cuts;
    }
  }
  EXPECT_GT(cuts, 0);
  // A cut stream always runs short: the decoders read every byte of a complete one.
  EXPECT_EQ(failures, cuts);
}

TEST_P(CodecDamage, RandomCorruptionNeverOverruns) {
  const auto rows = SmallMixedRows();
  const CodecStreams original = EncodeRows(GetParam(), rows);
  // CODEC_FUZZ_ROUNDS and CODEC_FUZZ_SEED run longer campaigns by hand.
  const char* seed_text = getenv("CODEC_FUZZ_SEED");
  const char* rounds_text = getenv("CODEC_FUZZ_ROUNDS");
  std::mt19937 rng((seed_text != nullptr ? static_cast<uint32_t>(atoi(seed_text)) : 1234u) + GetParam());
  const int rounds =
      rounds_text != nullptr ? atoi(rounds_text) : (GetParam() == kRangeCoderCodec ? 150 : 1500);
  int outcomes[3] = {};
  for (int round = 0; round < rounds; ++round) {
    CodecStreams damaged = original;
    const int flips = 1 + static_cast<int>(rng() % 4);
    std::vector<int> written;
    for (int s = 0; s < kCodecStreamCount; ++s) {
      if (!original.bytes[s].empty()) written.push_back(s);
    }
    for (int f = 0; f < flips; ++f) {
      auto& stream = damaged.bytes[written[rng() % written.size()]];
      const size_t at = rng() % stream.size();
      switch (rng() % 3) {
        case 0:
          stream[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          stream[at] = static_cast<uint8_t>(rng());
          break;
        default:
          stream.insert(stream.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
      }
    }
    ++outcomes[DecodeOutcome(damaged, rows)];
  }
  printf("codec %d: %d decoded, %d refused, %d ran short\n", GetParam(), outcomes[0], outcomes[1],
         outcomes[2]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecDamage, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Codec" + std::to_string(info.param);
                         });

}  // namespace
