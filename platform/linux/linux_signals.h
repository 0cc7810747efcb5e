// The signals on Linux: what each does to the run (a termination request, a break, a stop, a
// going on, a new window size, or a fault that gives the terminal back first), the wake pipe
// that ends a wait when one arrives, and the process stopped and ended by its signal.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>

#include "platform/linux/linux_calls.h"

namespace platform {

// Set by the signal handlers, which cannot reach an object; the handlers also write to the wake
// pipe to end a wait. In line mode SIGINT is the terminal's Ctrl-C, which raises a break
// instead of a termination request.
extern volatile sig_atomic_t gTerminationRequested;
// The signal of the first termination request, by which the process ends after the common end.
extern volatile sig_atomic_t gTerminationSignal;
extern volatile sig_atomic_t gBreakRequested;
extern volatile sig_atomic_t gInterruptIsBreak;
extern volatile sig_atomic_t gStopRequested;
extern volatile sig_atomic_t gContinued;
extern volatile sig_atomic_t gResized;
extern volatile sig_atomic_t gWakeFd;

// What a fault handler needs to give the terminal back: set by the terminal while the program
// has it.
extern volatile sig_atomic_t gKeyboardTaken;
extern int gKeyboardFd;
extern int gScreenFd;
extern termios gModesAtStart;
extern char gRestoreBytes[64];
extern size_t gRestoreLength;

// Sets the termination request of signal, unless one came before, and ends the wait in
// progress; async-signal-safe.
void requestTermination(int signal);

// One run's signals: the flags cleared and the wake pipe made at construction; the signals
// taken over and given back as asked, and every disposition found at start given back at the
// end. One at a time, as the flags and the dispositions are the process's.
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
  bool terminationRequested() const { return gTerminationRequested != 0; }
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
