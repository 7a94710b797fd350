// Row readers of the compressed sections of a saved tree: block-coded rows read one at a time
// from the file (fast), or rows decoded by the row codecs from 24 sub-buffers read at once
// (slow). Both refuse damaged data with the load error "invalid file".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/codec_interface.h"
#include "savedtree/file_reader.h"

// The most values of any row: every combo of an empty deck.
inline constexpr int32_t kMaxSavedRowValues = 1326;

class SaveDecompressor {
 public:
  virtual ~SaveDecompressor() = default;
  // The next row of the section; nothing when count <= 0. The loader passes no predictor.
  virtual void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) = 0;
  virtual void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) = 0;
};

// Rows in the storage block code, each behind its int16 byte count.
class FastSaveDecompressor : public SaveDecompressor {
 public:
  explicit FastSaveDecompressor(FileReader& reader) : reader_(reader) {}
  void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) override;
  void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) override;

  static constexpr int32_t kIntRowBytes = 8192;    // a row of 1326 values needs at most 5347
  static constexpr int32_t kShortRowBytes = 4096;  // ... and at most 2695

 private:
  // Reads the byte count and the bytes of one row into `buffer` (capacity bytes); the count.
  int32_t ReadRowBytes(uint8_t* buffer, int32_t capacity);

  FileReader& reader_;
};

// Rows decoded by the row codecs from 24 sub-buffers, each stored as a uint64 length and its
// bytes; the codec is named by the first byte of sub-buffer 0.
class SlowSaveDecompressor : public SaveDecompressor {
 public:
  static constexpr int kSubBuffers = 24;

  // Reads the 24 sub-buffers (each length bounded by the bytes left in the file) and creates
  // the row decoder.
  explicit SlowSaveDecompressor(FileReader& reader);
  ~SlowSaveDecompressor() override;
  void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) override;
  void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) override;

  // The codec reader callback: the next `length` bytes of sub-buffer k; a sub-buffer that
  // holds fewer is damaged data ("invalid file"), never a read past it.
  static void ReadFromSubBuffer(void* self, int k, uint8_t* destination, int length);

 private:
  struct DecoderDeleter {
    void operator()(DecompressorInterface* decoder) const { DeleteDecompressor(decoder); }
  };

  FileReader& reader_;
  uint64_t positions_[kSubBuffers] = {};
  std::vector<uint8_t> buffers_[kSubBuffers];
  std::unique_ptr<DecompressorInterface, DecoderDeleter> decoder_;
};

// Step 8 of the node-data reader: from format version 6 on one byte chooses fast rows
// (non-zero); older files, and a 0 byte, use slow rows.
std::unique_ptr<SaveDecompressor> ChooseSaveDecompressor(FileReader& reader);

// The load error of data that breaks the format.
[[noreturn]] void ThrowInvalidFile();
