// Hand-made stored layouts for the storage load tests: a little-endian byte builder and a
// reader over the bytes that fails like a short file read when they run out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "storage/storage_interface.h"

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
  BytesReader(std::vector<uint8_t> bytes, int32_t formatVersion) : bytes_(std::move(bytes)) {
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
