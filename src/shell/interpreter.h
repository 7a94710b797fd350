// Line interpreter: reading, tokenising, expanding and executing command lines.
#pragma once

#include <cstdio>
#include <string>

#include "shell/output.h"

extern std::string gCurrentCommand;
extern std::string gSkipLabel;

// Reads one line; LF, CR or CR LF end it. Returns false only when no byte was read. Memory
// for the line that cannot be had throws bad_alloc with the part read in `line`.
bool ReadLine(FILE* stream, std::string& line);
// Reads and runs the lines of standard input's kind to the end of the stream. A line that
// cannot be held answers "ERROR: <its first word> out of memory", as a command that runs out,
// and the next line is read.
void ExecuteInputLines(FILE* stream);
Tokens TokenizeLine(const std::string& line);
Tokens ExpandVariables(const Tokens& tokens);
std::string LookupVariable(const std::string& name);
void ExecuteCommandLine(const Tokens& tokens);
void CheckArgumentCount(const Tokens& tokens, int count);
void SetTextColor(int n);
void ResetTextColor();
