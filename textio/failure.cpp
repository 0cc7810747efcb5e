#include "textio/failure.h"

#include <cstdio>
#include <functional>
#include <new>

#include "textio/channels.h"
#include "textio/console.h"
#include "textio/os.h"

namespace textio {
namespace {

struct TrapState {
  void (*failureHandler)() = nullptr;
  bool handlingFailure = false;
  FailureLocation failureLocation;
  uint8_t failureNumber = 0;
  platform::Outcome outcome = platform::Outcome::success;
  std::string cause;
};
TrapState trap;

// Thrown by the last step of every end; runProcess turns it into the exit status.
struct ProcessEnded {
  uint8_t status;
};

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

constexpr std::string_view kModuleName = "VELMORA ";
// The pause before the key prompt, so that keys still held down are discarded with the rest.
constexpr int kKeyPromptPauseMs = 100;

// Segment: the source file (a hash of its base name); offset: the line of the raise.
FailureLocation locate(std::string_view file, unsigned line) {
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint16_t hash = 0;
  for (char c : file) hash = static_cast<uint16_t>(hash * 31 + static_cast<uint8_t>(c));
  return {hash, static_cast<uint16_t>(line)};
}

[[noreturn]] void untrappedPath(const Failure& failure) {
  std::string line = "\r\n";
  line += failure.number != 0 ? failureMessage(failure.number) : failure.fatalMessage;
  if (failure.withLocation) {
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", failure.location.segment,
                  failure.location.offset);
    line += " in line No line number in module ";
    line += kModuleName;
    line += " at address ";
    line += address;
    line += "\r\n";
  }
  writeConsoleMessage(line);
  if (trap.outcome != platform::Outcome::failure) {
    reportFailure(
        std::string(failure.number != 0 ? failureMessage(failure.number) : failure.fatalMessage));
  }
  commonEnd(EndCause::failure);
}

// The step that runs after a failure: the handler, or the untrapped path.
std::function<void()> afterFailure(const Failure& failure) {
  deselectChannels();
  trap.failureLocation = failure.location;
  trap.failureNumber = failure.number;
  if (trap.handlingFailure || trap.failureHandler == nullptr) {
    return [failure] { untrappedPath(failure); };
  }
  trap.handlingFailure = true;
  return trap.failureHandler;
}

}  // namespace

std::string_view failureMessage(uint8_t number) {
  for (const auto& entry : kFailureMessages) {
    if (entry.number == number) return entry.message;
  }
  return "Unprintable error";
}

void armFailureTrap(void (*handler)()) { trap.failureHandler = handler; }

uint8_t handledFailure() { return trap.failureNumber; }

std::string failureReason(uint8_t number) {
  std::string reason = os().failureReason();
  if (reason.empty()) reason = failureMessage(number);
  return reason;
}

std::string handledFailureReason() { return failureReason(trap.failureNumber); }

void reportFailure(std::string cause) {
  trap.outcome = platform::Outcome::failure;
  trap.cause = std::move(cause);
}

void raiseFailure(uint8_t number, const char* file, unsigned line) {
  throw Failure{number, {}, true, locate(file, line)};
}

void raiseFatalFailure(std::string_view message, bool withLocation, const char* file,
                       unsigned line) {
  throw Failure{0, message, withLocation, locate(file, line)};
}

void endProgram() { commonEnd(EndCause::normal); }

void commonEnd(EndCause cause) {
  trap.handlingFailure = true;
  if (cause == EndCause::termination) trap.outcome = platform::Outcome::terminated;
  closeAllChannels();
  if (cause != EndCause::normal && cause != EndCause::termination && console.started &&
      !console.inputRedirected && !console.outputRedirected) {
    writeConsoleMessage("\r\nHit any key to return to system");
    os().pause(kKeyPromptPauseMs);
    os().flushTypeAhead();
    os().readKey();
    writeConsoleMessage("\r\n");
  }
  restoreConsole();
  exitProcess();
}

void exitProcess() {
  os().endProcess(trap.outcome, trap.cause);
  throw ProcessEnded{static_cast<uint8_t>(trap.outcome == platform::Outcome::success ? 0 : 1)};
}

int runProcess(platform::Platform& platform, void (*program)()) {
  useOs(platform);
  trap = {};
  console = {};
  discardChannels();
  std::function<void()> next = [program] {
    startProcess();
    program();
  };
  for (;;) {
    try {
      next();
      next = endProgram;  // a handler that returns ends the program normally
    } catch (const Failure& failure) {
      next = afterFailure(failure);
    } catch (const std::bad_alloc&) {  // any allocation that fails
      next = afterFailure(Failure{kOutOfMemory, {}, true, locate(__FILE__, __LINE__)});
    } catch (const ProcessEnded& ended) {
      return ended.status;
    }
  }
}

}  // namespace textio
