// The signals on Linux: what each does to the run (a termination request, a break, a stop, a
// going on, a new window size, or a fault that gives the terminal back first), the wake pipe
// that ends a wait when one arrives, and the process stopped and ended by its signal.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>
#include <string_view>

#include "platform/linux/linux_calls.h"

namespace platform {

// One run's signals: the flags cleared and the wake pipe made at construction; the signals
// taken over and given back as asked, and every disposition found at start given back at the
// end. One at a time, as the flags and the dispositions are the process's.
//
// The handlers cannot reach an object: what they set is flags at namespace scope in this room's
// source, which the other rooms reach through the functions here. The handlers also write to
// the wake pipe to end a wait.
class LinuxSignals {
 public:
  LinuxSignals();
  ~LinuxSignals();
  LinuxSignals(const LinuxSignals&) = delete;
  LinuxSignals& operator=(const LinuxSignals&) = delete;

  // In line mode SIGINT is a break, which the next read of standard input gives as Ctrl-C.
  void setInterruptIsBreak(bool on);
  void takeOver();
  // The signals taken over get their dispositions of the start back; SIGPIPE and SIGXFSZ stay
  // ignored until the end, for the output of the program's end.
  void restore();
  bool terminationRequested() const;
  // Sets the termination request of signal, unless one came before, and ends the wait in
  // progress. Signal 0 is a request of the run's own, after which the run ends by its status.
  void requestTermination(int signal);
  // The signal of the first termination request, by which the process ends after the common
  // end; 0 for none.
  int terminationSignal() const;
  // The Ctrl-C of line mode, which the next read of standard input gives as a key: whether one
  // came, and the same taken once.
  bool breakRequested() const;
  bool takeBreak();
  // A new window size: whether one came since last taken, and the same taken once.
  bool resized() const;
  bool takeResize();
  // What a fault handler needs to give the terminal back while the program has it: the
  // keyboard's modes as found, and the bytes that give the screen on screenFd back (-1 for
  // none). Armed again whenever the bytes change; disarmed when the terminal is given back.
  void armTerminalRestore(int keyboardFd, const termios& modes, int screenFd,
                          std::string_view bytes);
  void disarmTerminalRestore();
  // Whether the program has the terminal: the restore is armed.
  bool keyboardTaken() const;
  // The pipe's end that a wait polls; -1 without one.
  int wakeFd() const { return wakeReader_.get(); }
  // Reads the wake-ups that came; after a termination request every later wait ends at once.
  void takeWakes();
  // Whether a stop or a going on arrived since last asked.
  bool takeStop();
  bool takeGoingOn();
  // Stops the process as SIGTSTP by default does, until SIGCONT.
  void stopProcess();
  // A run that a termination request ended dies by its signal, so that a calling shell stops
  // too; returns when there was none.
  void endByTerminationSignal();
  // Waits until fd takes bytes, or reports an error that the write then gives; false when a
  // termination request came first and fd cannot take bytes at once.
  bool waitWritable(int fd) const;

 private:
  void restoreIgnored();

  Descriptor wakeReader_;
  Descriptor wakeWriter_;
  bool takenOver_ = false;
  bool ignoring_ = false;
};

}  // namespace platform
