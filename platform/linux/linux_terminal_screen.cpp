// LinuxTerminal's screen: the terminal's size, the cursor report and the encoding probe, and the
// text screen drawn through TerminalScreen.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/contract.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_terminal.h"
#include "platform/linux/linux_tty.h"

namespace platform {

namespace {

constexpr int kCursorReportWaitMs = 300;
constexpr int kMinRows = 2;  // the text window and the key-label row

// Written after a request for the cursor position: a terminal that takes UTF-8 shows the
// character in one cell, one that takes bytes in two (both bytes are printable in the 8-bit
// sets), and a second request tells where it went. Line wrap is off meanwhile, so that the
// probe never wraps or scrolls. Whether or not the terminal answers, the probe's cells are
// blanked and the cursor is back where it was.
// clang-format off
constexpr std::string_view kEncodingProbe =
    "\x1b" "7"                // the cursor saved
    "\x1b[?7l"                // no line wrap
    "\xc3\xa9"                // e with acute accent
    "\x1b[6n"                 // where it went
    "\x1b" "8" "  " "\x1b" "8"  // the cursor back, two cells blanked, the cursor back
    "\x1b[?7h";               // line wrap again
// clang-format on

}  // namespace

// The screen is the terminal on standard output, else the one on standard input, which may be
// open for reading only: then a descriptor of its own is opened for writing.
void LinuxTerminal::findScreen() {
  if (systemCalls.isatty(outputFd_)) {
    screenFd_ = outputFd_;
  } else if (keyboardFd_ >= 0) {
    const char* name = systemCalls.ttyname(inputFd_);
    ownScreenFd_.reset(name != nullptr ? systemCalls.open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0)
                                       : -1);
    if (ownScreenFd_.get() < 0) ownScreenFd_.reset(systemCalls.fcntl(inputFd_, F_DUPFD_CLOEXEC, 0));
    screenFd_ = ownScreenFd_.get();
  }
  screenOutput_.attach(screenFd_);
  // Only a terminal needs the locale's guess at its encoding.
  if (keyboardFd_ >= 0 || screenFd_ >= 0) utf8_ = localeIsUtf8();
  if (screenFd_ < 0) return;
  readWindowSize();
  makeScreen();
}

// The style that DECSCUSR 0 does not give back where the terminal does not report its style.
// xterm takes 0 as a blinking block, but it reports its style; VTE, kitty, konsole, alacritty and
// tmux take 0 as the style their settings give; st draws 0 as its default block; rxvt-unicode
// takes 0 as a blinking block and does not report, while its default is steady (2).
int defaultCursorStyle() { return terminalType().starts_with("rxvt") ? 2 : 0; }

void LinuxTerminal::makeScreen() {
  screen_.emplace(screenOutput_.bytes, columns_, rows_,
                  TerminalKind{utf8_, terminalType() == "linux", defaultCursorStyle()});
}

// A size beyond what the console's counts hold is cut to what they hold.
void LinuxTerminal::readWindowSize() {
  winsize size{};
  if (systemCalls.ioctl(screenFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = static_cast<uint8_t>(std::min<int>(size.ws_col, kMaxColumns));
    rows_ = static_cast<uint8_t>(std::clamp<int>(size.ws_row, kMinRows, 255));
  }
}

bool LinuxTerminal::screenChanged() const {
  return screen_ && (signals_.resized() || continuedPending_);
}

ScreenChange LinuxTerminal::takeScreenChange() {
  ScreenChange change;
  change.continued = std::exchange(continuedPending_, false);
  signals_.takeResize();
  readWindowSize();
  // After a new size the console draws the window whole; after a stop it goes on below the cursor.
  change.screen = screenWithCursor(change.continued ? askCursorPosition() : std::nullopt);
  screen_->resize(columns_, rows_);
  return change;
}

ScreenInformation LinuxTerminal::screenInformation() {
  if (!screen_) return {columns_, rows_, 1, 1};
  std::optional<CursorReport> afterProbe;
  FoundModes found;
  const bool atStart = !encodingProbed_;
  const std::optional<CursorReport> report =
      askCursorPosition(atStart ? &afterProbe : nullptr, atStart ? &found : nullptr);
  if (atStart && report && afterProbe) takeEncodingFromProbe(*report, *afterProbe);
  encodingProbed_ = true;
  if (atStart) {
    // kitty reports its default style as 1, which it then takes as a blinking block: 0 is what
    // gives its default back.
    if (terminalType() == "xterm-kitty") found.cursorStyle.reset();
    screen_->takeFoundModes(found);
    screen_->takeKeyModes();
    if (signals_.keyboardTaken()) armTerminalRestore();
  }
  const ScreenInformation information = screenWithCursor(report);
  if (report) screen_->startAt(information.cursorRow, information.cursorColumn);
  return information;
}

// How far the probe moved the cursor tells the terminal's encoding. Where the cursor stopped at
// the last column, one cell and two look alike, and the locale's guess stays.
void LinuxTerminal::takeEncodingFromProbe(const CursorReport& before, const CursorReport& after) {
  const int moved = after.column - before.column;
  if (after.row != before.row || !(moved == 2 || (moved == 1 && after.column < columns_))) return;
  utf8_ = moved == 1;
  makeScreen();
}

// Without an answer the cursor is taken to be on the last row, where a shell leaves it.
ScreenInformation LinuxTerminal::screenWithCursor(const std::optional<CursorReport>& report) const {
  return {columns_, rows_,
          static_cast<uint8_t>(report ? std::clamp<int>(report->row, 1, rows_) : rows_),
          static_cast<uint8_t>(report ? std::clamp<int>(report->column, 1, columns_) : 1)};
}

// The answer to the cursor position request comes as input from the screen's terminal: the
// keyboard, which keeps the keys typed around it, or else the terminal opened for reading. The
// keyboard is taken first, so that keys typed meanwhile arrive as typed. With afterProbe, the
// encoding probe with its request follows in the same write, and its answer goes there. With
// found, the requests for the modes come first in the write, and their answers go there.
std::optional<CursorReport> LinuxTerminal::askCursorPosition(
    std::optional<CursorReport>* afterProbe, FoundModes* found) {
  const bool fromKeyboard = keyboardFd_ >= 0 && sameTerminal(keyboardFd_, screenFd_);
  Descriptor otherTerminal;
  if (!fromKeyboard) {
    const char* name = systemCalls.ttyname(screenFd_);
    otherTerminal.reset(name != nullptr ? systemCalls.open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0)
                                        : -1);
  }
  const int readFd = fromKeyboard ? keyboardFd_ : otherTerminal.get();
  if (fromKeyboard && modesAtStart_ && !signals_.keyboardTaken()) takeKeyboard();
  std::string otherInput;
  std::string& input = fromKeyboard ? keyBytes_ : otherInput;
  // Another terminal is neither echoed nor held back for a whole line while the answer is
  // awaited.
  termios modes{};
  const bool quieted = !fromKeyboard && readFd >= 0 && systemCalls.tcgetattr(readFd, &modes) == 0;
  if (quieted) {
    termios quiet = modes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    systemCalls.tcsetattr(readFd, TCSANOW, &quiet);
  }
  constexpr std::string_view kRequest = "\x1b[6n";
  if (found != nullptr) screenOutput_.bytes += screen_->modeRequests();
  screenOutput_.bytes += kRequest;
  if (afterProbe != nullptr) screenOutput_.bytes += kEncodingProbe;
  writeScreen();
  std::optional<CursorReport> answers[2];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorReportWaitMs);
  for (std::optional<CursorReport>& answer : std::span(answers, afterProbe != nullptr ? 2 : 1)) {
    while (readFd >= 0 && !(answer = takeCursorReport(input))) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !waitReadable(readFd, static_cast<int>(left.count()))) break;
      char chunk[256];
      const ssize_t n = systemCalls.read(readFd, chunk, sizeof chunk);
      if (n <= 0) break;
      input.append(chunk, static_cast<size_t>(n));
    }
  }
  if (quieted) systemCalls.tcsetattr(readFd, TCSANOW, &modes);
  if (afterProbe != nullptr) *afterProbe = answers[1];
  if (found != nullptr) {
    found->cursorKeysApplication = takeModeReport(input, 1).value_or(false);
    found->keypadApplication = takeModeReport(input, 66).value_or(false);
    found->cursorStyle = takeCursorStyleReport(input);
  }
  return answers[0];
}

void LinuxTerminal::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  if (!screen_) return;
  expects(row >= 1 && row <= rows_ && column >= 1 && column <= columns_);
  screen_->writeCells(row, column, characters.data(), characters.size());
}

void LinuxTerminal::scrollUp(uint8_t top, uint8_t bottom) {
  if (!screen_) return;
  expects(top >= 1 && top <= bottom && bottom <= rows_);
  screen_->scrollUp(top, bottom);
}

void LinuxTerminal::setCursorPosition(uint8_t row, uint8_t column) {
  if (!screen_) return;
  expects(row >= 1 && row <= rows_ && column >= 1 && column <= columns_);
  screen_->setCursorPosition(row, column);
}

void LinuxTerminal::setCursorShape(CursorShape shape) {
  if (screen_) screen_->setCursorShape(shape);
}

void LinuxTerminal::wroteToStandardOutput() {
  if (screen_ && screenFd_ == outputFd_) screen_->forgetCursor();
}

}  // namespace platform
