/*
 * Puts text on the console, either as plain bytes when output is redirected or as cells at a
 * cursor position kept in Console. On the screen path, writeScreen claims the screen, splits the
 * text into runs that fit the row, and has writeWindowCells draw and record each run. The record
 * scrolls along with the screen, so resizeWindow can redraw from it without reading the screen
 * back. A break or termination leaves by throwing EndRequest, and restoreConsole uses the flags in
 * Console to tell what must be given back.
 */
#include "textio/console.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/conventions.h"
#include "textio/failure.h"

namespace textio {

namespace {

// Every byte is a write of its own; errors are ignored.
void writeRedirected(Console& console, std::string_view bytes) {
  console.standardStreams.writeEachByte(platform::kStandardOutput, platform::bytesOf(bytes));
}

// Column 1 of the next row, scrolling the window on its last row.
void nextRow(Console& console) {
  console.cursorColumn = 1;
  // With H = 25 the cursor stays on row 24 while the text moves up; a cursor on row 25 is not
  // moved down either.
  if (console.cursorRow >= console.height - 1) {
    scrollWindow(console);
  } else {
    ++console.cursorRow;
  }
}

}  // namespace

// The cursor stays hidden while output is written; the line editor shows it while it waits.
void claimScreen(Console& console) {
  if (console.screenUsed) return;
  console.screenUsed = true;
  console.screen.setCursorShape(platform::CursorShape::hidden);
  if (console.scrollPending) {
    console.scrollPending = false;
    scrollWindow(console);
  }
}

void writeWindowCells(Console& console, int row, int column, std::string_view cells) {
  console.screen.writeCells(static_cast<uint8_t>(row), static_cast<uint8_t>(column),
                            platform::bytesOf(cells));
  // Row H is drawn but not recorded, so a scroll or resize never carries it into the text window.
  if (row < 1 || row >= console.height) return;
  const auto index = static_cast<size_t>(row);
  const auto from = static_cast<size_t>(column - 1);
  if (console.window.size() < index) console.window.resize(index);
  std::string& kept = console.window[index - 1];
  const size_t end = from + cells.size();
  if (kept.size() < end) kept.resize(end, ' ');
  kept.replace(from, cells.size(), cells);
  // With W = 40 and 80 cells kept, a write ending at column 40 cuts the row to 40, while one
  // ending at 39 keeps all 80.
  if (end >= console.width) kept.resize(end);  // written to W: a wider past is gone
}

void scrollWindow(Console& console) {
  console.screen.scrollUp(1, static_cast<uint8_t>(console.height - 1));
  // No blank row is appended, because a row missing from the record already counts as blank.
  if (!console.window.empty()) console.window.erase(console.window.begin());
}

int resizeWindow(Console& console, uint8_t columns, uint8_t rows, int keptAbove) {
  console.width = columns;
  console.height = rows;
  const int lastRow = rows - 1;
  // From keptAbove 24 to 10 rows, the last text row is 9 and the shift 15: of the 23 rows above,
  // the last 8 stay and 9 is returned. The cursor fields are left unchanged.
  const int shift = std::max(0, keptAbove - lastRow);
  console.window.resize(
      static_cast<size_t>(std::clamp(keptAbove - 1, 0, static_cast<int>(console.window.size()))));
  const size_t dropped = std::min(static_cast<size_t>(shift), console.window.size());
  console.window.erase(console.window.begin(),
                       console.window.begin() + static_cast<std::ptrdiff_t>(dropped));
  for (int row = 1; row <= lastRow; ++row) {
    const auto index = static_cast<size_t>(row);
    std::string cells = index <= console.window.size()
                            ? console.window[index - 1].substr(0, columns)
                            : std::string();
    cells.resize(columns, ' ');
    // Drawn directly, since writeWindowCells would cut the recorded row to the new width and lose
    // its wider part.
    console.screen.writeCells(static_cast<uint8_t>(row), 1, platform::bytesOf(cells));
  }
  return keptAbove - shift;
}

// A row the text fills is left at column W+1; the next character wraps to a row of its own.
void writeScreen(Console& console, std::string_view characters) {
  claimScreen(console);
  console.lineSoFar += characters;
  while (!characters.empty()) {
    // At W = 80, 100 characters from column 1 fill one row, then wrap and leave the cursor at
    // column 21. Wrapping here first also keeps room above zero, so each pass makes progress.
    if (console.cursorColumn == console.width + 1) nextRow(console);
    const size_t room = console.width + 1 - console.cursorColumn;
    const size_t run = std::min(room, characters.size());
    writeWindowCells(console, console.cursorRow, console.cursorColumn, characters.substr(0, run));
    console.cursorColumn = static_cast<uint8_t>(console.cursorColumn + run);
    characters.remove_prefix(run);
  }
}

void screenLineEnd(Console& console) {
  claimScreen(console);
  console.lineSoFar.clear();
  // After a row filled exactly to W this moves down just one row, as the wrap was still pending.
  nextRow(console);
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

void beep(Console& console) { console.screen.directConsoleOutput(platform::kBell); }

void writeConsoleMessage(Console& console, std::string_view message) {
  if (!console.started || console.outputRedirected) {
    for (char c : message) console.screen.directConsoleOutput(static_cast<uint8_t>(c));
    return;
  }
  for (;;) {
    const size_t end = message.find("\r\n");
    writeScreen(console, message.substr(0, end));
    // The last piece has no line end after it, so the cursor stays behind the message.
    if (end == std::string_view::npos) return;
    screenLineEnd(console);
    message.remove_prefix(end + 2);
  }
}

void breakProgram(Console& console) {
  console.keyboard.flushTypeAhead();
  writeConsoleMessage(console, "*Break*");
  throw EndRequest{EndCause::breakKey};
}

void endIfTerminationRequested(platform::HostProcess& host) {
  if (host.terminationRequested()) throw EndRequest{EndCause::termination};
}

void restoreConsole(Console& console) {
  if (console.started) {
    if (console.screenUsed) {
      const std::string blank(console.width, ' ');
      console.screen.writeCells(console.height, 1, platform::bytesOf(blank));
      // Column W+1 marks a pending wrap and is not a real column, so 81 becomes 80 at W = 80.
      console.screen.setCursorPosition(console.cursorRow,
                                       std::min(console.cursorColumn, console.width));
      console.screen.setCursorShape(platform::CursorShape::original);
    }
    console.host.setBreakChecking(console.savedBreakSetting);
  }
  // Tested apart from started, so interrupts are given back even if the start never finished;
  // clearing the flag keeps a second call from restoring them again.
  if (console.interruptsTakenOver) {
    console.host.restoreInterrupts();
    console.interruptsTakenOver = false;
  }
}

}  // namespace textio
