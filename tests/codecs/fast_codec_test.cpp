// The fast packing codec's three block streams: bits, nibbles and escape bytes where the
// format puts them, and blocks written and fetched only when needed.
#include "codecs/fast_codec.h"

#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

CodecStreams EncodeResidualRows(const std::vector<std::vector<uint32_t>>& rows) {
  CodecStreams streams;
  CompressorInterface* encoder =
      CreateCompressor(kFastCodec, nullptr, nullptr, &CodecStreams::Write, &streams);
  for (const auto& row : rows) encoder->Compress(row.data(), static_cast<int>(row.size()), false);
  DeleteCompressor(encoder);
  return streams;
}

Bytes Block(std::initializer_list<uint8_t> head) {
  Bytes block(kFastBlockBytes, 0);
  std::copy(head.begin(), head.end(), block.begin());
  return block;
}

TEST(FastCodec, NibblesAndEscapeBytesAsWorkedByHand) {
  // D = v - 1: 0 -> nibble 0; 14 -> nibble 14; 15 -> nibble 15, byte 15; 255 -> nibble 15,
  // byte 255, bytes 255 0; 65535 -> nibble 15, byte 255, bytes 255 255, bytes 255 255 0 0.
  const CodecStreams streams = EncodeResidualRows({{1, 15, 16, 256, 65536}});
  Bytes stream0 = {kFastCodec};
  const Bytes escapes = Block({15, 255, 255, 0, 255, 255, 255, 255, 255, 0, 0});
  stream0.insert(stream0.end(), escapes.begin(), escapes.end());
  EXPECT_EQ(streams.bytes[0], stream0);
  EXPECT_EQ(streams.bytes[1], Block({0x7E}));  // flag 0, group 1, five presence bits
  EXPECT_EQ(streams.bytes[2], Block({0xE0, 0xFF, 0x0F}));
}

TEST(FastCodec, ZeroRowsCostOneBitPerGroupAndBlocksAreFetchedWhenReached) {
  // 1326 zeros: the flag and 166 group bits. The next row {v} then has its group and
  // presence bits at 168 and 169.
  CodecStreams streams = EncodeResidualRows({std::vector<uint32_t>(1326, 0), {5}});
  EXPECT_EQ(streams.bytes[1], Block({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}));
  EXPECT_EQ(streams.bytes[2], Block({4}));
  EXPECT_EQ(streams.bytes[0], Bytes{kFastCodec});  // no escape byte: only the id

  // Thirteen zero rows take 13 x 167 bits: the 2049th bit is the first of a second block,
  // which the decoder fetches only with the thirteenth row.
  std::vector<CodecRow<int32_t>> rows(13, CodecRow<int32_t>{std::vector<int32_t>(1326, 0), {}});
  streams = EncodeRows(kFastCodec, rows);
  EXPECT_EQ(streams.bytes[1].size(), 2u * kFastBlockBytes);
  streams.Rewind();
  DecompressorInterface* decoder = CreateDecompressor(&CodecStreams::Read, &streams);
  for (int r = 0; r < 12; ++r) DecompressRow(decoder, rows[r]);
  EXPECT_EQ(streams.read_positions[1], static_cast<size_t>(kFastBlockBytes));
  DecompressRow(decoder, rows[12]);
  EXPECT_EQ(streams.read_positions[1], 2u * kFastBlockBytes);
  DeleteDecompressor(decoder);
}

TEST(FastCodec, ShortLastGroupAndUint16Rows) {
  // Five values are one group: one group bit, five presence bits.
  const CodecStreams streams = EncodeResidualRows({{0, 2, 0, 0, 0}});
  EXPECT_EQ(streams.bytes[1], Block({0x0A}));  // bits: flag 0, group 1, presence 0 1 0 0 0
  // 16-bit rows decode too, with 16-bit wrap-around of the rebuilt values.
  const std::vector<CodecRow<uint16_t>> rows = {{{65535, 0, 1, 65535}, {}},
                                                {{7, 8, 9, 10}, {1, 65535, 3, 4}}};
  CodecStreams coded = EncodeRows(kFastCodec, rows);
  const auto decoded = DecodeRows(coded, rows);
  EXPECT_EQ(decoded[0], rows[0].values);
  EXPECT_EQ(decoded[1], rows[1].values);
}

}  // namespace
