// Handlers of the variable commands: set, read, default and verify named values.
#include <cmath>

#include "shell/command_handlers.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "shell/variables.h"

void CmdSetValue(const Tokens& tokens) {
  SetVariable(tokens[1], tokens[2]);
  ReplyOk(tokens);
}

void CmdGetValue(const Tokens& tokens) {
  auto value = FindVariable(tokens[1]);
  if (!value) ThrowCommandError("invalid key");
  OutputPrintf("%s %s\n", tokens[1].c_str(), value->c_str());
}

void CmdGetAllValues(const Tokens& tokens) {
  for (const auto& [name, value] : AllVariables()) OutputPrintf("%s %s\n", name.c_str(), value.c_str());
  OutputPrintf("END\n");
}

void CmdDefaultValue(const Tokens& tokens) {
  if (!FindVariable(tokens[1])) SetVariable(tokens[1], tokens[2]);
  ReplyOk(tokens);
}

void CmdVerifyValue(const Tokens& tokens) {
  if (tokens.size() < 3 || tokens.size() > 4) ThrowArgumentError(tokens);
  if (!FindVariable(tokens[1])) ThrowCommandError("invalid key");
  double expected = ParseDouble(tokens[2]);
  double tolerance = tokens.size() == 4 ? ParseDouble(tokens[3]) : 0.0;
  double stored = ParseDouble(LookupVariable(tokens[1]));
  // A NaN among the three numbers fails the check: a comparison with NaN must never pass.
  bool outside = expected - tolerance > stored || stored > expected + tolerance;
  if (std::isnan(expected) || std::isnan(tolerance) || std::isnan(stored) || outside) {
    ThrowCommandError("unexpected value");
  }
  ReplyOk(tokens);
}
