// LinuxPlatform's Ctrl-Break checking: the terminal's signal keys, on while the terminal is
// as found, off while the program has it in raw mode.

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_process.h"

namespace platform {

// The setting found at start: the program takes the terminal before it asks.
bool LinuxPlatform::breakChecking() {
  return !modesAtStart_ || (modesAtStart_->c_lflag & ISIG) != 0;
}

void LinuxPlatform::setBreakChecking(bool on) {
  if (!modesAtStart_) return;
  if (on) {
    giveKeyboardBack();
  } else {
    takeKeyboard();
  }
}

// Raw input: Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-\ and Ctrl-V arrive as keys, Enter as 13. The
// bytes queued under the modes before went through their input translation as they came, so the
// line ends it changed are turned back into what was typed; they stay ahead of later keys.
void LinuxPlatform::takeKeyboard() {
  termios before{};
  const bool known = systemCalls.tcgetattr(keyboardFd_, &before) == 0;
  termios modes = *modesAtStart_;
  modes.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  modes.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  setKeyboardModes(modes);
  // A going on before the terminal was first taken finds nothing drawn to draw again.
  if (!modesChanged_) gContinued = 0;
  modesChanged_ = true;
  if (screen_ && !gKeyboardTaken) {
    const std::string restore = screen_->restoreSequence();
    gRestoreLength = std::min(restore.size(), sizeof gRestoreBytes);
    std::copy_n(restore.data(), gRestoreLength, gRestoreBytes);
    gScreenFd = screenOutput_.fd >= 0 ? screenOutput_.fd : outputFd_;
  }
  gModesAtStart = *modesAtStart_;
  gKeyboardFd = keyboardFd_;
  gKeyboardTaken = 1;
  int queued = 0;
  if (!known || systemCalls.ioctl(keyboardFd_, FIONREAD, &queued) != 0) return;
  while (queued > 0) {
    char chunk[256];
    const ssize_t n = systemCalls.read(keyboardFd_, chunk, std::min<size_t>(sizeof chunk, queued));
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

void LinuxPlatform::giveKeyboardBack() {
  gKeyboardTaken = 0;
  if (modesChanged_) setKeyboardModes(*modesAtStart_);
}

// From the background the call stops the job by SIGTTOU until it is in the foreground; the
// SIGCONT that brings it there ends the call early, so it is made again.
void LinuxPlatform::setKeyboardModes(const termios& modes) {
  retryOnInterrupt([&] { return systemCalls.tcsetattr(keyboardFd_, TCSANOW, &modes); });
}

}  // namespace platform
