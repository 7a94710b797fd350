// Line interpreter: reading, tokenising, expanding and executing command lines.
#pragma once

#include <cstdio>
#include <string>

#include "shell/output.h"

extern std::string gCurrentCommand;
extern std::string gSkipLabel;

// Reads one line; LF, CR or CR LF end it. Returns false only when no byte was read.
bool ReadLine(FILE* stream, std::string& line);
Tokens TokenizeLine(const std::string& line);
Tokens ExpandVariables(const Tokens& tokens);
std::string LookupVariable(const std::string& name);
void ExecuteCommandLine(const Tokens& tokens);
void CheckArgumentCount(const Tokens& tokens, int count);
void SetTextColor(int n);
void ResetTextColor();
