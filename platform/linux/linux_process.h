// The process on Linux: the signals that become a termination request, a break, a stop, a going
// on or a new window size, the faults that give the terminal back first, and the waits that the
// signals end. Shared by the rooms of LinuxPlatform; the rest of the program sees the platform.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>

namespace platform {

// Set by the signal handlers; the handlers also write to the wake pipe to end a wait. In line
// mode SIGINT is the terminal's Ctrl-C, which raises a break instead of a termination request.
extern volatile sig_atomic_t gTerminationRequested;
// The signal of the first termination request, by which the process ends after the common end.
extern volatile sig_atomic_t gTerminationSignal;
extern volatile sig_atomic_t gBreakRequested;
extern volatile sig_atomic_t gInterruptIsBreak;
extern volatile sig_atomic_t gStopRequested;
extern volatile sig_atomic_t gContinued;
extern volatile sig_atomic_t gResized;
extern volatile sig_atomic_t gWakeFd;

// What a fault handler needs to give the terminal back: set while the program has the terminal.
extern volatile sig_atomic_t gKeyboardTaken;
extern int gKeyboardFd;
extern int gScreenFd;
extern termios gModesAtStart;
extern char gRestoreBytes[64];
extern size_t gRestoreLength;

// Sets the termination request of signal, unless one came before, and ends the wait in
// progress; async-signal-safe.
void requestTermination(int signal);

// Waits until fd takes bytes, or reports an error that the write then gives; false when a
// termination request came first and fd cannot take bytes at once.
bool waitWritable(int fd, int wakeFd);

}  // namespace platform
