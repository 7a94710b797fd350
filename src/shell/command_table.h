// The static table of the command language.
#pragma once

#include <span>
#include <string>

#include "shell/output.h"

struct CommandEntry {
  const char* name;
  void (*handler)(const Tokens& tokens);
  // > 0: exact token count, command name included; -1: the handler checks.
  int argumentCount;
};

std::span<const CommandEntry> CommandTable();
const CommandEntry* FindCommand(const std::string& name);
