#include "shell/output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shell/interpreter.h"
#include "shell/options.h"

namespace {

struct OutputBuffer {
  std::string text;
  std::mutex lock;
  bool passThrough = false;
};

// Never destroyed: the solver thread may still print while the process runs its exit handlers.
OutputBuffer& Buffer() {
  static OutputBuffer& buffer = *new OutputBuffer;
  return buffer;
}

// Formats into a 64 KiB stack buffer; a longer result is formatted again on the heap so
// that no text is ever cut.
std::string FormatV(const char* format, va_list args) {
  char stackBuffer[65536];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof stackBuffer) return std::string(stackBuffer, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(n);
  return big;
}

// Writes the non-empty lines of `text`, each ended by a newline (a last line without one gets
// it), straight to standard output; the caller holds the output lock.
void WriteLines(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      // Each piece is written as a C string: a NUL byte ends it.
      size_t length = strnlen(text.data() + start, end - start);
      fwrite(text.data() + start, 1, length, stdout);
      fputc('\n', stdout);
    }
    start = end + 1;
  }
}

}  // namespace

std::mutex& OutputMutex() { return Buffer().lock; }

void OutputText(std::string_view text) {
  OutputBuffer& b = Buffer();
  if (!text.empty() && text[0] == '#' && !b.passThrough) return;
  b.text.append(text);
}

void OutputErrorLine(std::string_view line) noexcept {
  OutputBuffer& b = Buffer();
  try {
    b.text.append(line);
    return;
  } catch (const std::bad_alloc&) {
  }
  FlushOutput();
  std::lock_guard<std::mutex> guard(b.lock);
  WriteLines(line);
}

void OutputPrintf(const char* format, ...) {
  OutputBuffer& b = Buffer();
  if (format[0] == '#' && !b.passThrough) return;
  va_list args;
  va_start(args, format);
  b.text += FormatV(format, args);
  va_end(args);
}

void SetOutputPassThrough(bool on) { Buffer().passThrough = on; }

std::string TakeOutput() {
  OutputBuffer& b = Buffer();
  std::string text;
  text.swap(b.text);
  b.passThrough = false;
  return text;
}

void FlushOutput() noexcept {
  OutputBuffer& b = Buffer();
  if (b.text.empty()) return;
  // Written from the buffer itself (only this thread changes it): a copy of a reply that
  // outgrew the memory could not be had.
  std::lock_guard<std::mutex> guard(b.lock);
  WriteLines(b.text);
  b.text.clear();
  b.passThrough = false;
}

void LockedPrintf(const char* format, ...) {
  // Formatted straight into the stream, without the heap: the lines of failed allocations
  // come through here.
  std::lock_guard<std::mutex> guard(Buffer().lock);
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
}

void PrintSolverMessage(std::string_view text) {
  std::lock_guard<std::mutex> guard(Buffer().lock);
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

void ReplyOk(const Tokens& tokens) {
  if (gShellOptions.suppressok) return;
  OutputPrintf("%s ok!\n", tokens.empty() ? "" : tokens[0].c_str());
}

namespace {
// Error lines are built in a 256-byte buffer: a longer line keeps its first 255 bytes.
[[noreturn]] void ThrowFormatted(const char* format, const std::string& a, const std::string& b) {
  char line[256];
  snprintf(line, sizeof line, format, a.c_str(), b.c_str());
  throw CommandError(line);
}
}  // namespace

void ThrowCommandError(const std::string& message) {
  ThrowFormatted("ERROR: %s %s\n", gCurrentCommand, message);
}

void ThrowArgumentError(const Tokens& tokens) {
  ThrowFormatted("ERROR: %s%s incorrect or missing argument\n", tokens.empty() ? "" : tokens[0], "");
}

void ThrowReadyError(const std::string& line) { throw CommandError(line); }

void Fatal(const char* message) {
  if (message != nullptr) {
    printf("fail (%s)\n", message);
  } else {
    puts("fail");
  }
  ExitWithStatus(1);
}

void ExitWithStatus(int status) {
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

namespace {
template <typename Convert>
auto ConvertNumber(const std::string& text, Convert convert) {
  try {
    return convert(text);
  } catch (const std::logic_error&) {  // invalid_argument or out_of_range
    throw InvalidValue(text);
  }
}
}  // namespace

int ParseInt(const std::string& text) {
  return ConvertNumber(text, [](const std::string& t) { return std::stoi(t); });
}
long long ParseInt64(const std::string& text) {
  return ConvertNumber(text, [](const std::string& t) { return std::stoll(t); });
}
double ParseDouble(const std::string& text) {
  return ConvertNumber(text, [](const std::string& t) { return std::stod(t); });
}

std::vector<std::string> SplitNonEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return text;
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}
