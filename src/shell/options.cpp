/*
 * Defines the shell's start-up globals: options, verbosity and start time.
 */
#include "shell/options.h"

ShellOptions gShellOptions;
int gVerbosity = 0;
std::chrono::system_clock::time_point gStartTime;
