// The FSE channel codec's stream format: which bytes land on which channel, the block
// headers, and the checks the decoder makes before it trusts a block.
#include "codecs/fse_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "codec_test_support.h"
#include "codecs/fse_block.h"
#include "codecs/row_transform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A channel block stored raw: n, c = 0, then the n bytes.
Bytes RawBlock(const Bytes& payload) {
  Bytes out(8 + payload.size(), 0);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(payload.size() >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

// The bytes of one channel's stream, its blocks unpacked from `at` on.
Bytes UnpackStream(const Bytes& s, size_t at) {
  Bytes channel;
  while (at < s.size()) {
    const uint32_t n = s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
    const int32_t c = static_cast<int32_t>(s[at + 4] | s[at + 5] << 8 | s[at + 6] << 16 |
                                           static_cast<uint32_t>(s[at + 7]) << 24);
    at += 8;
    Bytes block(n);
    if (c > 1) {
      EXPECT_EQ(FSE_decompress(block.data(), n, s.data() + at, static_cast<size_t>(c)), n);
      at += static_cast<size_t>(c);
    } else if (c == 1) {
      block.assign(n, s[at++]);
    } else {
      block.assign(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
      at += n;
    }
    channel.insert(channel.end(), block.begin(), block.end());
  }
  return channel;
}

// Channel contents of residual rows: encoder output with every block stored raw or as one
// repeated byte, unpacked again.
std::vector<Bytes> ChannelBytes(const std::vector<std::vector<uint32_t>>& rows) {
  CodecStreams streams;
  CompressorInterface* encoder =
      CreateCompressor(kFseCodec, nullptr, nullptr, &CodecStreams::Write, &streams);
  for (const auto& row : rows) encoder->Compress(row.data(), static_cast<int>(row.size()), false);
  DeleteCompressor(encoder);
  std::vector<Bytes> channels(kFseChannelCount);
  for (int k = 0; k < kFseChannelCount; ++k) channels[k] = UnpackStream(streams.bytes[k], k == 0 ? 1 : 0);
  return channels;
}

TEST(FseCodec, GoldenBytesOfAShortRow) {
  // {5, 5, 7} without a reference: residuals zz(5) = 10, zz(0) = 0, zz(2) = 4; presence
  // 0b101; 10 is stored as 9 on channel 2 (context 0), which sets the context to 9; 4 is
  // stored as 3 on channel 2 + 9. One-byte channels are stored raw.
  CodecStreams streams;
  CompressorInterface* encoder =
      CreateCompressor(kFseCodec, nullptr, nullptr, &CodecStreams::Write, &streams);
  const int32_t row[3] = {5, 5, 7};
  CompressInt32Row(encoder, row, nullptr, 3);
  DeleteCompressor(encoder);
  Bytes stream0 = {2};
  const Bytes flag = RawBlock({0});
  stream0.insert(stream0.end(), flag.begin(), flag.end());
  EXPECT_EQ(streams.bytes[0], stream0);
  EXPECT_EQ(streams.bytes[1], RawBlock({5}));
  EXPECT_EQ(streams.bytes[2], RawBlock({9}));
  EXPECT_EQ(streams.bytes[11], RawBlock({3}));
  EXPECT_EQ(streams.TotalBytes(), 1u + 4 * 9);
}

TEST(FseCodec, AFullChannelOfOneByteIsFlushedAtOnceAsOneRepeatedByte) {
  // 65,536 one-value zero rows fill channels 0 and 1 exactly; nothing is left to flush later.
  CodecStreams streams;
  CompressorInterface* encoder =
      CreateCompressor(kFseCodec, nullptr, nullptr, &CodecStreams::Write, &streams);
  const uint32_t zero = 0;
  for (int r = 0; r < 65536; ++r) encoder->Compress(&zero, 1, false);
  const Bytes block = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(streams.bytes[1], block);  // written before the encoder is deleted
  DeleteCompressor(encoder);
  EXPECT_EQ(streams.bytes[1], block);
  Bytes stream0 = {2};
  stream0.insert(stream0.end(), block.begin(), block.end());
  EXPECT_EQ(streams.bytes[0], stream0);
  // The decoder reads the next block only for a 65,537th byte.
  std::vector<CodecRow<int32_t>> rows(65536, CodecRow<int32_t>{{0}, {}});
  for (const auto& row : DecodeRows(streams, rows)) ASSERT_EQ(row, std::vector<int32_t>{0});
  rows.push_back({{0}, {}});
  EXPECT_THROW(DecodeRows(streams, rows), StreamExhausted);
}

TEST(FseCodec, ValuesEscapesAndContextsLandOnTheirChannels) {
  // Stored bytes h = v - 1. Context 0: 1 -> 0 (context 0), 255 -> 254 (context 15); then on
  // channel 17: 256 -> escape 255, 0; 65535 -> escape 254, 255; 65536 -> the long escape
  // 255 255 and 255 255 0 0; 4 -> 3 (context 3); a zero; 201 -> 200 on channel 5 (context 15);
  // next group: 9 -> 8 on channel 17.
  const auto channels = ChannelBytes({{1, 255, 256, 65535, 65536, 4, 0, 201, 9}});
  std::vector<Bytes> expected(kFseChannelCount);
  expected[0] = {0};
  expected[1] = {0xBF, 0x01};
  expected[2] = {0, 254};
  expected[5] = {200};
  expected[17] = {255, 255, 255, 3, 8};
  expected[18] = {255, 254, 255};
  expected[19] = {0, 255, 255};
  expected[20] = {255};
  expected[21] = {255};
  expected[22] = {0};
  expected[23] = {0};
  EXPECT_EQ(channels, expected);
}

TEST(FseCodec, PresenceBytesPerGroupOfEight) {
  for (const auto& [n, presence] :
       std::vector<std::pair<int, size_t>>{{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {17, 3}}) {
    const auto channels = ChannelBytes({std::vector<uint32_t>(static_cast<size_t>(n), 0)});
    EXPECT_EQ(channels[0], Bytes{0}) << n;
    EXPECT_EQ(channels[1], Bytes(presence, 0)) << n;
    for (int k = 2; k < kFseChannelCount; ++k) EXPECT_TRUE(channels[k].empty()) << n;
  }
  // The largest residual is the long escape of 2^32 - 2, announced on channel 2 (context 0).
  const auto channels = ChannelBytes({{0xFFFFFFFFu}});
  EXPECT_EQ(channels[2], Bytes{255});
  EXPECT_EQ((Bytes{channels[20][0], channels[21][0], channels[22][0], channels[23][0]}),
            (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(FseCodec, VectorPresenceBytesMatchTheScalarReference) {
  std::mt19937 rng(11);
  std::vector<int> lengths(41);
  for (int n = 0; n <= 40; ++n) lengths[static_cast<size_t>(n)] = n;
  lengths.insert(lengths.end(), {1081, 1326});
  const uint32_t extremes[] = {1, 0x80000000u, 0xFFFFFFFFu, 0x100u};
  for (int n : lengths) {
    // Sparse, dense and extreme rows; the byte after the row must stay untouched.
    for (int density : {0, 5, 50, 100}) {
      std::vector<uint32_t> row(static_cast<size_t>(n));
      for (uint32_t& v : row) v = static_cast<int>(rng() % 100) < density ? extremes[rng() % 4] : 0;
      Bytes vector_bytes((n + 7) / 8 + 1, 0xA5), sse2_bytes(vector_bytes), scalar_bytes(vector_bytes);
      FsePresenceBytes(vector_bytes.data(), row.data(), n);
      FsePresenceBytesSse2(sse2_bytes.data(), row.data(), n);
      FsePresenceBytesScalar(scalar_bytes.data(), row.data(), n);
      EXPECT_EQ(vector_bytes, scalar_bytes) << n << " " << density;
      EXPECT_EQ(sse2_bytes, scalar_bytes) << n << " " << density;
      EXPECT_EQ(scalar_bytes.back(), 0xA5) << n;
    }
  }
}

// Rows of every shape: sparse small steps, steps only in every other stretch of 64, steps that
// need escapes and long escapes, dense random values; counts at the edges of groups of 8 and
// of 64. Each without a reference, against itself (no values at all), against a row close to
// it and against an unrelated one.
template <typename T>
std::vector<CodecRow<T>> DecoderPathRows() {
  std::mt19937 engine(11);
  const auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  std::vector<CodecRow<T>> rows;
  for (int n : {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 1081, 1279, 1280, 1281, 1326}) {
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<T> values(n), near(n), unrelated(n);
      uint32_t level = rng();
      for (int i = 0; i < n; ++i) {
        const uint32_t steps[] = {rng() % 9, i / 64 % 2 == 0 ? rng() % 40 : 0, rng() % 400, rng(), 0};
        if (kind == 4 || rng() % 5 == 0) level += kind == 4 ? rng() : steps[kind];
        values[i] = static_cast<T>(level);
        near[i] = static_cast<T>(level + (rng() % 7 == 0 ? rng() % 3 : 0));
        unrelated[i] = static_cast<T>(rng());
      }
      rows.push_back({values, {}});
      rows.push_back({values, values});
      rows.push_back({values, near});
      rows.push_back({values, unrelated});
    }
  }
  return rows;
}

// Stores the presence channel again as raw blocks of `size` bytes.
void CutPresenceChannel(CodecStreams* streams, size_t size) {
  const Bytes presence = UnpackStream(streams->bytes[1], 0);
  streams->bytes[1].clear();
  for (size_t i = 0; i < presence.size(); i += size) {
    const auto end = presence.begin() + static_cast<long>(std::min(presence.size(), i + size));
    const Bytes block = RawBlock(Bytes(presence.begin() + static_cast<long>(i), end));
    streams->bytes[1].insert(streams->bytes[1].end(), block.begin(), block.end());
  }
}

// A row whose presence bytes are all in the block at hand has its values read in one loop over
// 64 presence bits at a time; one whose bytes run over a block is read group by group. The same
// rows with the presence channel cut into one-byte blocks take the second path: both give the
// rows.
template <typename T>
void ExpectBothDecoderPathsGiveTheRows() {
  const std::vector<CodecRow<T>> rows = DecoderPathRows<T>();
  CodecStreams whole = EncodeRows(kFseCodec, rows);
  CodecStreams cut = whole;
  CutPresenceChannel(&cut, 1);
  for (const bool read_ahead : {false, true}) {
    const auto from_whole = DecodeRows(whole, rows, read_ahead);
    const auto from_cut = DecodeRows(cut, rows, read_ahead);
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(from_whole[r], rows[r].values) << read_ahead << " " << r;
      ASSERT_EQ(from_cut[r], rows[r].values) << read_ahead << " " << r;
    }
  }
}

TEST(FseCodec, RowsReadInOneGoOrGroupByGroupAreTheSame) {
  ExpectBothDecoderPathsGiveTheRows<int32_t>();
  ExpectBothDecoderPathsGiveTheRows<uint16_t>();
}

// The channel bytes of residual rows split one value at a time, as the format lays them out.
std::vector<Bytes> PlainSplit(const std::vector<std::vector<uint32_t>>& rows) {
  std::vector<Bytes> channels(kFseChannelCount);
  for (const auto& row : rows) {
    channels[0].push_back(0);
    for (size_t start = 0; start < row.size(); start += 8) {
      uint8_t mask = 0;
      for (size_t j = start; j < std::min(row.size(), start + 8); ++j)
        mask |= (row[j] != 0 ? 1 : 0) << (j - start);
      channels[1].push_back(mask);
    }
    uint32_t context = 0;
    for (uint32_t residual : row) {
      if (residual == 0) continue;
      const uint32_t h = residual - 1;
      const uint32_t b = std::min(h, 255u);
      channels[2 + context].push_back(static_cast<uint8_t>(b));
      context = std::min(b, 15u);
      if (h < 255) continue;
      const uint32_t escaped = std::min(h, 65535u);
      channels[18].push_back(static_cast<uint8_t>(escaped));
      channels[19].push_back(static_cast<uint8_t>(escaped >> 8));
      if (h < 65535) continue;
      for (int k = 0; k < 4; ++k) channels[20 + k].push_back(static_cast<uint8_t>(h >> (8 * k)));
    }
  }
  return channels;
}

// The n of every block on a channel's stream.
std::vector<uint32_t> BlockSizes(const Bytes& s) {
  std::vector<uint32_t> sizes;
  for (size_t at = 0; at < s.size();) {
    const uint32_t n = s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
    const int32_t c = static_cast<int32_t>(s[at + 4] | s[at + 5] << 8 | s[at + 6] << 16 |
                                           static_cast<uint32_t>(s[at + 7]) << 24);
    sizes.push_back(n);
    at += 8 + (c > 1 ? static_cast<size_t>(c) : c == 1 ? 1 : n);
  }
  return sizes;
}

// Rows without a reference whose residuals are these.
std::vector<CodecRow<int32_t>> RowsOfResiduals(const std::vector<std::vector<uint32_t>>& residuals) {
  std::vector<CodecRow<int32_t>> rows;
  for (const auto& r : residuals) {
    std::vector<int32_t> values(r.size());
    RebuildInt32RowScalar(values.data(), r.data(), nullptr, static_cast<int>(r.size()), false);
    rows.push_back({values, {}});
  }
  return rows;
}

// The share of escaped values swings from row to row between none, a tenth, a third and all,
// with long escapes among them, over more than 64 KiB of escape bytes: the escape channels fill
// up within rows, whose escapes then go one by one instead of in one run.
TEST(FseCodec, RowsWithFewOrManyEscapesKeepThePlainChannelBytes) {
  std::mt19937 engine(23);
  const auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  std::vector<std::vector<uint32_t>> residuals;
  for (int r = 0; r < 240; ++r) {
    const uint32_t share = std::vector<uint32_t>{0, 33, 100, 10}[r % 4];
    std::vector<uint32_t> row(static_cast<size_t>(kMaxCodecRow - r % 7));
    for (uint32_t& v : row) {
      if (rng() % 3 == 0) continue;
      if (rng() % 100 >= share) {
        v = 1 + rng() % 200;
      } else {
        v = rng() % 50 == 0 ? 65536 + rng() % 200000 : 256 + rng() % 10000;
      }
    }
    residuals.push_back(row);
  }
  const std::vector<Bytes> expected = PlainSplit(residuals);
  ASSERT_GT(expected[18].size(), 65536u);
  EXPECT_EQ(ChannelBytes(residuals), expected);

  const std::vector<CodecRow<int32_t>> rows = RowsOfResiduals(residuals);
  CodecStreams streams = EncodeRows(kFseCodec, rows);
  for (int channel : {18, 19}) {
    const std::vector<uint32_t> sizes = BlockSizes(streams.bytes[channel]);
    ASSERT_GE(sizes.size(), 2u);
    for (size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], 65536u) << channel;
  }
  for (const bool read_ahead : {false, true}) {
    const auto decoded = DecodeRows(streams, rows, read_ahead);
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(decoded[r], rows[r].values) << read_ahead << " " << r;
  }
}

// Rows of two streams read side by side are the rows each stream's decoder reads alone: row
// lists of different lengths, rows with few and many escapes, and rows whose presence bytes run
// over a block (read alone in the middle of the side-by-side loop).
TEST(FseCodec, TwoStreamsReadSideBySideGiveTheirRows) {
  const std::vector<CodecRow<uint16_t>> rows = DecoderPathRows<uint16_t>();
  const std::vector<CodecRow<uint16_t>> few(rows.begin(), rows.begin() + 37);
  CodecStreams whole = EncodeRows(kFseCodec, rows);
  CodecStreams cut = EncodeRows(kFseCodec, few);
  CutPresenceChannel(&cut, 5);
  const auto reads = [](const std::vector<CodecRow<uint16_t>>& list,
                        std::vector<std::vector<uint16_t>>* out) {
    out->assign(list.size(), {});
    std::vector<FseUint16RowRead> r;
    for (size_t i = 0; i < list.size(); ++i) {
      (*out)[i].resize(list[i].values.size());
      const uint16_t* reference = list[i].reference.empty() ? nullptr : list[i].reference.data();
      r.push_back({(*out)[i].data(), reference, static_cast<int>(list[i].values.size())});
    }
    return r;
  };
  std::vector<std::vector<uint16_t>> out_whole, out_cut;
  const auto reads_whole = reads(rows, &out_whole);
  const auto reads_cut = reads(few, &out_cut);
  for (const int order : {0, 1, 2, 3}) {
    const bool swap = order % 2 == 1;
    const CodecAvailable available = order >= 2 ? &CodecStreams::Available : nullptr;
    whole.Rewind();
    cut.Rewind();
    DecompressorInterface* a = CreateDecompressor(&CodecStreams::Read, &whole, available);
    DecompressorInterface* b = CreateDecompressor(&CodecStreams::Read, &cut, available);
    if (swap) {
      FseDecodeUint16RowsSideBySide(b, reads_cut.data(), reads_cut.size(), a, reads_whole.data(),
                                    reads_whole.size());
    } else {
      FseDecodeUint16RowsSideBySide(a, reads_whole.data(), reads_whole.size(), b, reads_cut.data(),
                                    reads_cut.size());
    }
    DeleteDecompressor(a);
    DeleteDecompressor(b);
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(out_whole[r], rows[r].values) << order << " " << r;
    for (size_t r = 0; r < few.size(); ++r) ASSERT_EQ(out_cut[r], few[r].values) << order << " " << r;
  }
  // A damaged block throws, read ahead or not.
  CodecStreams damaged = EncodeRows(kFseCodec, few);
  damaged.bytes[2][6] ^= 0x40;
  for (const CodecAvailable available : {CodecAvailable{nullptr}, &CodecStreams::Available}) {
    whole.Rewind();
    damaged.Rewind();
    DecompressorInterface* a = CreateDecompressor(&CodecStreams::Read, &whole, available);
    DecompressorInterface* b = CreateDecompressor(&CodecStreams::Read, &damaged, available);
    EXPECT_THROW(FseDecodeUint16RowsSideBySide(a, reads_whole.data(), reads_whole.size(), b, reads_cut.data(),
                                               reads_cut.size()),
                 CodecError);
    DeleteDecompressor(a);
    DeleteDecompressor(b);
  }
}

// Block headers are checked before anything is read or allocated.
TEST(FseCodec, DecoderRefusesBadBlockHeaders) {
  for (const bool read_ahead : {false, true}) {
    const auto decode_with_stream1 = [read_ahead](const Bytes& stream1) {
      CodecStreams streams;
      streams.bytes[0] = {2};
      const Bytes flag = RawBlock({0});
      streams.bytes[0].insert(streams.bytes[0].end(), flag.begin(), flag.end());
      streams.bytes[1] = stream1;
      std::vector<CodecRow<int32_t>> rows = {{{0}, {}}};
      return DecodeRows(streams, rows, read_ahead);
    };
    EXPECT_EQ(decode_with_stream1(RawBlock({0})).at(0), std::vector<int32_t>{0});
    // n = 0, n = 65,537, and a coded size beyond the bound for n = 1.
    EXPECT_THROW(decode_with_stream1({0, 0, 0, 0, 0, 0, 0, 0}), CodecError);
    EXPECT_THROW(decode_with_stream1({1, 0, 1, 0, 0, 0, 0, 0}), CodecError);
    EXPECT_THROW(decode_with_stream1({1, 0, 0, 0, 0x10, 0x20, 0, 0}), CodecError);
    // A presence bit past the end of the row.
    EXPECT_THROW(decode_with_stream1(RawBlock({2})), CodecError);
    // An FSE block that decodes to other than n bytes.
    Bytes src(3000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 7 == 0 ? 1 : 0);
    Bytes coded(FSE_compressBound(src.size()));
    const size_t c = FSE_compress(coded.data(), coded.size(), src.data(), src.size());
    ASSERT_GT(c, 1u);
    Bytes wrong_n = {0xB7, 0x0B, 0, 0, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                     0,    0};  // n = 2999
    wrong_n.insert(wrong_n.end(), coded.begin(), coded.begin() + static_cast<long>(c));
    EXPECT_THROW(decode_with_stream1(wrong_n), CodecError);
    // A channel refills at its block's own n: a one-byte block is used up after one byte.
    CodecStreams streams;
    streams.bytes[0] = {2};
    for (int r = 0; r < 2; ++r) {
      const Bytes flag = RawBlock({0});
      streams.bytes[0].insert(streams.bytes[0].end(), flag.begin(), flag.end());
    }
    streams.bytes[1] = RawBlock({0});
    std::vector<CodecRow<int32_t>> rows = {{{0}, {}}, {{0}, {}}};
    EXPECT_THROW(DecodeRows(streams, rows, read_ahead), StreamExhausted);
  }
}

// Reading ahead takes every channel's first block at the first row, so damage in a block that
// the first row does not use fails that row; without it the first row reads.
TEST(FseCodec, ReadAheadFindsDamageAtTheFirstRow) {
  std::vector<CodecRow<uint16_t>> rows = DecoderPathRows<uint16_t>();
  rows.insert(rows.begin(), CodecRow<uint16_t>{std::vector<uint16_t>(8, 0), {}});  // no escapes
  const std::vector<CodecRow<uint16_t>> first(rows.begin(), rows.begin() + 1);
  CodecStreams streams = EncodeRows(kFseCodec, rows);
  ASSERT_GT(streams.bytes[18].size(), 100u);
  ASSERT_GT(streams.bytes[18][4] | streams.bytes[18][5] << 8, 1);  // an FSE block
  streams.bytes[18][8] ^= 0xFF;                                    // the escape channel's table header
  EXPECT_EQ(DecodeRows(streams, first).at(0), rows[0].values);
  EXPECT_THROW(DecodeRows(streams, first, /*read_ahead=*/true), CodecError);
}

// Rows whose escapes fill the escape channels exactly at a row's end, and rows after that:
// the encoder flushes the full channels there, and the decoder uses their blocks up to the last
// byte before it reads the next.
TEST(FseCodec, EscapeChannelsFullAtARowsEnd) {
  std::vector<std::vector<uint32_t>> residuals(66, std::vector<uint32_t>(1024, 300));
  residuals[65][7] = 5;
  const std::vector<Bytes> expected = PlainSplit(residuals);
  EXPECT_EQ(ChannelBytes(residuals), expected);
  const std::vector<CodecRow<int32_t>> rows = RowsOfResiduals(residuals);
  CodecStreams streams = EncodeRows(kFseCodec, rows);
  EXPECT_EQ(BlockSizes(streams.bytes[18]), (std::vector<uint32_t>{65536, 2047}));
  for (const bool read_ahead : {false, true}) {
    const auto decoded = DecodeRows(streams, rows, read_ahead);
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(decoded[r], rows[r].values) << read_ahead << " " << r;
  }
}

}  // namespace
