// LinuxSignals: the dispositions taken over and given back, the handlers, and the wake pipe.

#include "platform/linux/linux_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <string_view>

#include "platform/linux/linux_calls.h"

namespace platform {

namespace {

// Set by the signal handlers and read by them. In line mode SIGINT is the terminal's Ctrl-C,
// which raises a break instead of a termination request.
volatile sig_atomic_t gTerminationRequested = 0;
volatile sig_atomic_t gTerminationSignal = 0;
volatile sig_atomic_t gBreakRequested = 0;
volatile sig_atomic_t gInterruptIsBreak = 0;
volatile sig_atomic_t gStopRequested = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gWakeFd = -1;
// Set before a wake-up's byte goes into the pipe and cleared before the pipe is drained, so that
// a byte waits there only while it is set: without it the drain makes no call.
volatile sig_atomic_t gWoken = 0;

// What a fault handler needs to give the terminal back; read only while gKeyboardTaken is set,
// which is cleared before they change and set after.
volatile sig_atomic_t gKeyboardTaken = 0;
int gKeyboardFd = -1;
int gScreenFd = -1;
termios gModesAtStart{};
char gRestoreBytes[64];
size_t gRestoreLength = 0;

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

// Ignored for the run: a closed pipe and the file-size limit make writes fail instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// The dispositions found at start, kept with the process's other signal state rather than in
// the object: 10 KiB there, on the stack of the run, raised its peak memory by a tenth.
struct sigaction gActionsAtStart[NSIG];
bool gSignalTaken[NSIG];
struct sigaction gIgnoredActionsAtStart[std::size(kIgnoredSignals)];

void wake() {
  if (gWakeFd < 0) return;
  gWoken = 1;
  const char byte = 0;
  if (write(gWakeFd, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

void requestTerminationNow(int signal) {
  if (!gTerminationRequested) gTerminationSignal = signal;
  gTerminationRequested = 1;
  wake();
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
    requestTerminationNow(signal);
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

// The action of use for signal; the one before goes to before, unless that is null.
void setAction(int signal, SignalUse use, struct sigaction* before = nullptr) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (use == SignalUse::fault) {
    action.sa_handler = onFault;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  } else {
    // Without SA_RESTART, so that a wait ends at once.
    action.sa_handler = onSignal;
  }
  sigaction(signal, &action, before);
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

}  // namespace

LinuxSignals::LinuxSignals() {
  gTerminationRequested = 0;
  gTerminationSignal = 0;
  gBreakRequested = 0;
  gInterruptIsBreak = 0;
  gStopRequested = 0;
  gContinued = 0;
  gResized = 0;
  gKeyboardTaken = 0;
  gWoken = 0;
  if (int ends[2]; systemCalls.pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeReader_.reset(ends[0]);
    wakeWriter_.reset(ends[1]);
  }
}

LinuxSignals::~LinuxSignals() {
  restore();
  restoreIgnored();
}

void LinuxSignals::setInterruptIsBreak(bool on) {
  gInterruptIsBreak = on ? 1 : 0;
  gBreakRequested = 0;
}

// A signal ignored at start stays ignored. Each action is set in the call that gives the one
// before, one call a signal rather than two; one that was ignored is ignored again at once. The
// signals are held back meanwhile, so that one ignored at start that arrives in between is
// dropped as it would have been, and any other is handled once its action is set.
void LinuxSignals::takeOver() {
  if (takenOver_) return;
  gWakeFd = wakeWriter_.get();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const auto take = [](int signal, SignalUse use) {
    setAction(signal, use, &gActionsAtStart[signal]);
    if (gActionsAtStart[signal].sa_handler == SIG_IGN) {
      sigaction(signal, &gActionsAtStart[signal], nullptr);
    } else {
      gSignalTaken[signal] = true;
    }
  };
  for (const SignalRule& rule : kSignalRules) take(rule.signal, rule.use);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal, SignalUse::terminate);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  // A closed pipe on standard output must not end the run: its write errors are ignored. A write
  // past the file-size limit stores fewer bytes, as on a full disk.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &ignore, &gIgnoredActionsAtStart[i]);
  }
  takenOver_ = true;
  ignoring_ = true;
}

void LinuxSignals::restore() {
  if (!takenOver_) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gSignalTaken[signal]) sigaction(signal, &gActionsAtStart[signal], nullptr);
    gSignalTaken[signal] = false;
  }
  gWakeFd = -1;
  takenOver_ = false;
}

void LinuxSignals::restoreIgnored() {
  for (size_t i = 0; ignoring_ && i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &gIgnoredActionsAtStart[i], nullptr);
  }
  ignoring_ = false;
}

void LinuxSignals::takeWakes() {
  if (gWoken != 0) {
    gWoken = 0;
    char drained[64];
    while (wakeReader_.get() >= 0 &&
           systemCalls.read(wakeReader_.get(), drained, sizeof drained) > 0) {
    }
  }
  if (gTerminationRequested) wake();
}

bool LinuxSignals::takeStop() {
  const bool stop = gStopRequested != 0;
  gStopRequested = 0;
  return stop;
}

bool LinuxSignals::takeGoingOn() {
  const bool goingOn = gContinued != 0;
  gContinued = 0;
  return goingOn;
}

void LinuxSignals::stopProcess() {
  raiseByDefault(SIGTSTP);
  setAction(SIGTSTP, SignalUse::stop);
}

void LinuxSignals::endByTerminationSignal() {
  if (gTerminationSignal != 0) raiseByDefault(gTerminationSignal);
}

bool LinuxSignals::terminationRequested() const { return gTerminationRequested != 0; }

void LinuxSignals::requestTermination(int signal) { requestTerminationNow(signal); }

int LinuxSignals::terminationSignal() const { return gTerminationSignal; }

bool LinuxSignals::breakRequested() const { return gBreakRequested != 0; }

bool LinuxSignals::takeBreak() {
  const bool requested = gBreakRequested != 0;
  gBreakRequested = 0;
  return requested;
}

bool LinuxSignals::resized() const { return gResized != 0; }

bool LinuxSignals::takeResize() {
  const bool resized = gResized != 0;
  gResized = 0;
  return resized;
}

// The fences keep the compiler from moving the stores of what the handler reads past the flag
// that lets it read them.
void LinuxSignals::armTerminalRestore(int keyboardFd, const termios& modes, int screenFd,
                                      std::string_view bytes) {
  gKeyboardTaken = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gModesAtStart = modes;
  gKeyboardFd = keyboardFd;
  gScreenFd = screenFd;
  gRestoreLength = std::min(bytes.size(), sizeof gRestoreBytes);
  std::copy_n(bytes.data(), gRestoreLength, gRestoreBytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gKeyboardTaken = 1;
}

void LinuxSignals::disarmTerminalRestore() { gKeyboardTaken = 0; }

bool LinuxSignals::keyboardTaken() const { return gKeyboardTaken != 0; }

bool LinuxSignals::waitWritable(int fd) const {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeReader_.get(), POLLIN, 0}};
  const int ready = retryOnInterrupt([&] {
    return systemCalls.poll(fds, wakeReader_.get() >= 0 ? 2 : 1, gTerminationRequested ? 0 : -1);
  });
  return ready < 0 || fds[0].revents != 0;
}

}  // namespace platform
