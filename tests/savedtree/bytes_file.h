// A FileReader over bytes in memory, standing for a file that holds exactly them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "savedtree/file_reader.h"

struct BytesFile {
  std::vector<uint8_t> bytes;
  std::FILE* stream;
  FileReader reader;  // owns the stream
  BytesFile(const std::vector<uint8_t>& data, int32_t version = -1)
      : bytes(Padded(data)), stream(fmemopen(bytes.data(), bytes.size(), "rb")), reader(stream, data.size()) {
    reader.SetFormatVersion(version);
  }
  // fmemopen needs a buffer of at least one byte; the reader's size keeps reads within data.
  static std::vector<uint8_t> Padded(std::vector<uint8_t> data) {
    data.push_back(0);
    return data;
  }
};
