// LinuxTerminal on its own, on a pseudo-terminal: the modes taken for raw input and given back
// by its destructor, the keys decoded, the cursor report, the screen on a terminal of its own,
// and a file wait that a Ctrl-C at the keyboard ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_standard_streams.h"
#include "platform/linux/linux_terminal.h"
#include "tests/support/pseudo_terminal.h"

namespace platform {
namespace {

using velmora_test::ConsoleRooms;
using velmora_test::PseudoTerminal;

constexpr tcflag_t kRawOff = ISIG | ICANON | ECHO | IEXTEN;

TEST(LinuxTerminalRoomTest, TakesRawModeAndItsDestructorGivesTheModesBack) {
  PseudoTerminal pty;
  const termios atStart = pty.modes();
  ASSERT_NE(atStart.c_lflag & kRawOff, 0U);
  {
    ConsoleRooms console(pty.device(), pty.device());
    EXPECT_TRUE(console.terminal.breakChecking());
    console.terminal.setBreakChecking(false);
    const termios raw = pty.modes();
    EXPECT_EQ(raw.c_lflag & kRawOff, 0U);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0U);
    console.terminal.setBreakChecking(true);
    EXPECT_EQ(pty.modes().c_lflag, atStart.c_lflag);
    console.terminal.setBreakChecking(false);
  }
  const termios after = pty.modes();
  EXPECT_EQ(after.c_lflag, atStart.c_lflag);
  EXPECT_EQ(after.c_iflag, atStart.c_iflag);
}

// Keys typed before the terminal is taken keep the Enter its modes turned into a line feed.
TEST(LinuxTerminalRoomTest, DecodesTheKeysTyped) {
  PseudoTerminal pty;
  pty.type("a\r");
  ConsoleRooms console(pty.device(), pty.device());
  console.terminal.setBreakChecking(false);
  pty.type("\x1b[A\x03\x1b");
  const std::vector<Key> expected = {{'a', 0}, {13, 0x1C}, {224, 0x48}, {3, 0x2E}, {27, 0x01}};
  for (const Key key : expected) EXPECT_EQ(console.terminal.readKey(), key);
  EXPECT_FALSE(console.terminal.keyWaiting());
}

// The check for another key after one that its read brought alone asks the terminal nothing; any
// other check asks it, and sees a key typed since.
TEST(LinuxTerminalRoomTest, TheCheckForAKeyAsksTheTerminalOnlyWhereTheLastReadLeavesItOpen) {
  PseudoTerminal pty;
  ConsoleRooms console(pty.device(), pty.device());
  console.terminal.setBreakChecking(false);
  static int polls = 0;
  systemCalls.poll = [](pollfd* fds, nfds_t count, int timeoutMs) {
    ++polls;
    return kSystemCalls.poll(fds, count, timeoutMs);
  };
  const auto keyAfterWait = [&] {
    while (console.terminal.waitForKey()) continue;
    return console.terminal.readKey();
  };
  pty.type("a");
  EXPECT_EQ(keyAfterWait(), (Key{'a', 0}));
  polls = 0;
  EXPECT_FALSE(console.terminal.keyWaiting());
  EXPECT_EQ(polls, 0);
  pty.type("b");
  for (int tries = 0; tries < 200 && !console.terminal.keyWaiting(); ++tries) usleep(10'000);
  EXPECT_GT(polls, 0);
  EXPECT_EQ(console.terminal.readKey(), (Key{'b', 0}));

  pty.type("cd");
  usleep(50'000);  // both keys queued, for one read to take them together
  EXPECT_EQ(keyAfterWait(), (Key{'c', 0}));
  EXPECT_TRUE(console.terminal.keyWaiting());
  EXPECT_EQ(console.terminal.readKey(), (Key{'d', 0}));
  polls = 0;
  EXPECT_FALSE(console.terminal.keyWaiting());
  EXPECT_EQ(polls, 1);
  systemCalls = kSystemCalls;
}

TEST(LinuxTerminalRoomTest, TheCursorReportGivesWhereTheScreenBegins) {
  PseudoTerminal pty(100, 30);
  ConsoleRooms console(pty.device(), pty.device());
  std::thread answer = pty.answerCursorRequest("\x1b[7;9R");
  const ScreenInformation screen = console.terminal.screenInformation();
  answer.join();
  EXPECT_EQ(screen.columns, 100);
  EXPECT_EQ(screen.rows, 30);
  EXPECT_EQ(screen.cursorRow, 7);
  EXPECT_EQ(screen.cursorColumn, 9);
}

// With standard output on a pipe the screen is the terminal on standard input: its cells go
// there, and the bytes for standard output go to the pipe.
TEST(LinuxTerminalRoomTest, AScreenOnAnotherDescriptorThanStandardOutputIsDrawnThere) {
  PseudoTerminal pty;
  int output[2];
  ASSERT_EQ(pipe2(output, O_NONBLOCK), 0);
  {
    ConsoleRooms console(pty.device(), output[1]);
    console.terminal.screenInformation();
    pty.received();
    const std::string cells = "cells";
    console.terminal.writeCells(3, 1, {reinterpret_cast<const uint8_t*>(cells.data()), 5});
    console.streams.write("piped");
    console.flush();
    EXPECT_NE(pty.received().find("cells"), std::string::npos);
  }
  char piped[16] = {};
  EXPECT_EQ(read(output[0], piped, sizeof piped), 5);
  EXPECT_STREQ(piped, "piped");
  close(output[0]);
  close(output[1]);
}

// A wait for a file whose writer never writes ends at a Ctrl-C typed at the keyboard, which is a
// termination request; the keys around it stay typed ahead.
TEST(LinuxTerminalRoomTest, ACtrlCTypedEndsAWaitForAFile) {
  PseudoTerminal pty;
  int never[2];
  ASSERT_EQ(pipe(never), 0);
  ConsoleRooms console(pty.device(), pty.device());
  console.terminal.setBreakChecking(false);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.type("x\x03");
  });
  EXPECT_FALSE(console.terminal.waitForFile(never[0]));
  typist.join();
  EXPECT_TRUE(console.signals.terminationRequested());
  EXPECT_EQ(console.signals.terminationSignal(), SIGINT);
  close(never[0]);
  close(never[1]);
}

// A row or a column off the screen is a fault of the caller, not a cell left out in silence.
TEST(LinuxTerminalRoomTest, CellsOffTheScreenBreakItsPromise) {
  PseudoTerminal pty(40, 10);
  ConsoleRooms console(pty.device(), pty.device());
  const uint8_t cell = 'x';
  EXPECT_DEATH(console.terminal.writeCells(11, 1, {&cell, 1}), "broken promise in .*writeCells");
  EXPECT_DEATH(console.terminal.setCursorPosition(1, 41), "broken promise in .*setCursorPosition");
  EXPECT_DEATH(console.terminal.scrollUp(5, 4), "broken promise in .*scrollUp");
}

}  // namespace
}  // namespace platform
