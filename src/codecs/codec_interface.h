// The common face of the row codecs: encoder and decoder interfaces, the byte-stream
// callbacks, the factories that pick a codec by the id byte at the head of stream 0, and the
// row functions that turn a row into zigzag residuals and back.
//
// A codec owns no bytes: it appends to, or reads from, one of its owner's 24 numbered byte
// streams through a callback. An encoder's output is complete only after DeleteCompressor.
//
// Damaged data: decoders throw CodecError (the reader callback may throw as well, for a stream
// that runs out); they never read or write past their own buffers. Data that the program wrote
// itself, or that a load has decoded once, is trusted, so its owners end the process through
// ExitOnCodecError.
#pragma once

#include <cstdint>

#include "shell/output.h"

// Appends `length` bytes to stream `stream` (0..23) of the owner named by `user`.
using CodecWriter = void (*)(void* user, int stream, const uint8_t* bytes, int length);
// Copies the next `length` bytes of stream `stream` into `buffer` and advances that stream.
// It cannot return a short count: the owner supplies what was written or throws.
using CodecReader = void (*)(void* user, int stream, uint8_t* buffer, int length);
// The bytes of stream `stream` not yet read.
using CodecAvailable = uint64_t (*)(void* user, int stream);

constexpr int kCodecStreamCount = 24;
// The longest row any caller codes: every two-card combo.
constexpr int kMaxCodecRow = 1326;

enum CodecId : int { kRangeCoderCodec = 0, kFastCodec = 1, kFseCodec = 2 };

// Coded data that cannot be decoded. The text is the codec's own failure line ("fse error").
struct CodecError : InternalFailure {
  using InternalFailure::InternalFailure;
};

// Prints the failure line of data the program wrote itself and ends the process with status 1.
[[noreturn]] void ExitOnCodecError(const CodecError& error);

// The callbacks a factory received; each codec owns its record.
struct CodecWriterRecord {
  CodecWriter writer;
  void* user;
  void Write(int stream, const uint8_t* bytes, int length) const { writer(user, stream, bytes, length); }
};
struct CodecReaderRecord {
  CodecReader reader;
  void* user;
  CodecAvailable available;  // may be null
  void Read(int stream, uint8_t* buffer, int length) const { reader(user, stream, buffer, length); }
};

class CompressorInterface {
 public:
  // Concrete encoders write out whatever they still hold here.
  virtual ~CompressorInterface() = default;
  // Codes one row of `count` residuals and its reference flag.
  virtual void Compress(const uint32_t* residuals, int count, bool reference_flag) = 0;
};

class DecompressorInterface {
 public:
  virtual ~DecompressorInterface() = default;
  // Reads one coded row and writes the finished values (residuals and deltas undone);
  // returns the row's reference flag.
  virtual bool DecodeInt32(int32_t* out, const int32_t* reference, int count) = 0;
  virtual bool DecodeUint16(uint16_t* out, const uint16_t* reference, int count) = 0;
  // True when the decode operations return finished values (every decoder here).
  virtual bool UndoesPrediction() const = 0;
};

// Writes the codec id byte to stream 0, then builds codec 0, 1 or 2; any other id gives null
// (after the id byte). The histogram (256 counts) and the value-count table (256 counters,
// cleared and filled by the codec) serve codec 0 only and may be null for the others.
CompressorInterface* CreateCompressor(int codec_id, const uint64_t* histogram, uint64_t* value_counts,
                                      CodecWriter writer, void* user);
// Reads the codec id byte of stream 0 and builds its decoder; an unknown id gives null. With
// `available` the FSE decoder reads the first block of every stream that has bytes when the
// first row is read: damage anywhere in those blocks then fails that row.
DecompressorInterface* CreateDecompressor(CodecReader reader, void* user, CodecAvailable available = nullptr);
// Null does nothing. Deleting an encoder writes out its pending data.
void DeleteCompressor(CompressorInterface* compressor);
void DeleteDecompressor(DecompressorInterface* decompressor);

// One row of 0..kMaxCodecRow values, coded against `reference` (same count) or null. A count
// outside that range ends the process through Fatal.
void CompressInt32Row(CompressorInterface* compressor, const int32_t* row, const int32_t* reference,
                      int count);
void CompressUint16Row(CompressorInterface* compressor, const uint16_t* row, const uint16_t* reference,
                       int count);
// Reads back one row: the same count, width and reference as when it was written. Damaged
// data throws CodecError (a null decoder counts as damaged data).
void DecompressInt32Row(DecompressorInterface* decompressor, int32_t* out, const int32_t* reference,
                        int count);
void DecompressUint16Row(DecompressorInterface* decompressor, uint16_t* out, const uint16_t* reference,
                         int count);
