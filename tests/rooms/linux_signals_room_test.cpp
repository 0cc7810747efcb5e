// LinuxSignals on its own, with real signals: a termination request that ends a wait, the
// dispositions given back, and a stop that gives the terminal back until the run goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_standard_streams.h"
#include "platform/linux/linux_terminal.h"
#include "tests/support/pseudo_terminal.h"

namespace platform {
namespace {

using velmora_test::ConsoleRooms;
using velmora_test::PseudoTerminal;

using Handler = void (*)(int);

Handler handlerOf(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// A wait for input that never comes ends when SIGTERM arrives from elsewhere; the request keeps
// its signal, by which the process would end.
TEST(LinuxSignalsRoomTest, ASigtermSetsTheRequestAndEndsAWait) {
  int never[2];
  ASSERT_EQ(pipe(never), 0);
  const Handler atStart = handlerOf(SIGTERM);
  {
    ConsoleRooms console(-1, -1);
    console.signals.takeOver();
    EXPECT_FALSE(console.signals.terminationRequested());
    // Another process sends it while the wait is on.
    const pid_t parent = getpid();
    const pid_t sender = fork();
    if (sender == 0) {
      usleep(50000);
      kill(parent, SIGTERM);
      _exit(0);
    }
    EXPECT_FALSE(console.terminal.waitReadable(never[0], 10000));
    waitpid(sender, nullptr, 0);
    EXPECT_TRUE(console.signals.terminationRequested());
    EXPECT_EQ(console.signals.terminationSignal(), SIGTERM);
    // Every later wait ends at once.
    EXPECT_FALSE(console.terminal.waitReadable(never[0], 10000));
  }
  EXPECT_EQ(handlerOf(SIGTERM), atStart);
  close(never[0]);
  close(never[1]);
}

// What the run takes over it gives back: the dispositions found, a signal ignored at start left
// ignored throughout, SIGPIPE ignored until the signals go, and the signals blocked at start
// blocked still, and those alone.
TEST(LinuxSignalsRoomTest, TheDispositionsFoundAreGivenBack) {
  const Handler hangUp = handlerOf(SIGHUP);
  const Handler pipe = handlerOf(SIGPIPE);
  signal(SIGUSR1, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigset_t maskAtStart;
  sigprocmask(SIG_BLOCK, &blocked, &maskAtStart);
  {
    LinuxSignals signals;
    signals.takeOver();
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 0);
    EXPECT_NE(handlerOf(SIGHUP), hangUp);
    EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGUSR1), SIG_IGN);
    raise(SIGUSR1);
    EXPECT_FALSE(signals.terminationRequested());
    signals.restore();
    EXPECT_EQ(handlerOf(SIGHUP), hangUp);
    EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
  }
  EXPECT_EQ(handlerOf(SIGPIPE), pipe);
  EXPECT_EQ(handlerOf(SIGUSR1), SIG_IGN);
  signal(SIGUSR1, SIG_DFL);
  sigprocmask(SIG_SETMASK, &maskAtStart, nullptr);
}

// Waits up to two seconds for the terminal's modes to be raw (or not).
bool becomesRaw(const PseudoTerminal& pty, bool raw) {
  for (int tries = 0; tries < 200; ++tries) {
    if (((pty.modes().c_lflag & ICANON) == 0) == raw) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child holds the terminal in raw mode and waits for a key; SIGTSTP stops it with the modes
// given back, SIGCONT takes them again, and the key typed then still arrives.
TEST(LinuxSignalsRoomTest, AStopGivesTheTerminalBackAndGoingOnTakesItAgain) {
  PseudoTerminal pty;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);  // a group of its own, which a stop does not pass over as orphaned
    ConsoleRooms console(pty.device(), pty.device());
    console.signals.takeOver();
    console.terminal.setBreakChecking(false);
    const Key key = console.terminal.readKey();
    _exit(key.character == 'q' ? 0 : 1);
  }
  ASSERT_TRUE(becomesRaw(pty, true));
  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_NE(pty.modes().c_lflag & ICANON, 0U);
  kill(child, SIGCONT);
  if (!becomesRaw(pty, true)) {
    ADD_FAILURE() << "the terminal was not taken again";
    kill(child, SIGKILL);
  }
  pty.type("q");
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
