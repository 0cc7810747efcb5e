// The terminal on Linux: the keyboard is the terminal on standard input, read in raw mode while
// Ctrl-Break checking is off, and the text screen is the terminal on standard output (else the
// one on standard input), driven by escape sequences. A stop gives the terminal back until the
// run goes on, and a new window size is taken at the next wait for a key. In line mode the
// terminal is left as it is. The screen's bytes are gathered in an output of its own, which the
// standard streams drain; the terminal writes it out itself where it waits for an answer or
// gives the terminal back in the middle of a wait, when standard output holds nothing.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_output.h"
#include "platform/linux/linux_signals.h"
#include "platform/platform.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_screen.h"

namespace platform {

class LinuxTerminal {
 public:
  // The keyboard and the screen found on the standard streams, with the terminal's modes as
  // found; none in line mode.
  LinuxTerminal(int inputFd, int outputFd, bool lineMode, LinuxSignals& signals);
  // Gives the terminal back.
  ~LinuxTerminal();
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  // Ctrl-Break checking: the terminal's signal keys, on while the terminal is as found, off
  // while the program has it in raw mode. The setting found is on: the program takes the
  // terminal before it asks.
  bool breakChecking() const;
  void setBreakChecking(bool on);
  bool hasKeyboard() const { return keyboardFd_ >= 0; }

  bool keyWaiting();
  // Without a keyboard no key can come, which ends the run like a termination request.
  Key readKey();
  std::optional<ScreenChange> waitForKey();
  void flushTypeAhead();

  ScreenInformation screenInformation();
  // Rows and columns within the screen, as the caller was told it.
  void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters);
  void scrollUp(uint8_t top, uint8_t bottom);
  void setCursorPosition(uint8_t row, uint8_t column);
  void setCursorShape(CursorShape shape);
  // Bytes went out on standard output, which moved the cursor of a screen there.
  void wroteToStandardOutput();
  // What the screen draws, for the streams to drain.
  LinuxOutput& screenOutput() { return screenOutput_; }

  // The screen's cursor placed, before its output is written out.
  void placeCursor();
  // The screen as the run found it, written out with standard output empty, and the terminal's
  // modes back, once.
  void giveBack();

  // A stop and a going on are acted on in every wait. False on timeout, a termination request
  // or the Ctrl-C of line mode, and a screen change when screenChangeEnds.
  bool waitReadable(int fd, int timeoutMs, bool screenChangeEnds = false);
  // A wait for a file that no prompt makes: false when a termination request ends it, and a
  // Ctrl-C typed at the terminal meanwhile is one.
  bool waitForFile(int fd);

 private:
  bool readKeyboard(int timeoutMs, bool screenChangeEnds = false);  // false when nothing came
  void decodeKeys(bool inputEnds);
  void findKeyboard();
  void findScreen();
  void readWindowSize();
  void makeScreen();
  // The terminal's encoding, found out by a probe at the first request for the cursor position,
  // and the screen made again for it.
  void takeEncodingFromProbe(const CursorReport& before, const CursorReport& after);
  std::optional<CursorReport> askCursorPosition(std::optional<CursorReport>* afterProbe = nullptr,
                                                FoundModes* found = nullptr);
  ScreenInformation screenWithCursor(const std::optional<CursorReport>& report) const;
  void takeKeyboard();
  void giveKeyboardBack();
  // What a fault handler gives back: the modes as found and the screen as it now stands.
  void armTerminalRestore();
  void setKeyboardModes(const termios& modes);
  void writeScreen();  // the cursor placed and the screen's output written out
  void takeSignals();  // acts on the signals that arrived
  void stop();
  void goOn();
  bool screenChanged() const;
  ScreenChange takeScreenChange();

  LinuxSignals& signals_;
  int inputFd_;
  int outputFd_;
  int keyboardFd_ = -1;     // the terminal on standard input, if it is one
  int screenFd_ = -1;       // where the screen is drawn: standard output or ownScreenFd_
  Descriptor ownScreenFd_;  // opened for the screen when standard output is not the terminal
  LinuxOutput screenOutput_;
  std::optional<termios> modesAtStart_;
  bool modesChanged_ = false;
  bool stoppedHolding_ = false;    // stopped while the program had the terminal
  bool continuedPending_ = false;  // went on after a stop; the console has not redrawn yet
  bool givenBack_ = false;
  bool utf8_ = false;
  bool encodingProbed_ = false;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  std::optional<TerminalScreen> screen_;
  std::string keyBytes_;      // read from the keyboard, not yet decoded
  bool readTookAll_ = false;  // the last read emptied the terminal's queue of input
  std::deque<Key> keys_;
};

}  // namespace platform
