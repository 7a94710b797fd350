// Codec 1, fast packing: one presence bit per value in groups of eight, small values as
// nibbles and larger ones as escape bytes, in three streams of fixed 256-byte blocks
// (stream 0 escape bytes, stream 1 bits, stream 2 nibbles). No entropy coding.
#pragma once

#include <cstdint>

#include "codecs/codec_interface.h"

constexpr int kFastBlockBytes = 256;

class FastCompressor : public CompressorInterface {
 public:
  explicit FastCompressor(const CodecWriterRecord& record) : record_(record) {}
  // Writes every block that holds anything: stream 1, then 2, then 0.
  ~FastCompressor() override;
  void Compress(const uint32_t* residuals, int count, bool reference_flag) override;

 private:
  void AppendBit(uint32_t bit);
  void AppendNibble(uint32_t nibble);
  void AppendByte(uint32_t byte);
  void FlushBlock(int stream);

  CodecWriterRecord record_;
  // Per stream: bits, nibbles or bytes held in its block.
  uint32_t counts_[3] = {};
  uint8_t blocks_[3][kFastBlockBytes] = {};
};

class FastDecompressor : public DecompressorInterface {
 public:
  explicit FastDecompressor(const CodecReaderRecord& record) : record_(record) {}
  bool DecodeInt32(int32_t* out, const int32_t* reference, int count) override;
  bool DecodeUint16(uint16_t* out, const uint16_t* reference, int count) override;
  bool UndoesPrediction() const override { return true; }
  // The next coded value D (residual - 1) from the nibble and byte streams.
  uint32_t ReadEscapedValue();

 private:
  bool DecodeResiduals(uint32_t* residuals, int count);
  uint32_t ReadBit();
  uint32_t ReadNibble();
  uint32_t ReadByte();
  void FetchBlock(int stream);

  CodecReaderRecord record_;
  // Per stream: read position in its unit (bits, nibbles, bytes); the end of a block means
  // the next read fetches one.
  uint32_t positions_[3] = {kFastBlockBytes, kFastBlockBytes * 8, kFastBlockBytes * 2};
  uint8_t blocks_[3][kFastBlockBytes] = {};
};

CompressorInterface* CreateFastCompressor(const CodecWriterRecord& record);
DecompressorInterface* CreateFastDecompressor(const CodecReaderRecord& record);
