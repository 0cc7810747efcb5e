// The console's control events. Ctrl-Break becomes the Break key and Ctrl-C the Ctrl-C key where
// the keyboard is the console; with redirected input both are termination requests. A close,
// logoff or shutdown is a termination request whose handler returns only once the console is
// given back: the system ends the process as soon as it returns. Outside the run's taking over
// of the interrupts every event goes on to the system's own handling.
//
// The handler runs on a thread of its own and cannot reach an object: what it sets is lock-free
// atomics and events at namespace scope, which this room alone touches.
#pragma once

#include <windows.h>

namespace platform {

class WindowsSignals {
 public:
  // Clears what an earlier run left; Ctrl-C and Ctrl-Break are keys where the keyboard is the
  // console.
  explicit WindowsSignals(bool breakKeysFromConsole);
  ~WindowsSignals();  // the interrupts given back
  WindowsSignals(const WindowsSignals&) = delete;
  WindowsSignals& operator=(const WindowsSignals&) = delete;

  // The handler is added once and never removed: removing it waits for the lock that the system
  // holds while a handler runs, so a close whose handler waits for the end would hold the end
  // until the handler gives up. Given back, it passes every event on to the system.
  void takeOverInterrupts();
  void restoreInterrupts();

  bool terminationRequested() const;
  // A termination request of the run's own, made where nothing waits that it has to end.
  void requestTermination();
  // Set by a control event; ends a wait for a key.
  HANDLE wakeEvent() const;
  // The Ctrl-C and Ctrl-Break keys that came as control events, each taken once.
  bool takeCtrlC();
  bool takeBreak();
  bool breakKeysWaiting() const;
  void dropBreakKeys();

  // Around a read of standard input: a termination request cancels the read until it has ended.
  void startCancellableRead();
  void endCancellableRead();

  // The console is as it was at start: the handler of a close, logoff or shutdown may return.
  void consoleGivenBack();
  // Ends the process as a termination request asks: a close, logoff or shutdown as the system
  // ends it once the handler has returned, Ctrl-C and Ctrl-Break as Windows ends a process on
  // them.
  [[noreturn]] void endAsRequested();

 private:
  bool interruptsTakenOver_ = false;
};

}  // namespace platform
