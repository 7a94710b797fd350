// Running a handler the way the interpreter does, for tests that check error lines.
#pragma once

#include <string>

#include "shell/interpreter.h"
#include "shell/output.h"

// The error line that f throws when run as `command`, "" when it succeeds. A number that
// cannot be read gives the line the interpreter prints for it.
template <typename F>
std::string ErrorOf(const std::string& command, F&& f) {
  gCurrentCommand = command;
  try {
    f();
  } catch (const CommandError& e) {
    return e.what();
  } catch (const InvalidValue&) {
    return "ERROR: Invalid value\n";
  }
  return "";
}

// The same for a handler given its tokens.
inline std::string ErrorOf(void (*handler)(const Tokens&), const Tokens& tokens) {
  return ErrorOf(tokens[0], [&] { handler(tokens); });
}
