// LinuxPlatform's process room: the DOS process calls, the signals and what each does to the
// run, the interrupts taken over and given back, and the waits that a signal ends.

#include "platform/linux/linux_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"

namespace platform {

// Set by the signal handlers; the handlers also write to the wake pipe to end a wait. In line
// mode SIGINT is the terminal's Ctrl-C, which raises a break instead of a termination request.
volatile sig_atomic_t gTerminationRequested = 0;
volatile sig_atomic_t gTerminationSignal = 0;
volatile sig_atomic_t gBreakRequested = 0;
volatile sig_atomic_t gInterruptIsBreak = 0;
volatile sig_atomic_t gStopRequested = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gWakeFd = -1;

// What a fault handler needs to give the terminal back: set while the program has the terminal.
volatile sig_atomic_t gKeyboardTaken = 0;
int gKeyboardFd = -1;
int gScreenFd = -1;
termios gModesAtStart{};
char gRestoreBytes[64];
size_t gRestoreLength = 0;

namespace {

constexpr char kCtrlC = 3;  // the key in raw mode

// What each signal does to the run. The signals whose default is to end the process become a
// termination request, so the run ends through the common end with the terminal given back:
// SIGINT only arrives while the terminal is not in raw mode, SIGQUIT when its key is not a key,
// the others from kill, timers and limits. The faults give the terminal back at once, with
// async-signal-safe calls, and then end the process as their default does. A stop gives the
// terminal back until the run goes on, and a new window size is taken at the next wait. The
// real-time signals are termination requests too. SIGTTIN and SIGTTOU keep their default: they
// stop a run that does not hold the terminal, which it takes again when it goes on.
enum class SignalUse : uint8_t { terminate, fault, stop, resume, resize };
struct SignalRule {
  int signal;
  SignalUse use;
};
constexpr SignalRule kSignalRules[] = {
    {SIGTERM, SignalUse::terminate},   {SIGHUP, SignalUse::terminate},
    {SIGINT, SignalUse::terminate},    {SIGQUIT, SignalUse::terminate},
    {SIGUSR1, SignalUse::terminate},   {SIGUSR2, SignalUse::terminate},
    {SIGALRM, SignalUse::terminate},   {SIGVTALRM, SignalUse::terminate},
    {SIGPROF, SignalUse::terminate},   {SIGXCPU, SignalUse::terminate},
    {SIGIO, SignalUse::terminate},     {SIGPWR, SignalUse::terminate},
    {SIGSTKFLT, SignalUse::terminate}, {SIGSEGV, SignalUse::fault},
    {SIGBUS, SignalUse::fault},        {SIGILL, SignalUse::fault},
    {SIGFPE, SignalUse::fault},        {SIGABRT, SignalUse::fault},
    {SIGSYS, SignalUse::fault},        {SIGTRAP, SignalUse::fault},
    {SIGTSTP, SignalUse::stop},        {SIGCONT, SignalUse::resume},
    {SIGWINCH, SignalUse::resize},
};
struct sigaction gActionsAtStart[NSIG];
bool gSignalTaken[NSIG];

void wake() {
  const char byte = 0;
  if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGTSTP) {
    gStopRequested = 1;
  } else if (signal == SIGCONT) {
    gContinued = 1;
  } else if (signal == SIGWINCH) {
    gResized = 1;
  } else if (signal == SIGINT && gInterruptIsBreak) {
    gBreakRequested = 1;
  } else {
    requestTermination(signal);
  }
  wake();
  errno = savedErrno;
}

// Installed with SA_RESETHAND and SA_NODEFER: the raise ends the process by the default action.
void onFault(int signal) {
  if (gKeyboardTaken != 0) {
    if (gScreenFd >= 0 && write(gScreenFd, gRestoreBytes, gRestoreLength) < 0) {
      // Nothing more can be done for the screen.
    }
    tcsetattr(gKeyboardFd, TCSANOW, &gModesAtStart);
  }
  raise(signal);
}

void setAction(int signal, SignalUse use) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (use == SignalUse::fault) {
    action.sa_handler = onFault;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
  } else {
    // Without SA_RESTART, so that a wait ends at once.
    action.sa_handler = onSignal;
  }
  sigaction(signal, &action, nullptr);
}

// A signal ignored at start stays ignored.
void takeSignal(int signal, SignalUse use) {
  sigaction(signal, nullptr, &gActionsAtStart[signal]);
  if (gActionsAtStart[signal].sa_handler == SIG_IGN) return;
  setAction(signal, use);
  gSignalTaken[signal] = true;
}

// The signal's default action, as if the program had never taken it.
void raiseByDefault(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// Ignored for the run: a closed pipe and the file-size limit make writes fail instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction gIgnoredActionsAtStart[std::size(kIgnoredSignals)];

}  // namespace

void requestTermination(int signal) {
  if (!gTerminationRequested) gTerminationSignal = signal;
  gTerminationRequested = 1;
  wake();
}

// Waits until fd takes bytes, or reports an error that the write then gives; false when a
// termination request came first and fd cannot take bytes at once.
bool waitWritable(int fd, int wakeFd) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = systemCalls.poll(fds, wakeFd >= 0 ? 2 : 1, gTerminationRequested ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 || fds[0].revents != 0;
  }
}

DosVersion LinuxPlatform::dosVersion() { return {5, 0}; }

uint32_t LinuxPlatform::grantedMemory() { return 65536; }

// The input and the terminal are given back once, here; then the cause of a failure goes to
// standard error, and a run that a termination request ended dies by its signal, so that a
// calling shell stops too. Any other status reaches the host as the value main returns once the
// run has unwound to it.
void LinuxPlatform::endProcess(Outcome outcome, std::string_view cause) {
  giveBackUnreadInput();
  restoreTerminal();
  if (outcome == Outcome::failure && !cause.empty()) {
    Output diagnostics;
    diagnostics.attach(STDERR_FILENO);
    diagnostics.bytes = "velmora: ";
    diagnostics.bytes += cause;
    diagnostics.bytes += '\n';
    writeOut(diagnostics);
  }
  if (outcome == Outcome::terminated && gTerminationSignal != 0) raiseByDefault(gTerminationSignal);
}

void LinuxPlatform::takeOverInterrupts() {
  if (interruptsTakenOver_) return;
  gWakeFd = wakeWriter_.get();
  for (const SignalRule& rule : kSignalRules) takeSignal(rule.signal, rule.use);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    takeSignal(signal, SignalUse::terminate);
  }
  // A closed pipe on standard output must not end the run: its write errors are ignored. A write
  // past the file-size limit stores fewer bytes, as on a full disk.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &ignore, &gIgnoredActionsAtStart[i]);
  }
  interruptsTakenOver_ = true;
  signalsIgnored_ = true;
}

void LinuxPlatform::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gSignalTaken[signal]) sigaction(signal, &gActionsAtStart[signal], nullptr);
    gSignalTaken[signal] = false;
  }
  gWakeFd = -1;
  interruptsTakenOver_ = false;
}

// SIGPIPE and SIGXFSZ stay ignored past the interrupts, for the output of the program's end.
void LinuxPlatform::restoreIgnoredSignals() {
  for (size_t i = 0; signalsIgnored_ && i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &gIgnoredActionsAtStart[i], nullptr);
  }
}

bool LinuxPlatform::terminationRequested() { return gTerminationRequested != 0; }

// A stop and a going on are acted on in every wait; a termination request and the Ctrl-C of
// line mode end it, and a screen change ends a wait that asks.
bool LinuxPlatform::waitReadable(int fd, int timeoutMs, bool screenChangeEnds) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeReader_.get(), POLLIN, 0}};
  for (;;) {
    takeSignals();
    if (gTerminationRequested || gBreakRequested) return false;
    if (screenChangeEnds && screenChanged()) return false;
    const int ready = systemCalls.poll(fds, wakeReader_.get() >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready > 0 && fds[0].revents == 0) continue;  // a wake-up: the signals are seen above
    // On an error the read that follows reports it.
    return ready < 0 || gTerminationRequested == 0;
  }
}

// Such a wait (a read of a FIFO whose writer never writes) could last for ever, so Ctrl-C ends it
// wherever it is typed: in line mode it comes as the signal that is a break at a prompt, in raw
// mode as the key, read from the keyboard with the keys around it, which stay typed ahead.
bool LinuxPlatform::waitForFile(int fd) {
  flushOutput();  // what was written is seen while the wait lasts
  for (;;) {
    takeSignals();
    if (gBreakRequested) {
      gBreakRequested = 0;
      requestTermination(SIGINT);
    }
    if (gTerminationRequested) return false;
    const bool keysRead = gKeyboardTaken != 0 && keyboardFd_ != fd;
    pollfd fds[3] = {
        {fd, POLLIN, 0}, {wakeReader_.get(), POLLIN, 0}, {keysRead ? keyboardFd_ : -1, POLLIN, 0}};
    const int ready = systemCalls.poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) return true;  // on an error the read reports it
    const size_t keysBefore = keyBytes_.size();
    if (fds[2].revents != 0 && readKeyboard(0) &&
        keyBytes_.find(kCtrlC, keysBefore) != std::string::npos) {
      requestTermination(SIGINT);
    }
  }
}

void LinuxPlatform::takeSignals() {
  char drained[64];
  while (wakeReader_.get() >= 0 &&
         systemCalls.read(wakeReader_.get(), drained, sizeof drained) > 0) {
  }
  if (gTerminationRequested) wake();  // every later wait ends at once as well
  if (gStopRequested) stop();
  if (gContinued) goOn();
}

// Gives the terminal back and stops as SIGTSTP by default does; the run goes on at SIGCONT.
void LinuxPlatform::stop() {
  gStopRequested = 0;
  stoppedHolding_ = gKeyboardTaken != 0 && !ended_;
  if (stoppedHolding_ && screen_) screen_->restore();
  flushOutput();
  if (stoppedHolding_) giveKeyboardBack();
  raiseByDefault(SIGTSTP);
  setAction(SIGTSTP, SignalUse::stop);
}

// After a stop, by SIGTSTP or by SIGSTOP, the terminal is taken again as the run found it and
// the screen is drawn afresh by the console.
void LinuxPlatform::goOn() {
  gContinued = 0;
  if (!(stoppedHolding_ || (gKeyboardTaken != 0 && !ended_))) return;
  stoppedHolding_ = false;
  takeKeyboard();
  continuedPending_ = true;
}

}  // namespace platform
