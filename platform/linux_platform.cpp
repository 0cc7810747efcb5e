// LinuxPlatform's start and end: each room set up and given back.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/conventions.h"
#include "platform/linux_platform.h"
#include "platform/linux_process.h"
#include "platform/linux_screen.h"
#include "platform/linux_streams.h"

namespace platform {

LinuxPlatform::LinuxPlatform() : LinuxPlatform(withStandardStreamsOpen(), STDOUT_FILENO, ".") {}

LinuxPlatform::LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory)
    : inputFd_(inputFd), outputFd_(outputFd) {
  // Drive C: is the directory itself, wherever it is moved and however long its path.
  const int directory = open(driveCDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  driveC_ = directory >= 0 ? directory : AT_FDCWD;
  handles_.fill(-1);
  handles_[kStandardInput] = inputFd;
  handles_[kStandardOutput] = outputFd;
  standardOutput_.attach(outputFd);
  gTerminationRequested = 0;
  gStopRequested = 0;
  gContinued = 0;
  gResized = 0;
  gKeyboardTaken = 0;
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  utf8_ = localeIsUtf8();
  standardInput_.isFile = isRegularFile(inputFd);
  // Line mode: a dumb terminal is used as the redirected streams are, with plain lines and
  // without escape sequences, and is left in its own line editing.
  lineMode_ = dumbTerminal() && (isatty(inputFd) || isatty(outputFd));
  gInterruptIsBreak = lineMode_;
  gBreakRequested = 0;
  if (lineMode_) return;
  if (isatty(inputFd)) {
    keyboardFd_ = inputFd;
    termios modes{};
    if (tcgetattr(inputFd, &modes) == 0) modesAtStart_ = modes;
  }
  // The screen is the terminal on standard output, else the one on standard input, which may
  // be open for reading only.
  int screenFd = -1;
  if (isatty(outputFd)) {
    screenFd = outputFd;
  } else if (keyboardFd_ >= 0) {
    const char* name = ttyname(inputFd);
    screenOutput_.fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (screenOutput_.fd < 0) screenOutput_.fd = fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    screenOutput_.attach(screenOutput_.fd);
    screenFd = screenOutput_.fd;
  }
  if (screenFd < 0) return;
  readWindowSize(screenFd);
  const char* term = std::getenv("TERM");
  const TerminalKind kind{utf8_, term != nullptr && std::string_view(term) == "linux"};
  screen_.emplace(screenOutput_.fd >= 0 ? screenOutput_.bytes : standardOutput_.bytes, columns_,
                  rows_, kind);
}

LinuxPlatform::~LinuxPlatform() {
  if (!ended_) endProcess(0);  // a platform dropped without the end of a run
  restoreInterrupts();
  restoreIgnoredSignals();
  for (size_t handle = kFirstFileHandle; handle < handles_.size(); ++handle) {
    if (handles_[handle] >= 0) close(handles_[handle]);
  }
  for (int fd : {screenOutput_.fd, wakeFds_[0], wakeFds_[1], driveC_}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace platform
