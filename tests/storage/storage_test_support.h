// Shared pieces of the storage tests: per-hand arrays from values and back, the rows of a river
// storage, hand-made stored layouts (a little-endian byte builder) and a reader over the bytes
// that fails like a short file read when they run out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "model/hand_array.h"
#include "storage/storage_interface.h"

inline HandArray ArrayOf(const std::vector<float>& values) {
  HandArray array;
  array.Resize(static_cast<int32_t>(values.size()), /*usePool=*/false);
  std::copy(values.begin(), values.end(), array.data);
  return array;
}

// The values of an array; a lazy zero array reads as zeros.
inline std::vector<float> ValuesOf(const HandArray& array) {
  if (array.data == nullptr) return std::vector<float>(array.count, 0.0f);
  return std::vector<float>(array.data, array.data + array.count);
}

// One action row of a river storage block, over the block's hands.
template <typename Storage>
auto RowOf(const Storage& storage, int32_t turn, int32_t river, int32_t action) {
  const auto* row = storage.ActionRow(turn, river, action);
  using Element = std::remove_cv_t<std::remove_pointer_t<decltype(row)>>;
  return std::vector<Element>(row, row + storage.HandCount(turn, river));
}

class StoredBytes {
 public:
  template <typename T>
  StoredBytes& Put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  template <typename T>
  StoredBytes& PutAll(const std::vector<T>& values) {
    for (T v : values) Put(v);
    return *this;
  }
  // A lock-record part without a mask.
  StoredBytes& Flags(uint32_t flags) { return Put(flags); }
  // A lock-record part with a combo mask given as runs (0-bytes first).
  StoredBytes& MaskRuns(uint32_t flags, int16_t length, const std::vector<int16_t>& runs) {
    Put(flags).Put(length).Put(static_cast<int16_t>(runs.size()));
    return PutAll(runs);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

class BytesReader : public BinaryReader {
 public:
  // A format version of -1 leaves it unknown, as a fresh reader has it.
  explicit BytesReader(std::vector<uint8_t> bytes, int32_t formatVersion = -1) : bytes_(std::move(bytes)) {
    SetFormatVersion(formatVersion);
  }
  void Read(void* buffer, size_t length) override {
    if (length > bytes_.size() - position_) throw std::runtime_error("short read");
    std::memcpy(buffer, bytes_.data() + position_, length);
    position_ += length;
  }
  size_t Left() const { return bytes_.size() - position_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// Collects what a Save writes.
class CollectedBytes : public BinaryWriter {
 public:
  void Write(const void* buffer, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + length);
  }
  std::vector<uint8_t> bytes;
};

// The load must refuse what the reader holds with the incompatible-data error.
template <typename Loadable>
void ExpectLoadRefused(Loadable& target, BinaryReader& reader, const std::string& what) {
  try {
    target.Load(reader);
    ADD_FAILURE() << what << " loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ERROR: incompatible data") << what;
  }
}

// Every proper prefix of a complete layout fails as a short read (never a read past the end,
// which AddressSanitizer would catch). make() returns a fresh allocated storage.
template <typename MakeStorage>
void ExpectEveryTruncationFails(const std::vector<uint8_t>& complete, int32_t formatVersion,
                                MakeStorage make) {
  for (size_t cut = 0; cut < complete.size(); ++cut) {
    auto storage = make();
    BytesReader reader(std::vector<uint8_t>(complete.begin(), complete.begin() + cut), formatVersion);
    EXPECT_THROW(storage->Load(reader), std::runtime_error) << "cut at " << cut;
  }
}
