// LinuxPlatform's keyboard: raw bytes from the terminal decoded into BIOS keys.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_process.h"
#include "platform/terminal/terminal_keys.h"

namespace platform {

namespace {

constexpr int kEscWaitMs = 50;  // Esc by itself, when no sequence follows within it

}  // namespace

std::optional<ScreenChange> LinuxPlatform::waitForKey() {
  flushOutput();
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty() || gTerminationRequested) return std::nullopt;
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

// The keyboard is the terminal on standard input, with its modes as found.
void LinuxPlatform::findKeyboard() {
  if (!systemCalls.isatty(inputFd_)) return;
  keyboardFd_ = inputFd_;
  termios modes{};
  if (systemCalls.tcgetattr(inputFd_, &modes) == 0) modesAtStart_ = modes;
}

bool LinuxPlatform::enhancedKeyboard() { return true; }

bool LinuxPlatform::readKeyboard(int timeoutMs, bool screenChangeEnds) {
  if (keyboardFd_ < 0 || !waitReadable(keyboardFd_, timeoutMs, screenChangeEnds)) return false;
  char chunk[256];
  const ssize_t n = systemCalls.read(keyboardFd_, chunk, sizeof chunk);
  if (n > 0) {
    keyBytes_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // The terminal has hung up: no key can come any more, which ends the run as the SIGHUP of the
  // hang-up does, whichever of the two comes first.
  requestTermination(SIGHUP);
  return false;
}

void LinuxPlatform::decodeKeys(bool inputEnds) {
  while (!keyBytes_.empty()) {
    const DecodedInput decoded = decodeKey(keyBytes_, utf8_, inputEnds);
    if (decoded.kind == DecodedInput::Kind::incomplete) return;
    if (decoded.kind == DecodedInput::Kind::key) keys_.push_back(decoded.key);
    if (decoded.kind == DecodedInput::Kind::refused) directConsoleOutput(7);
    keyBytes_.erase(0, decoded.length);
  }
}

bool LinuxPlatform::keyWaiting() {
  decodeKeys(false);
  if (keys_.empty() && readKeyboard(0)) decodeKeys(false);
  if (!keys_.empty()) return true;
  flushOutput();
  return false;
}

Key LinuxPlatform::readKey() {
  flushOutput();
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Without a keyboard no key can come, which ends the run like a termination request.
    if (keyboardFd_ < 0) gTerminationRequested = 1;
    if (gTerminationRequested) return {};
    if (keyBytes_.empty()) {
      readKeyboard(-1);
    } else if (!readKeyboard(kEscWaitMs)) {
      decodeKeys(true);  // nothing more came: the sequence is taken as it stands
    }
  }
}

void LinuxPlatform::flushTypeAhead() {
  keyBytes_.clear();
  keys_.clear();
  if (keyboardFd_ >= 0) systemCalls.tcflush(keyboardFd_, TCIFLUSH);
}

}  // namespace platform
