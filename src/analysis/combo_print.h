// One-line printing of 1326 per-combo values.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The values joined by single blanks with `format`, a NaN as nanText(position), and a
// newline, appended to the output; a line of 64 KiB or more is the error "buffer too small"
// and prints nothing.
void PrintComboLine(const std::vector<double>& values, const char* format,
                    const std::function<const char*(int)>& nanText);
// The same with one text for every NaN.
void PrintComboValues(const std::vector<double>& values, const char* format, const char* nanText);
