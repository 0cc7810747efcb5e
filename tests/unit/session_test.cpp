// Whole runs of the program on the fake platform: the screen dialogue, the ends of a run, and
// what is hard to provoke on Linux (old DOS versions, too little memory, failing calls).
#include <gtest/gtest.h>

#include <string>

#include "generator/generator.h"
#include "tests/support/fake_platform.h"
#include "tests/support/program_texts.h"
#include "textio/failure.h"

namespace {

using platform::Call;
using platform::DosStatus;
using platform::FakePlatform;

std::string row(const FakePlatform& fake, uint8_t number) {
  std::string text = fake.screenRow(number);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int runSession(FakePlatform& fake) {
  textio::Process process(fake, fake.machine);
  return generator::run(process);
}

constexpr const char* kConfigPath = "C:\\CONFIG.QX";
using velmora_test::kConfig;

TEST(SessionTest, NormalPassOnTheScreenThenBreakWithTheKeyPrompt) {
  FakePlatform fake;
  fake.addFile(kConfigPath, kConfig);
  fake.typeText("13\r19\r12\rNJNEW\r5551234\r12\x03");
  fake.pauseTyping(1);
  fake.typeText("x");
  EXPECT_EQ(runSession(fake), 0);
  const char* expected[] = {
      "",
      "",
      "Velmora - v. 0.02",
      "Writes the dial scripts with which the mailer calls remote systems",
      "through the packet network's outdial service.",
      "Your network id and password come from CONFIG.QX in this directory;",
      "each script goes to a file named by the node's address in hexadecimal.",
      "Press Ctrl-C at a prompt to end.",
      "",
      "Enter net number: (Ctl-C to end) 13",
      "Enter node number: 19",
      "Enter Baud Rate: (3/12/24) 12",
      "Enter access code: (SSCCC) where SS = state, CCC = city NJNEW",
      "Enter 7 digit phone number (no area code): 5551234",
      "",
      "Generating Script for  13/ 19",
      "000D0013.SCR Done!",
      "",
      "Enter net number: (Ctl-C to end) 12*Break*",
      "Hit any key to return to system",
      "",
  };
  for (size_t r = 1; r <= std::size(expected); ++r) {
    EXPECT_EQ(row(fake, static_cast<uint8_t>(r)), expected[r - 1]) << "row " << r;
  }
  EXPECT_EQ(fake.cursorRow, 21);
  EXPECT_EQ(fake.cursorColumn, 1);
  EXPECT_EQ(fake.cursorShape, platform::CursorShape::original);
  EXPECT_EQ(fake.fileBytes("C:\\000D0013.SCR").size(), 158u);
  EXPECT_TRUE(fake.ended);
  EXPECT_FALSE(fake.interruptsTakenOver);
  EXPECT_TRUE(fake.breakChecking());
  EXPECT_EQ(fake.openHandleCount(), 0);
  EXPECT_TRUE(fake.outputBytes.empty());
}

TEST(SessionTest, NoCredentialsFileShowsTheHelpScreenWithoutTheKeyPrompt) {
  FakePlatform fake;
  EXPECT_EQ(runSession(fake), 1);
  // Banner and help screen are 28 lines: the window (rows 1 to 24) has scrolled five times.
  EXPECT_EQ(row(fake, 6), "   ***** An ERROR has occurred *****");
  EXPECT_EQ(row(fake, 23), velmora_test::testsTheWindowsProgram() ? "its manual, velmora.txt."
                                                                  : "its manual page, velmora(1).");
  EXPECT_EQ(fake.cursorRow, 24);
  EXPECT_EQ(fake.callCount(Call::readKey), 0);
  EXPECT_TRUE(fake.ended);
  EXPECT_EQ(fake.outcome, platform::Outcome::failure);
  EXPECT_EQ(fake.cause, "config.qx: not found");
}

TEST(SessionTest, DosOlderThanTwoEndsAtOnceWithoutAMessage) {
  FakePlatform fake;
  fake.machine.version = {1, 25};
  EXPECT_EQ(runSession(fake), 0);
  EXPECT_TRUE(fake.ended);
  EXPECT_TRUE(fake.outputBytes.empty());
  EXPECT_FALSE(fake.interruptsTakenOver);
  EXPECT_EQ(fake.callCount(Call::openFile), 0);
}

TEST(SessionTest, StartUpFailuresPrintTheirMessageWithoutLocationOrKeyPrompt) {
  struct Case {
    platform::DosVersion version;
    uint32_t memory;
    const char* output;
  };
  const Case cases[] = {
      {{2, 0}, 65536, "\r\nRequires DOS 2.10 or later"},
      {{2, 9}, 65536, "\r\nRequires DOS 2.10 or later"},
      {{3, 30}, 40000, "\r\nOut of memory"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.machine.version = c.version;
    fake.machine.grantedMemory = c.memory;
    fake.addFile(kConfigPath, kConfig);
    EXPECT_EQ(runSession(fake), 1);
    EXPECT_EQ(fake.outputBytes, c.output);
    EXPECT_EQ(fake.cause, std::string_view(c.output).substr(2));
    EXPECT_TRUE(fake.ended);
    EXPECT_FALSE(fake.interruptsTakenOver);
    EXPECT_EQ(fake.callCount(Call::readKey), 0);
    EXPECT_EQ(fake.callCount(Call::openFile), 0);
  }
}

TEST(SessionTest, DosTwoTenIsEnough) {
  FakePlatform fake;
  fake.machine.version = {2, 10};
  fake.redirectOutput();
  fake.redirectInput("");
  EXPECT_EQ(runSession(fake), 1);  // no config.qx
  EXPECT_NE(fake.outputBytes.find("Velmora - v. 0.02"), std::string::npos);
}

// A failure while the program ends is untrapped: its message with the location pieces, then
// the common end again, with the key prompt on an unredirected console.
TEST(SessionTest, FailureWhileEndingIsUntrapped) {
  FakePlatform fake;
  fake.addFile(kConfigPath, "only-the-id\r\n");
  fake.failCall(Call::closeFile, 1, {DosStatus::critical(platform::kDriveNotReady), 0});
  fake.pauseTyping(1);  // typed after the pause, so the flush before the prompt keeps it
  fake.typeText("k");
  EXPECT_EQ(runSession(fake), 1);
  EXPECT_EQ(fake.cause, "config.qx: ends before the password");  // the first failure's
  std::string message;
  for (uint8_t r = 1; r < 25; ++r) {
    if (row(fake, r).rfind("Disk not ready", 0) == 0) message = row(fake, r);
  }
  EXPECT_TRUE(
      message.starts_with("Disk not ready in line No line number in module VELMORA  at "
                          "address "))
      << message;
  EXPECT_EQ(message.size(), std::string("Disk not ready in line No line number in module VELMORA  "
                                        "at address 0000:0000")
                                .size());
  EXPECT_EQ(fake.callCount(Call::readKey), 1);
  EXPECT_EQ(fake.openHandleCount(), 0);
  EXPECT_TRUE(fake.ended);
}

TEST(SessionTest, FailureWhileEndingWithRedirectedOutputHasNoKeyPrompt) {
  FakePlatform fake;
  fake.addFile(kConfigPath, "only-the-id\r\n");
  fake.redirectOutput();
  fake.failCall(Call::closeFile, 1, {DosStatus::critical(platform::kUnknownMedia), 0});
  EXPECT_EQ(runSession(fake), 1);
  const std::string& out = fake.outputBytes;
  const size_t help = out.find("   ***** An ERROR has occurred ***** \r\n");
  const size_t message =
      out.find("\r\nDisk-media error in line No line number in module VELMORA  at address ");
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(message, std::string::npos);
  EXPECT_LT(help, message);
  EXPECT_TRUE(out.ends_with("\r\n"));
  EXPECT_EQ(out.find("Hit any key"), std::string::npos);
  EXPECT_EQ(out.find("An ERROR", out.find("An ERROR") + 1), std::string::npos);  // shown once
}

// A failure in the middle of writing the script shows the help screen on the console, never in
// the file; the file that was created keeps what fitted on the disk: the script's first bytes.
TEST(SessionTest, FailureWhileWritingTheScript) {
  FakePlatform fake;
  fake.addFile(kConfigPath, kConfig);
  fake.redirectOutput();
  fake.redirectInput("13\r19\r12\rNJNEW\r5551234\r");
  fake.diskFree = 100;
  EXPECT_EQ(runSession(fake), 1);
  EXPECT_EQ(fake.cause, "000D0013.SCR: Disk full");
  EXPECT_NE(fake.outputBytes.find("Generating Script for  13/ 19\r\n\r\n\r\n   *****"),
            std::string::npos);
  EXPECT_EQ(fake.outputBytes.find("Done!"), std::string::npos);
  EXPECT_EQ(fake.fileBytes("C:\\000D0013.SCR").find("ERROR"), std::string::npos);
  EXPECT_EQ(fake.fileBytes("C:\\000D0013.SCR"),
            velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234").substr(0, 100));
  EXPECT_EQ(fake.openHandleCount(), 0);
}

TEST(SessionTest, TerminationRequestEndsTheRunWithoutTheKeyPrompt) {
  FakePlatform fake;
  fake.addFile(kConfigPath, kConfig);
  fake.typeText("1");
  fake.failCall(Call::readKey, 1, {});  // the request arrives while the first key is awaited
  EXPECT_EQ(runSession(fake), 1);
  EXPECT_TRUE(fake.ended);
  EXPECT_EQ(fake.outcome, platform::Outcome::terminated);
  EXPECT_EQ(fake.callCount(Call::readKey), 1);
  EXPECT_TRUE(fake.breakChecking());
  EXPECT_FALSE(fake.interruptsTakenOver);
}

// A termination request standing when the credentials are read ends the run there: no help
// screen, no prompt, the file closed.
TEST(SessionTest, TerminationRequestDuringTheCredentialsReadEndsTheRun) {
  FakePlatform fake;
  fake.addFile(kConfigPath, kConfig);
  fake.terminationRequest = true;
  EXPECT_EQ(runSession(fake), 1);
  EXPECT_TRUE(fake.ended);
  EXPECT_EQ(fake.outcome, platform::Outcome::terminated);
  EXPECT_EQ(fake.outputBytes.find("ERROR"), std::string::npos);
  EXPECT_EQ(fake.outputBytes.find("Enter net number"), std::string::npos);
  EXPECT_EQ(fake.callCount(Call::readKey), 0);
  EXPECT_EQ(fake.openHandleCount(), 0);
}

}  // namespace
