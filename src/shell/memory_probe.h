// Memory probe: the machine's total and available physical memory.
#pragma once

#include <cstdint>

// Last values read from the /proc/meminfo lines "Buffers" and "Cached", in kB. Main thread.
extern uint64_t gMemInfoBuffers;
extern uint64_t gMemInfoCached;

// Refreshes the two values from /proc/meminfo (opened once, then rewound on every call).
// Ends the process with status 102 when the file cannot be opened, 103 when it cannot be read.
void ReadMemInfo();
// Reads at most 2047 bytes of `fd` from its start and scans them; false on a read error.
bool ReadMemInfoFrom(int fd);
// Scans a zero-terminated meminfo text; names that do not occur keep their previous values.
void ScanMemInfo(const char* text);

// Free RAM plus buffers and page cache, in bytes (reads /proc/meminfo).
uint64_t AvailablePhysicalMemory();
