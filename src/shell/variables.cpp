/*
 * Keeps named text values in one process-wide map behind a mutex, built on first use. Each
 * function holds the lock for its whole access, and reads return copies, so callers keep nothing
 * that points into the map. ApplyVarOptions stores texts in order, so a later duplicate name
 * overwrites an earlier one.
 */
#include "shell/variables.h"

#include <map>
#include <mutex>

#include "shell/interpreter.h"
#include "shell/output.h"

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

std::map<std::string, std::string> AllVariables() {
  VariableStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  // The copy is made under the lock, so callers iterate a snapshot that later sets cannot change.
  return s.values;
}

void ClearVariables() {
  VariableStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.values.clear();
}

void ApplyVarOptions(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::vector<std::string> pieces = SplitNonEmpty(text, '=');
    // Throwing here leaves earlier texts' values stored.
    if (pieces.size() != 2) ThrowCommandError("invalid variable");
    SetVariable(TrimSpaces(pieces[0]), TrimSpaces(pieces[1]));
  }
}
