// The range coder's value tree and stream head, and the residual boundaries of its value
// buckets and escape fields.
#include "codecs/range_codec.h"

#include <gtest/gtest.h>

#include <functional>

#include "codec_test_support.h"
#include "codecs/row_transform.h"

namespace {

// Walks the tree from node `node` over [lo, hi): every range of two or more values has a node
// whose split lies inside it; returns the number of nodes reached.
int CheckSubtree(const OptimalTreeNode* nodes, int node, int lo, int hi) {
  if (hi - lo == 1) return 0;
  EXPECT_GE(node, 0);
  EXPECT_LT(node, kOptimalTreeNodes);
  const int split = nodes[node].split;
  EXPECT_GT(split, lo);
  EXPECT_LT(split, hi);
  int count = 1 + CheckSubtree(nodes, node + 1, lo, split);
  if (hi - split > 1) count += CheckSubtree(nodes, nodes[node].right, split, hi);
  return count;
}

TEST(RangeCoderTree, ShapesFollowTheHistogram) {
  OptimalTreeNode nodes[kOptimalTreeNodes];
  uint64_t histogram[256] = {};
  // No weight: halving everywhere.
  BuildValueTree(nodes, histogram);
  EXPECT_EQ(nodes[0].split, 512);
  EXPECT_EQ(nodes[1].split, 256);
  EXPECT_EQ(nodes[2].split, 128);
  EXPECT_EQ(CheckSubtree(nodes, 0, 0, 1024), kOptimalTreeNodes);
  // All weight on bucket 0: the root splits it off.
  histogram[0] = 1000;
  BuildValueTree(nodes, histogram);
  EXPECT_EQ(nodes[0].split, 1);
  EXPECT_EQ(CheckSubtree(nodes, 0, 0, 1024), kOptimalTreeNodes);
  // Weight 1, 1, 2 on buckets 0..2: half of 4 is reached after bucket 1, and the left part
  // [0, 2) is a node of two values.
  histogram[0] = 1;
  histogram[1] = 1;
  histogram[2] = 2;
  BuildValueTree(nodes, histogram);
  EXPECT_EQ(nodes[0].split, 2);
  EXPECT_EQ(nodes[1].split, 1);
  EXPECT_EQ(nodes[1].right, 0);
  EXPECT_EQ(nodes[0].right, 2);
  // Huge and uneven weights, including entry 255, which never steers a split.
  std::mt19937_64 rng(4);
  for (int round = 0; round < 50; ++round) {
    for (auto& h : histogram) h = rng() >> (rng() % 64);
    BuildValueTree(nodes, histogram);
    EXPECT_EQ(CheckSubtree(nodes, 0, 0, 1024), kOptimalTreeNodes);
  }
}

TEST(RangeCoderStream, HeadHoldsMagicAndHistogram) {
  uint64_t histogram[256];
  for (int i = 0; i < 256; ++i) histogram[i] = 0x0102030405060708ull + i;
  uint64_t value_counts[256];
  CodecStreams streams;
  CompressorInterface* encoder =
      CreateCompressor(kRangeCoderCodec, histogram, value_counts, &CodecStreams::Write, &streams);
  const uint32_t residuals[4] = {1, 2, 300, 0};
  encoder->Compress(residuals, 4, false);
  DeleteCompressor(encoder);
  // The value counters see min(v - 1, 255) of every non-zero residual.
  EXPECT_EQ(value_counts[0], 1u);
  EXPECT_EQ(value_counts[1], 1u);
  EXPECT_EQ(value_counts[255], 1u);
  EXPECT_EQ(value_counts[2], 0u);
  const auto& s = streams.bytes[0];
  ASSERT_GT(s.size(), 2053u);
  EXPECT_EQ(std::string(s.begin() + 1, s.begin() + 5), "Cmpr");
  EXPECT_EQ(s[5], 0x08);
  EXPECT_EQ(s[12], 0x01);
  EXPECT_EQ(s[5 + 8], 0x09);
  EXPECT_EQ(s[2053], 0x00);  // the coder's first byte is its empty cache
}

TEST(RangeCoderStream, OtherMagicIsRefusedBeforeTheHistogram) {
  for (const char* magic : {"Cmpx", "cmpr", "Cm\0r"}) {
    CodecStreams streams;
    streams.bytes[0] = {0, static_cast<uint8_t>(magic[0]), static_cast<uint8_t>(magic[1]),
                        static_cast<uint8_t>(magic[2]), static_cast<uint8_t>(magic[3])};
    try {
      CreateDecompressor(&CodecStreams::Read, &streams);
      ADD_FAILURE() << magic;
    } catch (const CodecError& error) {
      EXPECT_STREQ(error.what(), "compressor wrong id");
    }
  }
}

// Residuals at every bucket and escape boundary, straight through Compress and back.
TEST(CodecResiduals, BucketAndEscapeBoundariesRoundTrip) {
  const std::vector<uint32_t> row = {
      1,     2,     14,    15,    16,         17,          254,          255,
      256,   257,   1022,  1023,  1024,       1025,        1024 + 65535, 1024 + 65536,
      65534, 65535, 65536, 65537, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu,  0xFFFFFFFFu,
      0,     0,     0,     3};
  for (int codec : {0, 1, 2}) {
    CodecStreams streams;
    uint64_t value_counts[256];
    CompressorInterface* encoder =
        CreateCompressor(codec, nullptr, value_counts, &CodecStreams::Write, &streams);
    for (int flag = 0; flag < 2; ++flag)
      encoder->Compress(row.data(), static_cast<int>(row.size()), flag != 0);
    DeleteCompressor(encoder);
    DecompressorInterface* decoder = CreateDecompressor(&CodecStreams::Read, &streams);
    for (int flag = 0; flag < 2; ++flag) {
      std::vector<int32_t> out(row.size()), expected(row.size());
      EXPECT_EQ(decoder->DecodeInt32(out.data(), nullptr, static_cast<int>(row.size())), flag != 0);
      RebuildInt32Row(expected.data(), row.data(), nullptr, static_cast<int>(row.size()), false);
      EXPECT_EQ(out, expected) << "codec " << codec;
    }
    EXPECT_TRUE(decoder->UndoesPrediction());
    DeleteDecompressor(decoder);
  }
}

}  // namespace
