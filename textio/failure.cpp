/*
 * Builds the exceptions that carry failures and finds the words for them. Each raise function
 * packs its number or message into a Failure with a location computed from the caller's file and
 * line. The table is searched only when a catcher asks for the words.
 */
#include "textio/failure.h"

namespace textio {
namespace {

struct FailureMessage {
  uint8_t number;
  std::string_view message;
};
constexpr FailureMessage kFailureMessages[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kDivisionByZero, "Division by zero"},
    {kTypeMismatch, "Type mismatch"},
    {kOutOfStringSpace, "Out of string space"},
    {kStringFormulaTooComplex, "String formula too complex"},
    {kDeviceTimeout, "Device timeout"},
    {kDeviceFault, "Device fault"},
    {kOutOfPaper, "Out of paper"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kBadFileMode, "Bad file mode"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

}  // namespace

FailureLocation locateFailure(std::string_view file, unsigned line) {
  // Dropping the directories keeps the location the same wherever the sources are built.
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint16_t hash = 0;
  // Wraps modulo 65536; "ab" gives 97 * 31 + 98 = 3105. The uint8_t cast keeps bytes past 127 from
  // counting as negative where char is signed.
  for (char c : file) hash = static_cast<uint16_t>(hash * 31 + static_cast<uint8_t>(c));
  return {hash, static_cast<uint16_t>(line)};
}

std::string_view failureMessage(uint8_t number) {
  for (const auto& entry : kFailureMessages) {
    if (entry.number == number) return entry.message;
  }
  return "Unprintable error";
}

void raiseFailure(uint8_t number, const char* file, unsigned line) {
  throw Failure{number, {}, true, locateFailure(file, line), {}};
}

std::string failureReason(const Failure& failure) {
  // An empty reason means the system gave no words.
  return failure.reason.empty() ? std::string(failureMessage(failure.number)) : failure.reason;
}

void raiseCallFailure(uint8_t number, std::string reason, const char* file, unsigned line) {
  throw Failure{number, {}, true, locateFailure(file, line), std::move(reason)};
}

void raiseFatalFailure(std::string_view message, bool withLocation, const char* file,
                       unsigned line) {
  // Number 0 marks the failure as fatal. The message is held as a view, so its characters must
  // outlive the handling, as a string literal's do.
  throw Failure{0, message, withLocation, locateFailure(file, line), {}};
}

}  // namespace textio
