/*
 * Text goes either to the screen or, when output is redirected, byte by byte to standard output.
 * The screen path keeps its own cursor in Console: writeScreen places cells and advances the
 * column, screenLineEnd moves to the next row or scrolls, and both first go through claimScreen.
 * Ending a run is an EndRequest exception, and restoreConsole undoes only what the flags in
 * Console say was changed.
 */
#include "textio/console.h"

#include <algorithm>
#include <string>

#include "platform/conventions.h"
#include "textio/failure.h"

namespace textio {

namespace {

// Every byte is a write of its own; errors are ignored.
void writeRedirected(Console& console, std::string_view bytes) {
  console.os.writeEachByte(platform::kStandardOutput, platform::bytesOf(bytes));
}

}  // namespace

// The cursor stays hidden while output is written; the line editor shows it while it waits.
void claimScreen(Console& console) {
  if (console.screenUsed) return;
  console.screenUsed = true;
  console.os.setCursorShape(platform::CursorShape::hidden);
  if (console.scrollPending) {
    console.scrollPending = false;
    console.os.scrollUp(1, static_cast<uint8_t>(console.height - 1));
  }
}

void writeScreen(Console& console, std::string_view characters) {
  claimScreen(console);
  console.lineSoFar += characters;
  while (!characters.empty()) {
    // The wrap waits for a further character, so text that exactly fills a row causes no empty
    // row. With width 80 and the cursor in column 79, five characters write two, leave the column
    // at 81, wrap here, then write three and end in column 4.
    if (console.cursorColumn == console.width + 1) screenLineEnd(console);
    const size_t room = console.width + 1 - console.cursorColumn;
    const size_t run = std::min(room, characters.size());
    console.os.writeCells(console.cursorRow, console.cursorColumn,
                          platform::bytesOf(characters.substr(0, run)));
    console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + run);
    characters.remove_prefix(run);
  }
}

void screenLineEnd(Console& console) {
  claimScreen(console);
  console.lineSoFar.clear();
  console.cursorColumn = 1;
  // On the window's last row (24 when the height is 25) the text moves up and the cursor row
  // stays, which keeps row H out of the scrolling.
  if (console.cursorRow >= console.height - 1) {
    console.os.scrollUp(1, static_cast<uint8_t>(console.height - 1));
  } else {
    ++console.cursorRow;
  }
}

void printText(Console& console, TextArg text) {
  if (console.outputRedirected) {
    writeRedirected(console, text.bytes());
  } else {
    writeScreen(console, text.bytes());
  }
  text.consume();
}

// Redirected, an empty text makes no write of its own before the line end.
void printLine(Console& console, TextArg text) {
  if (console.outputRedirected) {
    if (!text.bytes().empty()) writeRedirected(console, text.bytes());
    writeRedirected(console, "\r\n");
  } else {
    writeScreen(console, text.bytes());
    screenLineEnd(console);
  }
  text.consume();
}

void printScreenLineEnd(Console& console) { screenLineEnd(console); }

void beep(Console& console) { console.os.directConsoleOutput(platform::kBell); }

void writeConsoleMessage(Console& console, std::string_view message) {
  if (!console.started || console.outputRedirected) {
    for (char c : message) console.os.directConsoleOutput(static_cast<uint8_t>(c));
    return;
  }
  for (;;) {
    const size_t end = message.find("\r\n");
    // Without a further line end, end is npos and substr takes the whole rest.
    writeScreen(console, message.substr(0, end));
    if (end == std::string_view::npos) return;
    screenLineEnd(console);
    message.remove_prefix(end + 2);
  }
}

void breakProgram(Console& console) {
  console.os.flushTypeAhead();
  writeConsoleMessage(console, "*Break*");
  throw EndRequest{EndCause::breakKey};
}

void endIfTerminationRequested(platform::Platform& os) {
  if (os.terminationRequested()) throw EndRequest{EndCause::termination};
}

void restoreConsole(Console& console) {
  if (console.started) {
    if (console.screenUsed) {
      // Clears row H with direct cell writes, since writeScreen would move the cursor position
      // that is restored next.
      const std::string blank(console.width, ' ');
      console.os.writeCells(console.height, 1, platform::bytesOf(blank));
      // A full row leaves the column at width + 1, which is off the screen, so 81 becomes 80.
      console.os.setCursorPosition(console.cursorRow,
                                   std::min(console.cursorColumn, console.width));
      console.os.setCursorShape(platform::CursorShape::original);
    }
    console.os.setBreakChecking(console.savedBreakSetting);
  }
  // Tested apart from started, so interrupts are given back even if the start was not completed;
  // clearing the flag keeps a second call from restoring them again.
  if (console.interruptsTakenOver) {
    console.os.restoreInterrupts();
    console.interruptsTakenOver = false;
  }
  // A handle that is not open refuses the close, which is of no concern here.
  for (platform::Handle handle = platform::kFirstFileHandle; handle <= platform::kLastFileHandle;
       ++handle)
    static_cast<void>(console.os.closeFile(handle));
}

}  // namespace textio
