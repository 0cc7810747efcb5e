// LinuxPlatform's start and end: each room set up and given back.

#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_process.h"
#include "platform/linux/linux_screen.h"
#include "platform/linux/linux_streams.h"

namespace platform {
namespace {

// Fds 0 to 2 are open whatever the run uses of them, so that no file of its own takes them.
int inputOf(Streams streams) {
  const int input = withStandardStreamsOpen();
  return streams == Streams::console ? input : -1;
}

}  // namespace

// No end of the program's own process may leave a core file that holds the credentials, and no
// other process of the user may read its memory.
LinuxPlatform::LinuxPlatform(Streams streams)
    : LinuxPlatform(inputOf(streams), streams == Streams::console ? STDOUT_FILENO : -1, ".") {
  prctl(PR_SET_DUMPABLE, 0);
}

LinuxPlatform::LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory,
                             bool notifiedOfChanges)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      driveC_(driveCDirectory, notifiedOfChanges, handles_, errors_, wakeReader_) {
  if (inputFd >= 0) handles_.open(kStandardInput, {inputFd});
  if (outputFd >= 0) handles_.open(kStandardOutput, {outputFd});
  standardOutput_.attach(outputFd);
  gTerminationRequested = 0;
  gTerminationSignal = 0;
  gStopRequested = 0;
  gContinued = 0;
  gResized = 0;
  gKeyboardTaken = 0;
  if (int wake[2]; systemCalls.pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeReader_.reset(wake[0]);
    wakeWriter_.reset(wake[1]);
  }
  standardInput_.isFile = isRegularFile(inputFd);
  // Line mode: a dumb terminal is used as the redirected streams are, with plain lines and
  // without escape sequences, and is left in its own line editing.
  lineMode_ = dumbTerminal() && (systemCalls.isatty(inputFd) || systemCalls.isatty(outputFd));
  gInterruptIsBreak = lineMode_;
  gBreakRequested = 0;
  if (lineMode_) {
    utf8_ = localeIsUtf8();
    return;
  }
  findKeyboard();
  findScreen();
}

LinuxPlatform::~LinuxPlatform() {
  if (!ended_) endProcess(Outcome::success, {});  // a platform dropped without the end of a run
  restoreInterrupts();
  restoreIgnoredSignals();
  handles_.forEachFile(
      [](Handle, const LinuxDriveC::OpenFile& file) { systemCalls.close(file.fd); });
  if (screenOutput_.fd >= 0) systemCalls.close(screenOutput_.fd);
}

}  // namespace platform
