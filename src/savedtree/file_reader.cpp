#include "savedtree/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string WithErrno(const char* text, int number) { return text + std::to_string(number) + ")"; }

}  // namespace

FileReader::FileReader(const char* path) {
  errno = 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw IOException(WithErrno("can't open file (errno ", errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  // Reads of a regular file never block; the flag only mattered for the open itself.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  stream_ = fdopen(fd, "rb");
  if (stream_ == nullptr) {
    const int number = errno;
    close(fd);
    throw IOException(WithErrno("can't open file (errno ", number));
  }
  size_ = static_cast<uint64_t>(info.st_size);
}

FileReader::FileReader(std::FILE* stream, uint64_t size) : stream_(stream), size_(size) {}

FileReader::~FileReader() {
  if (stream_ != nullptr) fclose(stream_);
}

void FileReader::Read(void* buffer, size_t length) {
  if (length == 0) return;
  // The end of a file sets no error number: what is left over from earlier calls is no cause.
  errno = 0;
  // The file is read as it was when opened: bytes appended since are not part of it.
  if (stream_ == nullptr || length > BytesLeft() || fread(buffer, length, 1, stream_) != 1) {
    throw IOException(WithErrno("can't read from file (errno ", errno));
  }
  bytesRead_ += static_cast<int64_t>(length);
}
