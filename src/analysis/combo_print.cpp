/*
 * Joins per-combo values into one blank-separated line, with text chosen by the caller for each
 * NaN, and appends it to the command output. PrintComboValues passes the same NaN text for every
 * position.
 */
#include "analysis/combo_print.h"

#include <cmath>
#include <cstdio>

#include "shell/output.h"

void PrintComboLine(const std::vector<double>& values, const char* format,
                    const std::function<const char*(int)>& nanText) {
  constexpr size_t kLineLimit = 65536;
  std::string line;
  char text[512];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) line += ' ';
    if (std::isnan(values[i])) {
      line += nanText(static_cast<int>(i));
    } else {
      std::snprintf(text, sizeof text, format, values[i]);
      line += text;
    }
    // The limit is checked after each value, so an overlong line throws before OutputText and
    // nothing is printed.
    if (line.size() + 1 >= kLineLimit) ThrowCommandError("buffer too small");
  }
  line += '\n';
  OutputText(line);
}

void PrintComboValues(const std::vector<double>& values, const char* format, const char* nanText) {
  PrintComboLine(values, format, [nanText](int) { return nanText; });
}
