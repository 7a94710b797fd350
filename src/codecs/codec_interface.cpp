/*
 * Dispatches row coding to one of three codecs, chosen by an id byte, and turns rows into zigzag
 * residuals for them. CreateCompressor writes the id as the first byte of stream 0 before it
 * builds the encoder. CreateDecompressor reads that byte back, so a stream is read by the decoder
 * that matches its writer. The row functions check the count, then take one of the two residual
 * arrays ZigzagDelta fills, as its returned flag says. They pass that array to the codec together
 * with the flag.
 */
#include "codecs/codec_interface.h"

#include <cstdio>

#include "codecs/fast_codec.h"
#include "codecs/fse_codec.h"
#include "codecs/range_codec.h"
#include "codecs/row_transform.h"

void ExitOnCodecError(const CodecError& error) {
  // Worker threads end the process here too: print under the output lock.
  LockedPrintf("%s\n", error.what());
  ExitWithStatus(1);
}

CompressorInterface* CreateCompressor(int codec_id, const uint64_t* histogram, uint64_t* value_counts,
                                      CodecWriter writer, void* user) {
  const CodecWriterRecord record{writer, user};
  const uint8_t id = static_cast<uint8_t>(codec_id);
  // The id is written before the codec exists, so an unknown id still leaves one byte in stream 0.
  record.Write(0, &id, 1);
  switch (codec_id) {
    case kRangeCoderCodec:
      return CreateRangeCoderCompressor(record, histogram, value_counts);
    case kFastCodec:
      return CreateFastCompressor(record);
    case kFseCodec:
      return CreateFSECompressor(record);
    default:
      return nullptr;
  }
}

DecompressorInterface* CreateDecompressor(CodecReader reader, void* user, CodecAvailable available) {
  const CodecReaderRecord record{reader, user, available};
  uint8_t id = 0;
  // The id is read from the same first byte of stream 0 that CreateCompressor wrote.
  record.Read(0, &id, 1);
  switch (id) {
    case kRangeCoderCodec:
      return CreateRangeCoderDecompressor(record);
    case kFastCodec:
      return CreateFastDecompressor(record);
    case kFseCodec:
      return CreateFSEDecompressor(record);
    default:
      return nullptr;
  }
}

void DeleteCompressor(CompressorInterface* compressor) { delete compressor; }
void DeleteDecompressor(DecompressorInterface* decompressor) { delete decompressor; }

namespace {

// Counts come from the program, never from data: one outside 0..1326 is a fault.
void CheckRowCount(int count) {
  if (count < 0 || count > kMaxCodecRow) Fatal();
}

DecompressorInterface* CheckedDecoder(DecompressorInterface* decompressor, int count) {
  CheckRowCount(count);
  // A null decoder comes from an unknown id byte, so it is reported as damaged data.
  if (decompressor == nullptr) throw CodecError("unknown codec");
  return decompressor;
}

}  // namespace

void CompressInt32Row(CompressorInterface* compressor, const int32_t* row, const int32_t* reference,
                      int count) {
  CheckRowCount(count);
  // Both arrays hold kMaxCodecRow entries, and CheckRowCount has already kept count within that
  // bound.
  uint32_t reference_residuals[kMaxCodecRow];
  uint32_t row_residuals[kMaxCodecRow];
  const bool flag = ZigzagDeltaInt32(reference_residuals, row_residuals, row, reference, count);
  // The flag travels with the row so that the decoder knows which residuals it is undoing.
  compressor->Compress(flag ? reference_residuals : row_residuals, count, flag);
}

void CompressUint16Row(CompressorInterface* compressor, const uint16_t* row, const uint16_t* reference,
                       int count) {
  CheckRowCount(count);
  uint32_t reference_residuals[kMaxCodecRow];
  uint32_t row_residuals[kMaxCodecRow];
  const bool flag = ZigzagDeltaUint16(reference_residuals, row_residuals, row, reference, count);
  compressor->Compress(flag ? reference_residuals : row_residuals, count, flag);
}

void DecompressInt32Row(DecompressorInterface* decompressor, int32_t* out, const int32_t* reference,
                        int count) {
  CheckedDecoder(decompressor, count)->DecodeInt32(out, reference, count);
}

void DecompressUint16Row(DecompressorInterface* decompressor, uint16_t* out, const uint16_t* reference,
                         int count) {
  CheckedDecoder(decompressor, count)->DecodeUint16(out, reference, count);
}
