#include "shell/memory_probe.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "shell/output.h"

uint64_t gMemInfoBuffers = 0;
uint64_t gMemInfoCached = 0;

namespace {

int gMemInfoFd = -1;  // opened on first use, kept open for the life of the process

struct WantedName {
  const char* name;
  uint64_t* value;
};
// Sorted by name for the binary search.
constexpr WantedName kWantedNames[] = {{"Buffers", &gMemInfoBuffers}, {"Cached", &gMemInfoCached}};

constexpr size_t kMaxNameLength = 15;

const WantedName* FindWanted(const char* name, size_t length) {
  size_t low = 0, high = sizeof kWantedNames / sizeof kWantedNames[0];
  while (low < high) {
    size_t mid = (low + high) / 2;
    const char* candidate = kWantedNames[mid].name;
    int order = strncmp(candidate, name, length);
    if (order == 0 && candidate[length] != '\0') order = 1;  // candidate is longer
    if (order == 0) return &kWantedNames[mid];
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

// Decimal number after leading blanks; the unit after it is ignored. Saturates instead of
// wrapping on an absurdly long digit run.
uint64_t ParseKilobytes(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void ScanMemInfo(const char* text) {
  const char* pos = text;
  for (;;) {
    const char* colon = strchr(pos, ':');  // may lie on a later line
    if (colon == nullptr) return;
    size_t length = static_cast<size_t>(colon - pos);
    if (length <= kMaxNameLength) {
      if (const WantedName* wanted = FindWanted(pos, length)) *wanted->value = ParseKilobytes(colon + 1);
    }
    const char* newline = strchr(colon, '\n');
    if (newline == nullptr) return;
    pos = newline + 1;
  }
}

bool ReadMemInfoFrom(int fd) {
  char buffer[2048];
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  ScanMemInfo(buffer);
  return true;
}

void ReadMemInfo() {
  if (gMemInfoFd < 0) {
    gMemInfoFd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (gMemInfoFd < 0) {
      fflush(nullptr);
      _exit(102);
    }
  }
  if (!ReadMemInfoFrom(gMemInfoFd)) {
    perror("/proc/meminfo");
    fflush(nullptr);
    _exit(103);
  }
}

uint64_t AvailablePhysicalMemory() {
  struct sysinfo info {};
  sysinfo(&info);
  ReadMemInfo();
  // freeram is taken as bytes (mem_unit is 1 on 64-bit Linux).
  return static_cast<uint64_t>(info.freeram) + (gMemInfoBuffers + gMemInfoCached) * 1024;
}
