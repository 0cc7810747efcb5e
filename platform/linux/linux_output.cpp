// LinuxOutput: what a descriptor is, and the bytes written out.

#include "platform/linux/linux_output.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_signals.h"

namespace platform {

void LinuxOutput::attach(int outputFd) {
  fd = outputFd;
  struct stat status {};
  if (fd < 0 || systemCalls.fstat(fd, &status) != 0) return;
  isPipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  mayWait = isPipe || systemCalls.isatty(fd);
}

// A pipe or a terminal is waited for until a termination request, then left with what it did
// not take. A pipe takes at most PIPE_BUF bytes a write, which never waits once the pipe has
// room.
void LinuxOutput::writeOut(const LinuxSignals& signals) {
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    if (mayWait && !signals.waitWritable(fd)) break;
    const size_t count = std::min(bytes.size() - done, isPipe ? PIPE_BUF : SIZE_MAX);
    const ssize_t n = systemCalls.write(fd, bytes.data() + done, count);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (error == 0) error = n < 0 ? errno : EIO;
    break;
  }
  bytes.clear();
}

}  // namespace platform
