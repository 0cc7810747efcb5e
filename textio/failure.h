// The failure vocabulary: the numbered failures and their messages, and the raising of a
// failure. No operation returns a status: one that cannot complete raises a numbered failure (or
// a fatal one), which abandons the work in progress; the process (textio/process.h) runs the
// handler armed for it, or the untrapped path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

inline constexpr uint8_t kIllegalFunctionCall = 5;
inline constexpr uint8_t kOverflow = 6;
inline constexpr uint8_t kOutOfMemory = 7;
inline constexpr uint8_t kDivisionByZero = 11;
inline constexpr uint8_t kTypeMismatch = 13;
inline constexpr uint8_t kOutOfStringSpace = 14;
inline constexpr uint8_t kStringFormulaTooComplex = 16;
inline constexpr uint8_t kDeviceTimeout = 24;
inline constexpr uint8_t kDeviceFault = 25;
inline constexpr uint8_t kOutOfPaper = 27;
inline constexpr uint8_t kBadFileNameOrNumber = 52;
inline constexpr uint8_t kFileNotFound = 53;
inline constexpr uint8_t kBadFileMode = 54;
inline constexpr uint8_t kFileAlreadyOpen = 55;
inline constexpr uint8_t kDeviceIoError = 57;
inline constexpr uint8_t kDiskFull = 61;
inline constexpr uint8_t kInputPastEndOfFile = 62;
inline constexpr uint8_t kBadFileName = 64;
inline constexpr uint8_t kTooManyFiles = 67;
inline constexpr uint8_t kDeviceUnavailable = 68;
inline constexpr uint8_t kPermissionDenied = 70;
inline constexpr uint8_t kDiskNotReady = 71;
inline constexpr uint8_t kDiskMediaError = 72;
inline constexpr uint8_t kPathFileAccessError = 75;
inline constexpr uint8_t kPathNotFound = 76;

// Why the run ends; all but the normal end ask for a key before the console is given back.
enum class EndCause : uint8_t {
  normal,       // endProgram, the end of the help screen
  failure,      // an untrapped numbered or fatal failure
  breakKey,     // Ctrl-C or Ctrl-Break at a prompt
  termination,  // a request from outside: no key prompt, nobody may be there to answer it
};

// What a break at a prompt or a termination request throws to end the run: the process takes
// it to the common end with its cause.
struct EndRequest {
  EndCause cause;
};

// The place a failure was raised from, shown by the untrapped path as segment:offset.
struct FailureLocation {
  uint16_t segment = 0;
  uint16_t offset = 0;
};
// Segment: the source file (a hash of its base name); offset: the line.
FailureLocation locateFailure(std::string_view file, unsigned line);

// What raiseFailure and raiseFatalFailure throw, caught by the process (and by the console field
// entry, which shows the message and asks again).
struct Failure {
  uint8_t number = 0;             // 1 to 255; 0 for a fatal failure
  std::string_view fatalMessage;  // fatal failures only
  bool withLocation = true;       // false for the start-up failures
  FailureLocation location;
  // Of a failure raised for a call the platform refused or abandoned: the system's own words
  // for why, where it gave them.
  std::string reason;
};

// The message of a numbered failure; "Unprintable error" for a number without one.
std::string_view failureMessage(uint8_t number);
// Why the failure came: the system's own words for a refused or abandoned call, or else the
// failure's message.
std::string failureReason(const Failure& failure);

// The file and line of the raise are taken where it is called (builtins that both compilers have).
[[noreturn]] void raiseFailure(uint8_t number, const char* file = __builtin_FILE(),
                               unsigned line = __builtin_LINE());
// A failure raised for a call the platform refused or abandoned, with the system's words for why.
[[noreturn]] void raiseCallFailure(uint8_t number, std::string reason,
                                   const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE());
[[noreturn]] void raiseFatalFailure(std::string_view message, bool withLocation,
                                    const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE());

}  // namespace textio
