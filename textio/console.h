// The console: text written to the screen (wrapping at the width, scrolling rows 1 to H-1) or to
// redirected standard output, the break at a prompt, and giving the console back at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "textio/text.h"

namespace textio {

// What the redirected answers have given for the field being entered since its prompt was first
// shown: whether any byte but a line feed was read, and, once they ended or could not be read,
// the unfinished line.
struct AnswerSoFar {
  bool started = false;
  bool unreadable = false;
  std::string unfinished;
};

struct Console {
  // Holds the faces of the platform that it uses.
  explicit Console(platform::Platform& platform)
      : screen(platform), keyboard(platform), standardStreams(platform), host(platform) {}

  platform::Screen& screen;
  platform::Keyboard& keyboard;
  platform::Files& standardStreams;  // handles 0 and 1, when they are redirected
  platform::HostProcess& host;       // for the termination requests that end its waits
  uint8_t width = 80;                // W
  uint8_t height = 25;  // H; rows 1 to H-1 are the text window, row H the key-label line
  uint8_t cursorRow = 1;
  uint8_t cursorColumn = 1;  // 1 to W+1; W+1: the row is full, the next character wraps
  bool inputRedirected = false;
  bool outputRedirected = false;
  bool savedBreakSetting = false;
  bool screenUsed = false;
  bool scrollPending = false;  // started on row H: the window scrolls once at the first write
  bool enhancedKeyboard = false;
  bool keyLineShown = false;         // the key-label line on row H (Ctrl-T)
  bool interruptsTakenOver = false;  // by the start, to be given back by restoreConsole
  std::string lineSoFar;             // written to the screen since the last line end: a prompt
  // The text window as the program drew it, rows 1 to H-1 from the first, a row missing or
  // short being blank. A row keeps what a wider window showed past W until it is written to W.
  std::vector<std::string> window;
  bool started = false;
  AnswerSoFar answerSoFar;  // the redirected answer to the field being entered
};

void printText(Console& console, TextArg text);
void printLine(Console& console, TextArg text);
void printScreenLineEnd(Console& console);
// "*Break*", then the run ends through the common end.
[[noreturn]] void breakProgram(Console& console);
void restoreConsole(Console& console);

// Screen primitives shared with the line editor.
// The first write to the screen: makes the scroll left over from the start.
void claimScreen(Console& console);
void writeScreen(Console& console, std::string_view characters);  // at the cursor, wrapping at W
void screenLineEnd(Console& console);
// Cells of the text window, rows 1 to H-1, drawn and kept in the window's record.
void writeWindowCells(Console& console, int row, int column, std::string_view cells);
// Scrolls rows 1 to H-1 up by one row.
void scrollWindow(Console& console);
// The window takes a new size and is drawn again whole from its record: the rows above keptAbove
// as they were, moved up as far as needed to keep that row in the window, the rest blank. The row
// that keptAbove now is.
int resizeWindow(Console& console, uint8_t columns, uint8_t rows, int keptAbove);
void beep(Console& console);
// The messages of the end ("*Break*", the untrapped message, the key prompt) through direct
// console output: to standard output before the start is done or when it is redirected, else
// at the screen cursor. "\r\n" is a line end.
void writeConsoleMessage(Console& console, std::string_view message);
// Ends the run through the common end when a termination request has arrived.
void endIfTerminationRequested(platform::HostProcess& host);

}  // namespace textio
