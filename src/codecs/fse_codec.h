// Codec 2, the FSE channel codec: each residual row is split into a flag byte, presence
// bytes, context-sorted value bytes and escape bytes over 24 byte channels; every channel
// collects its bytes in a 64 KiB buffer and ships it as one FSE block on its own stream.
//
// Block on a channel's stream: raw size n (uint32 LE, 1..65536), coded size c (int32 LE),
// then c > 1: an FSE block of c bytes; c = 1: one byte repeated n times; c <= 0: n raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec_interface.h"

constexpr int kFseChannelCount = 24;
constexpr uint32_t kFseChannelBytes = 65536;

class FSECompressor : public CompressorInterface {
 public:
  explicit FSECompressor(const CodecWriterRecord& record);
  FSECompressor(const FSECompressor&) = delete;
  FSECompressor& operator=(const FSECompressor&) = delete;
  // Flushes every channel that holds bytes, channels 0 to 23 in order.
  ~FSECompressor() override;
  void Compress(const uint32_t* residuals, int count, bool reference_flag) override;

 private:
  void Append(size_t channel, uint8_t byte);
  void AppendBytes(int channel, const uint8_t* bytes, int length);
  void FlushChannel(int channel);
  void WriteEscapedValue(uint32_t h);
  // Codes the present values of a row: their context-channel bytes first, then the escapes.
  void AppendValues(const uint32_t* residuals, const uint8_t* masks, int groups);
  // The escape bytes of the values at `positions` (ascending), in that order.
  void AppendEscapes(const uint32_t* residuals, const uint16_t* positions, int count);

  CodecWriterRecord record_;
  uint8_t* buffers_[kFseChannelCount];  // kFseChannelBytes each, 16-byte aligned
  uint32_t counts_[kFseChannelCount] = {};
  uint8_t* coded_;  // one flush's FSE output, FSE_compressBound(kFseChannelBytes) bytes
};

// One 16-bit row to read back: the same count (1..kMaxCodecRow) and reference as when it was
// written.
struct FseUint16RowRead {
  uint16_t* out;
  const uint16_t* reference;
  int count;
};

class FseRowLane;

class FSEDecompressor : public DecompressorInterface {
 public:
  explicit FSEDecompressor(const CodecReaderRecord& record);
  FSEDecompressor(const FSEDecompressor&) = delete;
  FSEDecompressor& operator=(const FSEDecompressor&) = delete;
  ~FSEDecompressor() override;
  bool DecodeInt32(int32_t* out, const int32_t* reference, int count) override;
  bool DecodeUint16(uint16_t* out, const uint16_t* reference, int count) override;
  bool UndoesPrediction() const override { return true; }

 private:
  friend class FseRowLane;
  // Reads the residuals of one row; returns its flag.
  // The row never overlaps the decoder's own positions, which the compiler cannot know.
  bool DecodeResiduals(uint32_t* __restrict residuals, int count);
  // The presence bytes of a row of `count` values when all are in the block at hand and the
  // last sets no bit past the row (the cursor then moves past them); null otherwise.
  const uint8_t* TakePresenceBytes(int count);
  // The values of a row whose presence bytes are all at hand and valid.
  void DecodePresentValues(uint32_t* __restrict residuals, int count, const uint8_t* masks);
  uint8_t ReadByte(int channel) {
    if (cursors_[channel] == ends_[channel]) Refill(channel);
    return *cursors_[channel]++;
  }
  // The context-channel byte of a value (255: escaped) on the channel of `context` (0..15);
  // sets the context of the next value.
  uint32_t ReadContextByte(size_t* context);
  // Reads the context byte of the value at `i`, stores its residual (an escape's is filled in
  // later) and notes an escape's position.
  void ReadValueAt(int i, size_t* context, uint32_t* __restrict residuals, uint16_t* escaped, int* escapes);
  // Fills in the escaped values at `positions` (ascending) of a row whose context bytes are
  // read: escapes sit on channels of their own, so they are read after the row's other bytes.
  void ReadEscapes(uint32_t* __restrict residuals, const uint16_t* positions, int count);
  uint32_t ReadEscapedValue();
  uint32_t ReadLongEscape();
  // The next block of a used-up channel. The first call reads the first block of every channel
  // that has bytes, when the reader tells which do.
  void Refill(int channel);
  struct BlockHeader {
    uint32_t size;  // raw bytes
    int32_t coded;  // > 1: FSE block of that many bytes; 1: one repeated byte; 0: raw
  };
  // The header of a channel's next block, checked before anything is read into a buffer.
  BlockHeader ReadBlockHeader(int channel);
  // Reads the FSE payload of a block whose header is read into `coded`.
  void ReadCodedBytes(int channel, const BlockHeader& h, uint8_t* coded);
  // Reads and decodes an FSE block whose header is read.
  void ReadCodedBlock(int channel, const BlockHeader& h);
  // Reads a block stored as one repeated byte or raw into its channel's buffer.
  void ReadPlainBlock(int channel, const BlockHeader& h);
  // Makes the first `size` bytes of a channel's buffer its bytes at hand.
  void SetBlock(int channel, uint32_t size);
  // The same for a block that FSE_decompress gave `result` for; damaged unless that is `size`.
  void SetDecodedBlock(int channel, uint32_t size, size_t result);
  // Every channel's first block: FSE blocks decode faster two side by side than one after the
  // other, and a stream's channels hold one block each but in the largest streams.
  void ReadFirstBlocks();

  CodecReaderRecord record_;
  uint8_t* buffers_[kFseChannelCount];
  // The next byte of each channel and the end of its last block's bytes in its buffer; a
  // channel is used up when the two meet (both at the buffer's start before its first block).
  const uint8_t* cursors_[kFseChannelCount] = {};
  const uint8_t* ends_[kFseChannelCount] = {};
  uint8_t* coded_;        // two blocks' FSE payloads, FSE_compressBound(kFseChannelBytes) bytes each
  bool started_ = false;  // Refill has run
};

// Reads rows from two decoders of different streams, each decoder's rows in their order, as
// one decoder reading them would. Each value's byte picks the channel of the next, so one
// decoder mostly waits on that chain; here the two chains run side by side. Decoders of
// another codec, or one decoder twice, read their rows one after the other. Damaged data throws
// CodecError with the rows of both lists in any state.
void FseDecodeUint16RowsSideBySide(DecompressorInterface* a, const FseUint16RowRead* rows_a, size_t count_a,
                                   DecompressorInterface* b, const FseUint16RowRead* rows_b, size_t count_b);

// Presence bytes of a residual row: byte g has bit j set when residual 8g + j is non-zero.
// The first takes 8 lanes at a time in a build for AVX2 and the SSE2 body otherwise; all
// three give the same bytes as the scalar reference.
void FsePresenceBytes(uint8_t* masks, const uint32_t* residuals, int count);
void FsePresenceBytesSse2(uint8_t* masks, const uint32_t* residuals, int count);
void FsePresenceBytesScalar(uint8_t* masks, const uint32_t* residuals, int count);

CompressorInterface* CreateFSECompressor(const CodecWriterRecord& record);
DecompressorInterface* CreateFSEDecompressor(const CodecReaderRecord& record);
