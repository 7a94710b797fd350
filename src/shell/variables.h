// Named text values shared by scripts, front ends and result reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

void SetVariable(const std::string& name, const std::string& value);
std::optional<std::string> FindVariable(const std::string& name);
// Start-up: applies the `var` options in order; throws "invalid variable" on a bad one.
void ApplyVarOptions(const std::vector<std::string>& texts);
