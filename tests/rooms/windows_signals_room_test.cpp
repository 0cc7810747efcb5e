// The console's control events on their own, under Wine, delivered as the console delivers
// them: Ctrl-C and Ctrl-Break as keys or as termination requests, the read of standard input
// they cancel, a close that waits for the console to be given back, and the events that go on
// to the system once the interrupts are given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/windows/windows_signals.h"
#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using velmora_test::deliverControlEvent;
using velmora_test::kEndedByControlEvent;

void deliverToThisProcess(DWORD event) { deliverControlEvent(GetCurrentProcessId(), event); }

bool isSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Where the keyboard is the console, Ctrl-C and Ctrl-Break are keys, each taken once, and wake a
// wait for a key.
TEST(WindowsSignalsRoomTest, WithAConsoleKeyboardCtrlCAndCtrlBreakAreKeys) {
  WindowsSignals signals(true);
  signals.takeOverInterrupts();
  EXPECT_FALSE(isSet(signals.wakeEvent()));
  deliverToThisProcess(CTRL_BREAK_EVENT);
  EXPECT_TRUE(isSet(signals.wakeEvent()));
  EXPECT_TRUE(signals.breakKeysWaiting());
  EXPECT_FALSE(signals.takeCtrlC());
  EXPECT_TRUE(signals.takeBreak());
  EXPECT_FALSE(signals.takeBreak());
  deliverToThisProcess(CTRL_C_EVENT);
  EXPECT_TRUE(signals.breakKeysWaiting());
  signals.dropBreakKeys();
  EXPECT_FALSE(signals.breakKeysWaiting());
  EXPECT_FALSE(signals.takeCtrlC());
  EXPECT_FALSE(signals.terminationRequested());
}

// With redirected input both are termination requests, which cancel a read that waits.
TEST(WindowsSignalsRoomTest, WithRedirectedInputCtrlCCancelsTheReadThatWaits) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    WindowsSignals signals(false);
    signals.takeOverInterrupts();
    std::thread deliver([event, writing] {
      Sleep(200);
      deliverToThisProcess(event);
      Sleep(1500);  // ends a read that was not cancelled
      DWORD written = 0;
      WriteFile(writing, "1", 1, &written, nullptr);
    });
    const auto start = steady_clock::now();
    signals.startCancellableRead();
    char byte = 0;
    DWORD read = 0;
    const bool done = ReadFile(reading, &byte, 1, &read, nullptr);
    signals.endCancellableRead();
    const auto waited = steady_clock::now() - start;
    deliver.join();
    EXPECT_FALSE(done);
    EXPECT_TRUE(signals.terminationRequested());
    EXPECT_TRUE(isSet(signals.wakeEvent()));
    EXPECT_LT(waited, milliseconds(1200));
    CloseHandle(writing);
    CloseHandle(reading);
  }
}

// A close is a termination request whose handler returns once the console is given back; the
// process then ends as the system ends it.
TEST(WindowsSignalsRoomTest, ACloseWaitsForTheConsoleGivenBack) {
  const auto run = [] {
    WindowsSignals signals(true);
    signals.takeOverInterrupts();
    std::atomic<bool> delivered = false;
    std::thread close([&] {
      deliverToThisProcess(CTRL_CLOSE_EVENT);
      delivered = true;
    });
    const auto deadline = steady_clock::now() + std::chrono::seconds(3);
    while (!signals.terminationRequested() && steady_clock::now() < deadline) Sleep(10);
    Sleep(300);
    if (!signals.terminationRequested() || delivered) std::exit(3);
    signals.consoleGivenBack();
    close.join();
    signals.endAsRequested();
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(kEndedByControlEvent), "");
}

// Given back, the interrupts leave every event to the system, which ends the process on Ctrl-C
// (with STATUS_CONTROL_C_EXIT on Windows, 0 under Wine), where the handler would have taken it
// as a key.
TEST(WindowsSignalsRoomTest, GivenBackTheEventsGoToTheSystem) {
  const auto run = [] {
    {
      WindowsSignals signals(true);
      signals.takeOverInterrupts();
    }
    deliverToThisProcess(CTRL_C_EVENT);
    Sleep(1000);
    std::exit(3);
  };
  EXPECT_EXIT(
      run(), [](int status) { return status == 0 || status == kEndedByControlEvent; }, "");
}

}  // namespace
}  // namespace platform
