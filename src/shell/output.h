// Output buffer, replies and error texts shared by every command handler.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Tokens = std::vector<std::string>;

// A command error: the message is the whole error line, newline included.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A number argument that cannot be read or is out of its type's range.
struct InvalidValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An internal failure raised as a bare message text; the interpreter ends the process.
struct InternalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends formatted text to the output buffer (main thread only). A format that begins
// with '#' is dropped unless the pass-through flag is set. Never cuts long texts.
void OutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a text unchanged (user texts and error lines are never used as formats).
void OutputText(std::string_view text);
// Appends an error line, or, where the buffer cannot grow to take it (a reply that outgrew
// the memory), writes what the buffer holds and then the line: the line always gets out.
void OutputErrorLine(std::string_view line) noexcept;
// Writes the buffer's non-empty lines to standard output under the output lock; allocates
// nothing.
void FlushOutput() noexcept;
// Any thread: prints straight to standard output under the output lock, then flushes.
void LockedPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintSolverMessage(std::string_view text);
void SetOutputPassThrough(bool on);
// Hands over the pending text and empties the buffer, without writing it (for tests).
std::string TakeOutput();

void ReplyOk(const Tokens& tokens);
[[noreturn]] void ThrowCommandError(const std::string& message);
[[noreturn]] void ThrowArgumentError(const Tokens& tokens);
// Throws a ready error line unchanged (for texts without a command name).
[[noreturn]] void ThrowReadyError(const std::string& line);

// Ends the process at once with status 1 after "fail (%s)" or "fail".
[[noreturn]] void Fatal(const char* message = nullptr);
// Ends the process: flushes the standard-output stream, skips static destructors
// (a solver thread may still be running).
[[noreturn]] void ExitWithStatus(int status);

// The output lock; also taken by redirection so a solver print never meets a half-switched stream.
std::mutex& OutputMutex();

// Number reading with the standard library's rules (stoi / stod): leading blanks, a sign,
// trailing characters ignored. Failure throws InvalidValue, which the interpreter reports
// as "ERROR: Invalid value".
int ParseInt(const std::string& text);
long long ParseInt64(const std::string& text);
double ParseDouble(const std::string& text);

// A copy without leading and trailing blanks (0x20 only); a text of blanks only stays whole.
std::string TrimSpaces(const std::string& text);
// The pieces of a text between separators, empty pieces dropped ("a::b:" gives a, b).
std::vector<std::string> SplitNonEmpty(const std::string& text, char separator);
