#include "textio/process.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/conventions.h"
#include "textio/messages.h"

namespace textio {
namespace {

// Thrown by the last step of every end; runProcess turns it into the exit status.
struct ProcessEnded {
  uint8_t status;
};

constexpr std::string_view kModuleName = "VELMORA ";
// The pause before the key prompt, so that keys still held down are discarded with the rest.
constexpr int kKeyPromptPauseMs = 100;
// The data area, text pool included, and its stack fill one 64 KiB segment.
constexpr uint32_t kDataAreaWithStack = 65536;
constexpr uint16_t kFirstDosVersion = 0x020A;  // 2.10

bool isConsole(platform::Files& files, platform::Handle handle) {
  const auto info = files.deviceInformation(handle);
  return info.status.done() && info.value.isDevice &&
         (info.value.isConsoleInput || info.value.isConsoleOutput);
}

[[noreturn]] void untrappedPath(Process& process, const Failure& failure) {
  std::string line = "\r\n";
  line += failure.number != 0 ? failureMessage(failure.number) : failure.fatalMessage;
  if (failure.withLocation) {
    // Two groups of four hex digits, the colon and the ending zero make 10 bytes, as in 0040:001A.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", failure.location.segment,
                  failure.location.offset);
    line += " in line No line number in module ";
    line += kModuleName;
    line += " at address ";
    line += address;
    line += "\r\n";
  }
  writeConsoleMessage(process.console, line);
  // A cause already given through reportFailure stays; this message does not replace it.
  if (process.trap.outcome != platform::Outcome::failure) {
    reportFailure(process, std::string(failure.number != 0 ? failureMessage(failure.number)
                                                           : failure.fatalMessage));
  }
  commonEnd(process, EndCause::failure);
}

// The step that runs after a failure: the handler, or the untrapped path.
std::function<void()> afterFailure(Process& process, const Failure& failure) {
  Trap& trap = process.trap;
  deselectChannels(process.channels);
  trap.handled = failure;
  // A failure inside the handler or during commonEnd takes the untrapped path too. The step copies
  // the failure, as the caught one is gone when the step runs.
  if (trap.handlingFailure || !trap.failureHandler) {
    return [&process, failure] { untrappedPath(process, failure); };
  }
  trap.handlingFailure = true;
  return trap.failureHandler;
}

}  // namespace

void startProcess(Process& process) {
  Console& console = process.console;
  const platform::DosVersion version = process.machine.version;
  if (version.major < 2) exitProcess(process);
  if (version.word() < kFirstDosVersion) raiseFatalFailure("Requires DOS 2.10 or later", false);
  console.enhancedKeyboard = process.machine.enhancedKeyboard;
  process.host.takeOverInterrupts();
  console.interruptsTakenOver = true;
  const platform::ScreenInformation screen = console.screen.screenInformation();
  console.width = screen.columns;
  console.height = screen.rows;
  console.cursorRow = screen.cursorRow;
  console.cursorColumn = screen.cursorColumn;
  if (console.cursorRow >= console.height) {
    console.cursorRow = static_cast<uint8_t>(console.height - 1);
    console.scrollPending = true;
  }
  if (std::min<uint32_t>(process.machine.grantedMemory, 65536) < kDataAreaWithStack) {
    raiseFatalFailure("Out of memory", false);
  }
  console.outputRedirected = !isConsole(process.channels.files, platform::kStandardOutput);
  console.inputRedirected = !isConsole(process.channels.files, platform::kStandardInput);
  console.savedBreakSetting = process.host.breakChecking();
  process.host.setBreakChecking(false);
  console.started = true;
}

void armFailureTrap(Process& process, std::function<void()> handler) {
  process.trap.failureHandler = std::move(handler);
}

uint8_t handledFailure(const Process& process) { return process.trap.handled.number; }

std::string handledFailureReason(const Process& process) {
  return failureReason(process.trap.handled);
}

void reportFailure(Process& process, std::string cause) {
  process.trap.outcome = platform::Outcome::failure;
  process.trap.cause = std::move(cause);
}

void endProgram(Process& process) { commonEnd(process, EndCause::normal); }

void commonEnd(Process& process, EndCause cause) {
  Console& console = process.console;
  process.trap.handlingFailure = true;
  if (cause == EndCause::termination) process.trap.outcome = platform::Outcome::terminated;
  closeAllChannels(process.channels);
  if (cause != EndCause::normal && cause != EndCause::termination && console.started &&
      !console.inputRedirected && !console.outputRedirected) {
    writeConsoleMessage(console, "\r\nHit any key to return to system");
    console.screen.pause(kKeyPromptPauseMs);
    console.keyboard.flushTypeAhead();
    console.keyboard.readKey();
    writeConsoleMessage(console, "\r\n");
  }
  restoreConsole(console);
  // A handle that is not open refuses the close, which is of no concern here.
  for (platform::Handle handle = platform::kFirstFileHandle; handle <= platform::kLastFileHandle;
       ++handle)
    static_cast<void>(process.channels.files.closeFile(handle));
  exitProcess(process);
}

void exitProcess(Process& process) {
  const Trap& trap = process.trap;
  // The cause is escaped here too, whatever it was made of: shownSafely leaves an escaped text
  // as it is.
  process.host.endProcess(trap.outcome, shownSafely(trap.cause));
  throw ProcessEnded{static_cast<uint8_t>(trap.outcome == platform::Outcome::success ? 0 : 1)};
}

int runProcess(Process& process, const std::function<void()>& program) {
  std::function<void()> next = [&process, &program] {
    startProcess(process);
    program();
  };
  bool memoryFailedInTheEnd = false;
  for (;;) {
    try {
      next();
      next = [&process] { endProgram(process); };  // a handler that returns ends the program
    } catch (const Failure& failure) {
      next = afterFailure(process, failure);
    } catch (const std::bad_alloc&) {  // any allocation that fails
      // Memory that fails the end twice would fail it again each time: the run then ends here
      // with status 1, and the platform's record gives the terminal back as it ends.
      if (process.trap.handlingFailure && std::exchange(memoryFailedInTheEnd, true)) return 1;
      next = afterFailure(process,
                          Failure{kOutOfMemory, {}, true, locateFailure(__FILE__, __LINE__), {}});
    } catch (const EndRequest& request) {
      next = [&process, cause = request.cause] { commonEnd(process, cause); };
    } catch (const ProcessEnded& ended) {
      return ended.status;
    }
  }
}

}  // namespace textio
