#include "textio/console.h"

#include <algorithm>
#include <string>

#include "platform/conventions.h"
#include "textio/failure.h"
#include "textio/os.h"

namespace textio {

ConsoleState console;

namespace {

// The data area, text pool included, and its stack fill one 64 KiB segment.
constexpr uint32_t kDataAreaWithStack = 65536;
constexpr uint16_t kFirstDosVersion = 0x020A;  // 2.10

bool isConsole(platform::Handle handle) {
  const auto info = os().deviceInformation(handle);
  return info.status.done() && info.value.isDevice &&
         (info.value.isConsoleInput || info.value.isConsoleOutput);
}

// Every byte is a write of its own; errors are ignored.
void writeRedirected(std::string_view bytes) {
  os().writeEachByte(platform::kStandardOutput, platform::bytesOf(bytes));
}

}  // namespace

void startProcess() {
  const platform::DosVersion version = os().dosVersion();
  if (version.major < 2) exitProcess();
  if (version.word() < kFirstDosVersion) raiseFatalFailure("Requires DOS 2.10 or later", false);
  console.enhancedKeyboard = os().enhancedKeyboard();
  os().takeOverInterrupts();
  console.interruptsTakenOver = true;
  const platform::ScreenInformation screen = os().screenInformation();
  console.width = screen.columns;
  console.height = screen.rows;
  console.cursorRow = screen.cursorRow;
  console.cursorColumn = screen.cursorColumn;
  if (console.cursorRow >= console.height) {
    console.cursorRow = static_cast<uint8_t>(console.height - 1);
    console.scrollPending = true;
  }
  if (std::min<uint32_t>(os().grantedMemory(), 65536) < kDataAreaWithStack) {
    raiseFatalFailure("Out of memory", false);
  }
  console.outputRedirected = !isConsole(platform::kStandardOutput);
  console.inputRedirected = !isConsole(platform::kStandardInput);
  console.savedBreakSetting = os().breakChecking();
  os().setBreakChecking(false);
  console.started = true;
}

// The cursor stays hidden while output is written; the line editor shows it while it waits.
void claimScreen() {
  if (console.screenUsed) return;
  console.screenUsed = true;
  os().setCursorShape(platform::CursorShape::hidden);
  if (console.scrollPending) {
    console.scrollPending = false;
    os().scrollUp(1, static_cast<uint8_t>(console.height - 1));
  }
}

void writeScreen(std::string_view characters) {
  claimScreen();
  console.lineSoFar += characters;
  while (!characters.empty()) {
    if (console.cursorColumn == console.width + 1) screenLineEnd();
    const size_t room = console.width + 1 - console.cursorColumn;
    const size_t run = std::min(room, characters.size());
    os().writeCells(console.cursorRow, console.cursorColumn,
                    platform::bytesOf(characters.substr(0, run)));
    console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + run);
    characters.remove_prefix(run);
  }
}

void screenLineEnd() {
  claimScreen();
  console.lineSoFar.clear();
  console.cursorColumn = 1;
  if (console.cursorRow >= console.height - 1) {
    os().scrollUp(1, static_cast<uint8_t>(console.height - 1));
  } else {
    ++console.cursorRow;
  }
}

void printText(TextArg text) {
  if (console.outputRedirected) {
    writeRedirected(text.bytes());
  } else {
    writeScreen(text.bytes());
  }
  text.consume();
}

// Redirected, an empty text makes no write of its own before the line end.
void printLine(TextArg text) {
  if (console.outputRedirected) {
    if (!text.bytes().empty()) writeRedirected(text.bytes());
    writeRedirected("\r\n");
  } else {
    writeScreen(text.bytes());
    screenLineEnd();
  }
  text.consume();
}

void printScreenLineEnd() { screenLineEnd(); }

void beep() { os().directConsoleOutput(platform::kBell); }

void writeConsoleMessage(std::string_view message) {
  if (!console.started || console.outputRedirected) {
    for (char c : message) os().directConsoleOutput(static_cast<uint8_t>(c));
    return;
  }
  for (;;) {
    const size_t end = message.find("\r\n");
    writeScreen(message.substr(0, end));
    if (end == std::string_view::npos) return;
    screenLineEnd();
    message.remove_prefix(end + 2);
  }
}

void breakProgram() {
  os().flushTypeAhead();
  writeConsoleMessage("*Break*");
  commonEnd(EndCause::breakKey);
}

void endIfTerminationRequested() {
  if (!os().terminationRequested()) return;
  commonEnd(EndCause::termination);
}

void restoreConsole() {
  if (console.started) {
    if (console.screenUsed) {
      const std::string blank(console.width, ' ');
      os().writeCells(console.height, 1, platform::bytesOf(blank));
      os().setCursorPosition(console.cursorRow, std::min(console.cursorColumn, console.width));
      os().setCursorShape(platform::CursorShape::original);
    }
    os().setBreakChecking(console.savedBreakSetting);
  }
  if (console.interruptsTakenOver) {
    os().restoreInterrupts();
    console.interruptsTakenOver = false;
  }
  // A handle that is not open refuses the close, which is of no concern here.
  for (platform::Handle handle = platform::kFirstFileHandle; handle <= platform::kLastFileHandle;
       ++handle)
    static_cast<void>(os().closeFile(handle));
}

}  // namespace textio
