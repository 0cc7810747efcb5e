#include "platform/windows/windows_signals.h"

#include <atomic>

namespace platform {
namespace {

// How long the control handler waits for the common end before it lets the system go on.
constexpr DWORD kGiveBackWaitMs = 4000;
// How long the control handler goes on cancelling a read of standard input that has not yet
// seen the termination request.
constexpr int kCancelTries = 1000;
// The exit code of a process ended by Ctrl-C or Ctrl-Break (STATUS_CONTROL_C_EXIT).
constexpr UINT kEndedByControlEvent = 0xC000013A;

std::atomic<bool> gHandlerArmed{false};        // between taking over and giving back the interrupts
std::atomic<bool> gBreakKeyFromEvents{false};  // Ctrl-C and Ctrl-Break are keys: a console input
std::atomic<bool> gTerminationRequested{false};
std::atomic<bool> gBreakPressed{false};
std::atomic<bool> gCtrlCPressed{false};
std::atomic<bool> gReadingInput{false};  // the main thread is in a read of standard input
HANDLE gWakeEvent = nullptr;
HANDLE gConsoleGivenBack = nullptr;  // set once the console is as it was at start
HANDLE gMainThread = nullptr;        // the thread that runs the program, whose reads are cancelled
HANDLE gClosingThread = nullptr;     // the control handler's thread of a close, logoff or shutdown

// A termination request ends a wait for a key at once, and a read of standard input that waits
// on a pipe: the read is cancelled until the main thread has left it.
void requestTerminationNow() {
  gTerminationRequested = true;
  SetEvent(gWakeEvent);
  for (int tries = 0; gReadingInput && tries < kCancelTries; ++tries) {
    CancelSynchronousIo(gMainThread);
    Sleep(1);
  }
}

BOOL WINAPI onControlEvent(DWORD event) {
  if (!gHandlerArmed) return FALSE;
  switch (event) {
    case CTRL_BREAK_EVENT:
    case CTRL_C_EVENT:
      if (!gBreakKeyFromEvents) {
        requestTerminationNow();
      } else {
        // With processed input off Ctrl-C comes as a key event; this one was sent by another
        // program, or by a console that does not leave it to the input.
        (event == CTRL_BREAK_EVENT ? gBreakPressed : gCtrlCPressed) = true;
        SetEvent(gWakeEvent);
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gClosingThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
      requestTerminationNow();
      WaitForSingleObject(gConsoleGivenBack, kGiveBackWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

WindowsSignals::WindowsSignals(bool breakKeysFromConsole) {
  gTerminationRequested = false;
  gBreakKeyFromEvents = breakKeysFromConsole;
  gBreakPressed = false;
  gCtrlCPressed = false;
  if (gWakeEvent == nullptr) gWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gConsoleGivenBack == nullptr) gConsoleGivenBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(gConsoleGivenBack);
  if (gMainThread != nullptr) CloseHandle(gMainThread);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
}

WindowsSignals::~WindowsSignals() { restoreInterrupts(); }

void WindowsSignals::takeOverInterrupts() {
  if (interruptsTakenOver_) return;
  static const bool added = SetConsoleCtrlHandler(onControlEvent, TRUE) != FALSE;
  static_cast<void>(added);
  gHandlerArmed = true;
  interruptsTakenOver_ = true;
}

void WindowsSignals::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  gHandlerArmed = false;
  interruptsTakenOver_ = false;
}

bool WindowsSignals::terminationRequested() const { return gTerminationRequested; }

void WindowsSignals::requestTermination() { gTerminationRequested = true; }

HANDLE WindowsSignals::wakeEvent() const { return gWakeEvent; }

bool WindowsSignals::takeCtrlC() { return gCtrlCPressed.exchange(false); }

bool WindowsSignals::takeBreak() { return gBreakPressed.exchange(false); }

bool WindowsSignals::breakKeysWaiting() const { return gBreakPressed || gCtrlCPressed; }

void WindowsSignals::dropBreakKeys() {
  gBreakPressed = false;
  gCtrlCPressed = false;
}

void WindowsSignals::startCancellableRead() { gReadingInput = true; }

void WindowsSignals::endCancellableRead() { gReadingInput = false; }

void WindowsSignals::consoleGivenBack() { SetEvent(gConsoleGivenBack); }

void WindowsSignals::endAsRequested() {
  if (gClosingThread != nullptr) WaitForSingleObject(gClosingThread, kGiveBackWaitMs);
  ExitProcess(kEndedByControlEvent);
}

}  // namespace platform
