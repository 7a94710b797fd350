#include "shell/variables.h"

#include <cmath>
#include <map>
#include <mutex>

#include "shell/command_handlers.h"
#include "shell/interpreter.h"

namespace {

struct VariableStore {
  std::map<std::string, std::string> values;  // ascending byte order of names
  std::mutex lock;
};

// Never destroyed: the solver thread may still write its variables while the process exits.
VariableStore& Store() {
  static VariableStore& store = *new VariableStore;
  return store;
}

}  // namespace

void SetVariable(const std::string& name, const std::string& value) {
  VariableStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.values[name] = value;
}

std::optional<std::string> FindVariable(const std::string& name) {
  VariableStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void ApplyVarOptions(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::vector<std::string> pieces = SplitNonEmpty(text, '=');
    if (pieces.size() != 2) ThrowCommandError("invalid variable");
    SetVariable(TrimSpaces(pieces[0]), TrimSpaces(pieces[1]));
  }
}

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
  {
    VariableStore& s = Store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& [name, value] : s.values) OutputPrintf("%s %s\n", name.c_str(), value.c_str());
  }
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
