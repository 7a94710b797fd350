// Shell state set once at start-up and read by every subsystem.
#pragma once

#include <chrono>
#include <cstdint>

struct ShellOptions {
  uint8_t echo = 0;
  uint8_t color = 0;
  uint8_t terminateonerror = 0;
  uint8_t suppressok = 0;
  uint8_t compactmsg = 0;
};

extern ShellOptions gShellOptions;
// Diagnostic lines in square brackets are printed while this is > 0.
extern int gVerbosity;
extern std::chrono::system_clock::time_point gStartTime;

// The build number and the compilation date and time shown in the banner and variables.
inline constexpr const char* kBuildNumber = "1066";
inline constexpr const char* kProductName = "Velmora";
