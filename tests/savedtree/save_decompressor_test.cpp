/*
 * Tests the readers of compressed value sections. ChooseSaveDecompressor picks fast or slow rows
 * from the file version and, from version 6 on, a leading section byte. Both readers must refuse
 * damaged input by raising the load_tree invalid-file error. Each section is built as bytes in
 * memory and read through a BytesFile reader, and ErrorOf returns the error line, or "" when none
 * is raised.
 */
#include "savedtree/save_decompressor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "savedtree/bytes_file.h"
#include "storage/storage_test_support.h"
#include "support/command_errors.h"

namespace {

const char* const kInvalidFile = "ERROR: load_tree invalid file\n";

// 24 sub-buffers: the first holds `first`, the others nothing.
std::vector<uint8_t> SubBuffers(const std::vector<uint8_t>& first) {
  // Each sub-buffer is an 8-byte length followed by its bytes. Only the first length is set, and
  // `first` is copied straight after it, so the other 23 length fields stay zero. With first =
  // {kFseCodec} the result is 193 bytes: length 1, the codec byte, then 184 zero bytes.
  std::vector<uint8_t> bytes(8 * 24 + first.size(), 0);
  const uint64_t length = first.size();
  // The length is copied in host byte order, the same way the writer's Put stores it.
  std::memcpy(bytes.data(), &length, sizeof length);
  std::copy(first.begin(), first.end(), bytes.begin() + 8);
  return bytes;
}

TEST(SaveDecompressorTest, TheSectionByteChoosesTheRowsFromVersionSix) {
  // Version 6 with a non-zero byte: fast rows, nothing more read.
  BytesFile fast(StoredBytes().Put<uint8_t>(1).bytes(), 6);
  EXPECT_NE(dynamic_cast<FastSaveDecompressor*>(ChooseSaveDecompressor(fast.reader).get()), nullptr);
  // No bytes left shows that the chooser consumed only the section byte.
  EXPECT_EQ(fast.reader.BytesLeft(), 0u);
  // Version 5 reads no byte: the sub-buffers start at once.
  const std::vector<uint8_t> slow = SubBuffers({kFseCodec});
  BytesFile v5(slow, 5);
  EXPECT_NE(dynamic_cast<SlowSaveDecompressor*>(ChooseSaveDecompressor(v5.reader).get()), nullptr);
  EXPECT_EQ(v5.reader.BytesLeft(), 0u);
  // A zero section byte in front of the version-5 layout selects slow rows at version 6.
  std::vector<uint8_t> v6Slow = {0};
  v6Slow.insert(v6Slow.end(), slow.begin(), slow.end());
  BytesFile v6(v6Slow, 6);
  EXPECT_NE(dynamic_cast<SlowSaveDecompressor*>(ChooseSaveDecompressor(v6.reader).get()), nullptr);
}

TEST(SaveDecompressorTest, DamagedSectionsAreRefused) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown codec", SubBuffers({3})},
      {"no codec byte", SubBuffers({})},
      {"sub-buffer beyond the file", StoredBytes().Put<uint64_t>(1u << 20).bytes()},
  };
  for (const auto& c : cases) {
    BytesFile file(c.bytes, 5);
    // Each case must fail while the constructor reads the sub-buffers, before any row is asked
    // for.
    EXPECT_EQ(ErrorOf("load_tree", [&] { SlowSaveDecompressor rows(file.reader); }), kInvalidFile) << c.what;
  }
  // A row the codec's streams cannot hold.
  BytesFile empty(SubBuffers({kFseCodec}), 5);
  SlowSaveDecompressor rows(empty.reader);
  int32_t out[kMaxSavedRowValues];
  // Ten values cannot come from streams that hold only the codec byte. A count past
  // kMaxSavedRowValues is refused, and a count of zero reads nothing and raises no error.
  EXPECT_EQ(ErrorOf("load_tree", [&] { rows.ReadIntRow(out, nullptr, 10); }), kInvalidFile);
  EXPECT_EQ(ErrorOf("load_tree", [&] { rows.ReadIntRow(out, nullptr, kMaxSavedRowValues + 1); }),
            kInvalidFile);
  EXPECT_EQ(ErrorOf("load_tree", [&] { rows.ReadIntRow(out, nullptr, 0); }), "");
}

TEST(SaveDecompressorTest, FastRowsCheckTheirByteCount) {
  const struct {
    const char* what;
    int16_t length;
    int32_t count;
  } cases[] = {
      {"empty row of values", 0, 5},
      {"negative byte count", -3, 5},
      {"more than the row buffer", FastSaveDecompressor::kShortRowBytes + 1, 5},
      {"beyond the file", 100, 5},
      {"more values than any row", 4, kMaxSavedRowValues + 1},
  };
  for (const auto& c : cases) {
    StoredBytes bytes;
    // The int16 byte count under test, then four zero bytes for it to claim as the row.
    bytes.Put<int16_t>(c.length).Put<uint32_t>(0);
    BytesFile file(bytes.bytes(), 10);
    FastSaveDecompressor rows(file.reader);
    // The buffer is sized past kMaxSavedRowValues, so the case asking for kMaxSavedRowValues + 1
    // values passes one large enough to hold them.
    uint16_t out[kMaxSavedRowValues + 8];
    EXPECT_EQ(ErrorOf("load_tree", [&] { rows.ReadShortRow(out, nullptr, c.count); }), kInvalidFile)
        << c.what;
  }
  // No values: nothing is read.
  BytesFile nothing({}, 10);
  FastSaveDecompressor rows(nothing.reader);
  int32_t out[1];
  EXPECT_EQ(ErrorOf("load_tree", [&] { rows.ReadIntRow(out, nullptr, 0); }), "");
}

}  // namespace
