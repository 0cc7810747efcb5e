// LinuxTerminal's modes, keys and waits, and what a stop and a going on do to the terminal.

#include "platform/linux/linux_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/terminal/terminal_keys.h"

namespace platform {

namespace {

constexpr int kEscWaitMs = 50;  // Esc by itself, when no sequence follows within it
constexpr char kCtrlC = 3;      // the key in raw mode

}  // namespace

LinuxTerminal::LinuxTerminal(int inputFd, int outputFd, bool lineMode, LinuxSignals& signals)
    : signals_(signals), inputFd_(inputFd), outputFd_(outputFd) {
  if (lineMode) return;
  findKeyboard();
  findScreen();
}

LinuxTerminal::~LinuxTerminal() { giveBack(); }

bool LinuxTerminal::breakChecking() const {
  return !modesAtStart_ || (modesAtStart_->c_lflag & ISIG) != 0;
}

void LinuxTerminal::setBreakChecking(bool on) {
  if (!modesAtStart_) return;
  if (on) {
    giveKeyboardBack();
  } else {
    takeKeyboard();
  }
}

// The keyboard is the terminal on standard input, with its modes as found.
void LinuxTerminal::findKeyboard() {
  if (!systemCalls.isatty(inputFd_)) return;
  keyboardFd_ = inputFd_;
  termios modes{};
  if (systemCalls.tcgetattr(inputFd_, &modes) == 0) modesAtStart_ = modes;
}

// Raw input: Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-\ and Ctrl-V arrive as keys, Enter as 13. The
// bytes queued under the modes before went through their input translation as they came, so the
// line ends it changed are turned back into what was typed; they stay ahead of later keys.
void LinuxTerminal::takeKeyboard() {
  termios before{};
  const bool known = systemCalls.tcgetattr(keyboardFd_, &before) == 0;
  termios modes = *modesAtStart_;
  modes.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  setKeyboardModes(modes);
  // A going on before the terminal was first taken finds nothing drawn to draw again.
  if (!modesChanged_) signals_.takeGoingOn();
  modesChanged_ = true;
  armTerminalRestore();
  int queued = 0;
  if (!known || systemCalls.ioctl(keyboardFd_, FIONREAD, &queued) != 0) return;
  while (queued > 0) {
    char chunk[256];
    const ssize_t n =
        systemCalls.read(keyboardFd_, chunk, std::min(sizeof chunk, static_cast<size_t>(queued)));
    if (n <= 0) return;
    for (char& byte : std::span(chunk, static_cast<size_t>(n))) {
      if (byte == '\n' && (before.c_iflag & ICRNL) != 0) {
        byte = '\r';
      } else if (byte == '\r' && (before.c_iflag & INLCR) != 0) {
        byte = '\n';
      }
    }
    keyBytes_.append(chunk, static_cast<size_t>(n));
    queued -= static_cast<int>(n);
  }
}

void LinuxTerminal::armTerminalRestore() {
  signals_.armTerminalRestore(keyboardFd_, *modesAtStart_, screen_ ? screenFd_ : -1,
                              screen_ ? screen_->restoreSequence() : std::string());
}

void LinuxTerminal::giveKeyboardBack() {
  signals_.disarmTerminalRestore();
  if (modesChanged_) setKeyboardModes(*modesAtStart_);
}

// From the background the call stops the job by SIGTTOU until it is in the foreground; the
// SIGCONT that brings it there ends the call early, so it is made again.
void LinuxTerminal::setKeyboardModes(const termios& modes) {
  retryOnInterrupt([&] { return systemCalls.tcsetattr(keyboardFd_, TCSANOW, &modes); });
}

std::optional<ScreenChange> LinuxTerminal::waitForKey() {
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty() || signals_.terminationRequested()) return std::nullopt;
    takeSignals();
    if (screenChanged()) return takeScreenChange();
    if (keyboardFd_ < 0) return std::nullopt;  // readKey ends the run
    if (keyBytes_.empty()) {
      readKeyboard(-1, true);
    } else if (!readKeyboard(kEscWaitMs, true) && !screenChanged()) {
      decodeKeys(true);  // nothing more came: the sequence is taken as it stands
    }
  }
}

bool LinuxTerminal::readKeyboard(int timeoutMs, bool screenChangeEnds) {
  if (keyboardFd_ < 0 || !waitReadable(keyboardFd_, timeoutMs, screenChangeEnds)) return false;
  char chunk[256];
  const ssize_t n = systemCalls.read(keyboardFd_, chunk, sizeof chunk);
  readTookAll_ = n > 0 && static_cast<size_t>(n) < sizeof chunk;
  if (n > 0) {
    keyBytes_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // The terminal has hung up: no key can come any more, which ends the run as the SIGHUP of the
  // hang-up does, whichever of the two comes first.
  signals_.requestTermination(SIGHUP);
  return false;
}

void LinuxTerminal::decodeKeys(bool inputEnds) {
  while (!keyBytes_.empty()) {
    const DecodedInput decoded = decodeKey(keyBytes_, utf8_, inputEnds);
    if (decoded.kind == DecodedInput::Kind::incomplete) return;
    if (decoded.kind == DecodedInput::Kind::key) keys_.push_back(decoded.key);
    if (decoded.kind == DecodedInput::Kind::refused) {
      screenOutput_.bytes.push_back(static_cast<char>(kBell));
    }
    keyBytes_.erase(0, decoded.length);
  }
}

// A read that took less than it asked for left nothing behind, so the check that follows the one
// key it brought needs no call of its own; a second check asks the terminal again.
bool LinuxTerminal::keyWaiting() {
  decodeKeys(false);
  if (keys_.empty() && !std::exchange(readTookAll_, false) && readKeyboard(0)) decodeKeys(false);
  return !keys_.empty();
}

Key LinuxTerminal::readKey() {
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      // What the read left is known only for the key that emptied what it brought.
      readTookAll_ = readTookAll_ && keys_.empty() && keyBytes_.empty();
      return key;
    }
    if (keyboardFd_ < 0) signals_.requestTermination(0);
    if (signals_.terminationRequested()) return {};
    if (keyBytes_.empty()) {
      readKeyboard(-1);
    } else if (!readKeyboard(kEscWaitMs)) {
      decodeKeys(true);  // nothing more came: the sequence is taken as it stands
    }
  }
}

void LinuxTerminal::flushTypeAhead() {
  keyBytes_.clear();
  keys_.clear();
  if (keyboardFd_ >= 0) systemCalls.tcflush(keyboardFd_, TCIFLUSH);
}

void LinuxTerminal::placeCursor() {
  if (screen_) screen_->placeCursor();
}

void LinuxTerminal::writeScreen() {
  placeCursor();
  screenOutput_.writeOut(signals_);
}

void LinuxTerminal::giveBack() {
  if (givenBack_) return;
  givenBack_ = true;
  if (screen_) screen_->restore();
  writeScreen();
  giveKeyboardBack();
}

// A termination request and the Ctrl-C of line mode end the wait.
bool LinuxTerminal::waitReadable(int fd, int timeoutMs, bool screenChangeEnds) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signals_.wakeFd(), POLLIN, 0}};
  for (;;) {
    takeSignals();
    if (signals_.terminationRequested() || signals_.breakRequested()) return false;
    if (screenChangeEnds && screenChanged()) return false;
    const int ready = systemCalls.poll(fds, signals_.wakeFd() >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready > 0 && fds[0].revents == 0) continue;  // a wake-up: the signals are seen above
    // On an error the read that follows reports it.
    return ready < 0 || !signals_.terminationRequested();
  }
}

// Such a wait (a read of a FIFO whose writer never writes) could last for ever, so Ctrl-C ends it
// wherever it is typed: in line mode it comes as the signal that is a break at a prompt, in raw
// mode as the key, read from the keyboard with the keys around it, which stay typed ahead.
bool LinuxTerminal::waitForFile(int fd) {
  for (;;) {
    takeSignals();
    if (signals_.takeBreak()) signals_.requestTermination(SIGINT);
    if (signals_.terminationRequested()) return false;
    const bool keysRead = signals_.keyboardTaken() && keyboardFd_ != fd;
    pollfd fds[3] = {
        {fd, POLLIN, 0}, {signals_.wakeFd(), POLLIN, 0}, {keysRead ? keyboardFd_ : -1, POLLIN, 0}};
    const int ready = systemCalls.poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) return true;  // on an error the read reports it
    const size_t keysBefore = keyBytes_.size();
    if (fds[2].revents != 0 && readKeyboard(0) &&
        keyBytes_.find(kCtrlC, keysBefore) != std::string::npos) {
      signals_.requestTermination(SIGINT);
    }
  }
}

void LinuxTerminal::takeSignals() {
  signals_.takeWakes();
  if (signals_.takeStop()) stop();
  if (signals_.takeGoingOn()) goOn();
}

// Gives the terminal back and stops as SIGTSTP by default does; the run goes on at SIGCONT.
void LinuxTerminal::stop() {
  stoppedHolding_ = signals_.keyboardTaken() && !givenBack_;
  if (stoppedHolding_ && screen_) screen_->restore();
  writeScreen();
  if (stoppedHolding_) giveKeyboardBack();
  signals_.stopProcess();
  // The run goes on here: after the SIGCONT that ended the stop, or at once in a process group
  // that no job control can stop, whose terminal would otherwise stay given back.
  signals_.takeGoingOn();
  goOn();
}

// After a stop, by SIGTSTP or by SIGSTOP, the terminal is taken again as the run found it and
// the screen is drawn afresh by the console.
void LinuxTerminal::goOn() {
  if (!(stoppedHolding_ || (signals_.keyboardTaken() && !givenBack_))) return;
  stoppedHolding_ = false;
  takeKeyboard();
  if (screen_ && encodingProbed_) screen_->takeKeyModes();
  continuedPending_ = true;
}

}  // namespace platform
