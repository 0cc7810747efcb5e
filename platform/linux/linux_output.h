// Bytes for one descriptor on Linux, gathered and written out in one go: standard output's, the
// screen's own and standard error's.
#pragma once

#include <string>

#include "platform/linux/linux_signals.h"

namespace platform {

struct LinuxOutput {
  int fd = -1;
  bool isPipe = false;   // a pipe or a socket
  bool mayWait = false;  // a pipe or a terminal, which can keep a write waiting
  std::string bytes;
  int error = 0;  // the errno of the first write that failed; 0 while none has

  void attach(int outputFd);  // takes fd and learns what it is
  // Writes the bytes out and clears them; a failed write is noted in error and goes no further,
  // which the console streams ignore.
  void writeOut(const LinuxSignals& signals);
};

}  // namespace platform
