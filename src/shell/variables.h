// Named text values shared by scripts, front ends and result reports.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

void SetVariable(const std::string& name, const std::string& value);
std::optional<std::string> FindVariable(const std::string& name);
// A copy of every value by name, in ascending byte order of the names.
std::map<std::string, std::string> AllVariables();
// Drops every value, as before start-up sets the first ones (tests that share one process).
void ClearVariables();
// Start-up: applies the `var` options in order; throws "invalid variable" on a bad one.
void ApplyVarOptions(const std::vector<std::string>& texts);
