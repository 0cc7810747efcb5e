// The Windows console as the PC's text screen and keyboard. The text screen is the visible
// window of the console's screen buffer, which the buffer may exceed in height and width; the
// keyboard is the console's input events, read with processed input off while Ctrl-C checking
// is off; a change of the window's size is a screen change. The screen is painted in the colours
// the console had at start, which stay its colours for text. Given back, in the destructor at the
// latest, the console has the input mode and cursor found at start.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_signals.h"
#include "platform/windows/windows_standard_streams.h"

namespace platform {

class WindowsTerminal {
 public:
  // The keyboard is the console on standard input, if it is one; the screen the console on
  // standard output, else the one of that keyboard. The output of the streams goes out before
  // every wait for a key and before the console is given back; the signals bring the Ctrl-C and
  // Break keys of control events and end a wait for a key.
  WindowsTerminal(WindowsStandardStreams& streams, WindowsSignals& signals);
  ~WindowsTerminal();
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;

  // Ctrl-Break checking is the console's processed input. Off, the keyboard gives raw key
  // events: Ctrl-C arrives as a key, nothing is echoed or held back for a line, and a new
  // window size is reported.
  bool breakChecking() const;
  void setBreakChecking(bool on);

  // The screen as the program last took it, with the cursor where the console has it.
  ScreenInformation screenInformation() const;
  void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters);
  void scrollUp(uint8_t top, uint8_t bottom);
  void setCursorPosition(uint8_t row, uint8_t column);
  void setCursorShape(CursorShape shape);

  bool keyWaiting();
  // Without a keyboard no key can come, which ends the run like a termination request.
  Key readKey();
  // Before each wait the window is looked at again: the console reports a new buffer size, but
  // not a new height of a window inside a taller buffer.
  std::optional<ScreenChange> waitForKey();
  // Flushed type-ahead takes a pending Break or Ctrl-C of a control event with it.
  void flushTypeAhead();

  // The console as it was at start, once; every later call only tells the signals again.
  void giveBack();
  // The key prompt of the program's end on the console, after a line that standard error did
  // not show there.
  void holdWindow(std::string_view line);

 private:
  COORD cell(uint8_t row, uint8_t column) const;  // a window position in the screen buffer
  std::optional<TextScreen> readTextScreen(COORD* cursor = nullptr) const;
  std::optional<ScreenChange> takeScreenChange();
  void collectKeys(bool wait);

  WindowsStandardStreams& streams_;
  WindowsSignals& signals_;
  HANDLE keyboard_ = nullptr;  // the console on standard input, if it is one
  HANDLE screen_ = nullptr;    // the console's screen buffer, if there is one
  bool ownScreenHandle_ = false;
  std::optional<DWORD> inputModeAtStart_;
  std::optional<CONSOLE_CURSOR_INFO> cursorAtStart_;
  WORD attribute_ = 7;  // of every cell the program paints: the console's colours at start
  TextScreen textScreen_;
  bool bufferResized_ = false;  // reported by the console since the last screen change
  std::deque<Key> keys_;
  bool givenBack_ = false;
};

}  // namespace platform
