// Codec 0: an adaptive binary range coder over stream 0. Rows are coded as group bits (16
// residuals), presence bits and values; a value walks a binary tree over 1024 buckets shaped
// by a histogram that travels at the head of the stream ("Cmpr", 256 uint64 counts), bucket
// 1023 being the escape to a 17-bit and a 16-bit bit-tree field.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec_interface.h"

struct OptimalTreeNode {
  int16_t right;  // array index of the part [split, hi); the left part follows this node
  int16_t split;
};

constexpr int kOptimalTreeNodes = 1023;

// Appends the nodes of the range [lo, hi) with total weight `total` to `nodes`, from index
// *counter on; values from `limit` up never steer a split.
void CreateOptimalTree(OptimalTreeNode* nodes, int* counter, const uint64_t* histogram, uint64_t total,
                       int lo, int hi, int limit);
// The whole tree over [0, 1024); raises InternalFailure "CreateOptimalTree fail" unless it has
// exactly 1023 nodes.
void BuildValueTree(OptimalTreeNode* nodes, const uint64_t* histogram);

// Probabilities of 0 bits in units of 1/2048, all starting at 1024.
struct RangeCoderModel;

class EntropyCoder {};

class Compressor : public CompressorInterface, public EntropyCoder {
 public:
  Compressor(const CodecWriterRecord& record, const uint64_t* histogram, uint64_t* value_counts);
  // Flushes the coder (five shifts of low).
  ~Compressor() override;
  void Compress(const uint32_t* residuals, int count, bool reference_flag) override;
  void EncodeValue(uint32_t v, int flag);

 private:
  void EncodeBit(uint16_t* probability, uint32_t bit);
  void ShiftLow();
  void EncodeBitTree(uint16_t* probabilities, int bits, uint32_t value);

  CodecWriterRecord record_;
  std::unique_ptr<RangeCoderModel> model_;
  uint64_t* value_counts_;  // the caller's 256 counters
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

class Decompressor : public DecompressorInterface, public EntropyCoder {
 public:
  explicit Decompressor(const CodecReaderRecord& record);
  ~Decompressor() override;
  bool DecodeInt32(int32_t* out, const int32_t* reference, int count) override;
  // Decodes as DecodeInt32 does and keeps the low 16 bits of each value.
  bool DecodeUint16(uint16_t* out, const uint16_t* reference, int count) override;
  bool UndoesPrediction() const override { return true; }
  uint32_t DecodeValue(int flag);

 private:
  bool DecodeResiduals(uint32_t* residuals, int count);
  uint32_t DecodeBit(uint16_t* probability);
  uint32_t DecodeBitTree(uint16_t* probabilities, int bits);

  CodecReaderRecord record_;
  std::unique_ptr<RangeCoderModel> model_;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

CompressorInterface* CreateRangeCoderCompressor(const CodecWriterRecord& record, const uint64_t* histogram,
                                                uint64_t* value_counts);
DecompressorInterface* CreateRangeCoderDecompressor(const CodecReaderRecord& record);
