// The reader of saved-tree files: the file implementation of the storages' BinaryReader and the
// exception it throws when the file cannot be opened or a read comes up short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "storage/storage_interface.h"

// Thrown by value by FileReader and caught by load_tree only. The text carries no "ERROR: "
// prefix and no line end.
class IOException {
 public:
  explicit IOException(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// One per load, owned by load_tree; never shared between threads. The format version is -1
// until the loader has read the file header and stored it.
class FileReader : public BinaryReader {
 public:
  // Opens a regular file for reading. Opening is non-blocking, so a FIFO without a writer
  // cannot hang the command thread. A path that cannot be opened throws IOException "can't
  // open file (errno N)"; one that is no regular file (a directory, FIFO or device) is
  // refused with a null stream and IsRegularFile() false, for the caller's own error.
  explicit FileReader(const char* path);
  // Reads `size` bytes from an open stream, which the reader takes over (tests read from
  // memory this way).
  FileReader(std::FILE* stream, uint64_t size);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Fills exactly `length` bytes; length 0 returns at once. A short read, or one beyond the
  // size the file had when opened, throws IOException "can't read from file (errno N)", N = 0
  // at a plain end of file.
  void Read(void* buffer, size_t length) override;

  bool IsRegularFile() const { return stream_ != nullptr; }
  int64_t BytesRead() const { return bytesRead_; }
  // Bytes between the read position and the end of the file: the bound of every stored count.
  // A file that shrank while it is read still fails cleanly at its real end.
  uint64_t BytesLeft() const {
    const uint64_t read = static_cast<uint64_t>(bytesRead_);
    return read < size_ ? size_ - read : 0;
  }

 private:
  int64_t bytesRead_ = 0;
  std::FILE* stream_ = nullptr;
  uint64_t size_ = 0;
};
