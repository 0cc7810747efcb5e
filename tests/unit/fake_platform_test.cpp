/*
 * Pins down how the fake DOS, console and screen behave, so that tests built on them can rely on
 * it. Each test sets up its own FakePlatform with files, keys, faults or a screen, makes DOS
 * calls, and compares statuses, bytes and counters. Handles on one file share its content and the
 * free disk space, but each has its own position and access. A planted fault replaces the outcome
 * of the call it strikes, and that call is still counted.
 */
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr const char* kFile = "C:\\WORK\\CONFIG.QX";

// Gives the number of bytes taken, which on a full disk is smaller than the number offered
// although the call counts as done.
uint16_t write(FakePlatform& fake, Handle handle, const std::string& bytes) {
  const auto written = fake.writeFile(handle, platform::bytesOf(bytes));
  EXPECT_TRUE(written.status.done());
  return written.value;
}

std::string read(FakePlatform& fake, Handle handle, uint16_t count) {
  std::vector<uint8_t> buffer(count);
  const auto read = fake.readFile(handle, buffer);
  EXPECT_TRUE(read.status.done());
  // Only the bytes that arrived are returned; the rest of the buffer is still zeros. An empty text
  // therefore means the end of the input.
  return {buffer.begin(), buffer.begin() + read.value};
}

TEST(FakePlatformTest, GivesTheLowestFreeHandleFrom5To19) {
  FakePlatform fake;
  fake.addFile(kFile, "x");
  for (Handle expected = 5; expected <= 19; ++expected) {
    EXPECT_EQ(fake.openFile(kFile, Access::read).value, expected);
  }
  // The sixteenth opening: handles 5 to 19 are fifteen, and the same file may hold them all.
  const auto refused = fake.openFile(kFile, Access::read);
  EXPECT_EQ(refused.status, DosStatus::refused(kTooManyOpenFiles));
  EXPECT_EQ(fake.extendedError(), kTooManyOpenFiles);
  EXPECT_TRUE(fake.closeFile(7).done());
  EXPECT_TRUE(fake.closeFile(6).done());
  EXPECT_EQ(fake.closeFile(6), DosStatus::refused(kInvalidHandle));
  // Handle 7 was freed first, yet the lower 6 is given.
  EXPECT_EQ(fake.createFile("C:\\NEW").value, 6);
  // Fifteen opened, two closed, one created: 15 - 2 + 1 = 14.
  EXPECT_EQ(fake.openHandleCount(), 14);
}

TEST(FakePlatformTest, RefusesOpeningsAsDosDoes) {
  FakePlatform fake;
  // Naming a current directory makes it exist: a missing file in WORK\SUB is file not found, not
  // path not found.
  fake.currentDirectoryOfC = "WORK\\SUB";
  fake.addFile(kFile, "x");
  fake.addFile("C:\\LOCKED", "old", true);
  // The parent comes into being as well, so C:\DIR is refused as a directory and not as a missing
  // file.
  fake.addDirectory("C:\\DIR\\INNER");
  struct Case {
    const char* path;
    Access access;
    DosStatus status;
  };
  // File not found needs an existing directory. A missing directory, a file used as one and an
  // unknown drive give path not found, while opening a directory itself is access denied.
  const Case cases[] = {
      {"c:/work/config.qx", Access::read, {}},
      {"C:\\WORK\\MISSING", Access::read, DosStatus::refused(kFileNotFound)},
      {"C:\\WORK\\SUB\\MISSING", Access::read, DosStatus::refused(kFileNotFound)},
      {"C:\\DIR\\INNER\\MISSING", Access::read, DosStatus::refused(kFileNotFound)},
      {"C:\\NOWHERE\\X", Access::read, DosStatus::refused(kPathNotFound)},
      {"C:\\WORK\\CONFIG.QX\\X", Access::read, DosStatus::refused(kPathNotFound)},
      {"D:\\X", Access::read, DosStatus::refused(kPathNotFound)},
      {"C:\\DIR", Access::read, DosStatus::refused(kAccessDenied)},
      {"C:\\WORK", Access::write, DosStatus::refused(kAccessDenied)},
      {"C:\\LOCKED", Access::read, {}},
      {"C:\\LOCKED", Access::write, DosStatus::refused(kAccessDenied)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fake.openFile(c.path, c.access).status, c.status) << c.path;
    if (!c.status.done()) {
      EXPECT_EQ(fake.extendedError(), c.status.code) << c.path;
    }
  }
  EXPECT_EQ(fake.createFile("C:\\LOCKED").status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(fake.createFile("C:\\DIR").status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(fake.createFile("C:\\NOWHERE\\X").status, DosStatus::refused(kPathNotFound));
  // The refused create must not have emptied the file on its way.
  EXPECT_EQ(fake.fileBytes("C:\\LOCKED"), "old");
}

TEST(FakePlatformTest, ReadsAndWritesFilesThroughTheirAccess) {
  FakePlatform fake;
  fake.addFile(kFile, "old content");
  const Handle reader = fake.openFile(kFile, Access::read).value;
  const Handle writer = fake.openFile(kFile, Access::write).value;
  EXPECT_EQ(write(fake, writer, "new"), 3);
  // The reader sees the writer's bytes at once, "old" having become "new", and starts at its own
  // position 0. It takes 5 of the 11 bytes here and the remaining 6 with the next read.
  EXPECT_EQ(read(fake, reader, 5), "new c");
  EXPECT_EQ(read(fake, reader, 100), "ontent");
  EXPECT_EQ(read(fake, reader, 100), "");
  uint8_t byte = 'x';
  EXPECT_EQ(fake.readFile(writer, std::span(&byte, 1)).status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(fake.writeFile(reader, std::span(&byte, 1)).status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(fake.writeFile(9, std::span(&byte, 1)).status, DosStatus::refused(kInvalidHandle));
  // A write of 0 bytes cuts the file where the handle stands.
  EXPECT_TRUE(fake.writeFile(writer, {}).status.done());
  EXPECT_EQ(fake.fileBytes(kFile), "new");
  // Creating an existing file empties it; the new handle reads and writes.
  const Handle created = fake.createFile(kFile).value;
  EXPECT_EQ(fake.fileBytes(kFile), "");
  EXPECT_EQ(write(fake, created, "abc"), 3);
  // Reading and writing share the handle's position, which is now 3, the end of the file.
  EXPECT_EQ(read(fake, created, 1), "");
}

// A run longer than DOS counts is a fault of the caller, not a run cut to 16 bits.
TEST(FakePlatformTest, ARunLongerThanDosCountsEndsTheProgram) {
  FakePlatform fake;
  fake.addFile(kFile, "x");
  const Handle handle = fake.openFile(kFile, Access::write).value;
  // 65536 bytes, one more than a 16-bit count can hold.
  std::vector<uint8_t> run(0x10000);
  // A death test runs its statement in a child process, so the fake and the handle here stay
  // usable for the last check.
  EXPECT_DEATH(static_cast<void>(fake.writeFile(handle, run)), "broken promise in .*writeFile");
  EXPECT_DEATH(static_cast<void>(fake.readFile(handle, run)), "broken promise in .*readFile");
  run.pop_back();
  EXPECT_EQ(fake.writeFile(handle, run).value, 0xFFFF);
}

TEST(FakePlatformTest, AFullDiskShortensWritesAndACutGivesSpaceBack) {
  FakePlatform fake;
  fake.addFile(kFile, "0123456789");
  fake.diskFree = 4;
  const Handle handle = fake.openFile(kFile, Access::write).value;
  EXPECT_EQ(write(fake, handle, "abcdefgh"), 8);  // overwriting takes no space
  // The file has 10 bytes and the handle stands at 8: two bytes are overwritten, four use up the
  // free space, and the last two are dropped.
  EXPECT_EQ(write(fake, handle, "ABCDEFGH"), 6);  // two bytes left, then four new
  EXPECT_EQ(fake.diskFree, 0u);
  EXPECT_EQ(fake.fileBytes(kFile), "abcdefghABCDEF");
  EXPECT_EQ(write(fake, handle, "x"), 0);
  const Handle other = fake.openFile(kFile, Access::write).value;
  EXPECT_EQ(write(fake, other, "12345"), 5);
  EXPECT_TRUE(fake.writeFile(other, {}).status.done());
  EXPECT_EQ(fake.fileBytes(kFile), "12345");
  // The cut at 5 shortens the file from 14 bytes, and the 9 bytes removed become free space.
  EXPECT_EQ(fake.diskFree, 9u);
}

TEST(FakePlatformTest, StandardHandlesAreTheConsoleUntilRedirected) {
  FakePlatform console;
  for (Handle handle : {kStandardInput, kStandardOutput}) {
    const auto information = console.deviceInformation(handle).value;
    EXPECT_TRUE(information.isDevice && information.isConsoleInput && information.isConsoleOutput);
    EXPECT_TRUE(console.setRawMode(handle).done());
  }
  console.directConsoleOutput('a');
  // Character 7 is the bell: it goes to the output like any other and is also counted as a beep.
  console.directConsoleOutput(7);
  EXPECT_EQ(console.outputBytes, "a\a");
  EXPECT_EQ(console.beeps, 1);
  console.typeText("k");
  EXPECT_EQ(read(console, kStandardInput, 10), "k");

  FakePlatform redirected;
  redirected.redirectInput("ab");
  redirected.redirectOutput();
  for (Handle handle : {kStandardInput, kStandardOutput}) {
    EXPECT_FALSE(redirected.deviceInformation(handle).value.isDevice);
  }
  EXPECT_EQ(read(redirected, kStandardInput, 1), "a");
  EXPECT_EQ(read(redirected, kStandardInput, 5), "b");
  EXPECT_EQ(read(redirected, kStandardInput, 1), "");
  EXPECT_EQ(write(redirected, kStandardOutput, "out"), 3);
  // Direct console output follows the redirection too, and the bell still counts.
  redirected.directConsoleOutput(7);
  EXPECT_EQ(redirected.outputBytes, "out\a");
  EXPECT_EQ(redirected.beeps, 1);
}

TEST(FakePlatformTest, FaultsStrikeTheNthCallOnceOrFromThenOn) {
  FakePlatform fake;
  fake.addFile(kFile, "x");
  // The call number counts from the planting, the extended error may differ from the refusal, and
  // the closing true below makes a fault permanent.
  fake.failCall(Call::openFile, 2, {DosStatus::refused(kAccessDenied), kSharingViolation});
  fake.failCall(Call::closeFile, 1, {DosStatus::critical(kDriveNotReady)}, true);
  EXPECT_TRUE(fake.openFile(kFile, Access::read).status.done());
  EXPECT_EQ(fake.openFile(kFile, Access::read).status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(fake.extendedError(), kSharingViolation);
  EXPECT_TRUE(fake.openFile(kFile, Access::read).status.done());
  EXPECT_EQ(fake.openHandleCount(), 2);  // the struck call opened nothing
  for (int i = 0; i < 3; ++i) {
    // The struck close frees nothing, so handle 5 stays open and can be tried again.
    EXPECT_EQ(fake.closeFile(5), DosStatus::critical(kDriveNotReady));
    EXPECT_EQ(fake.extendedError(), 19 + kDriveNotReady);  // DOS's own for a critical error
  }
  EXPECT_EQ(fake.openHandleCount(), 2);
  EXPECT_EQ(fake.callCount(Call::openFile), 3);
  EXPECT_EQ(fake.callCount(Call::closeFile), 3);
  EXPECT_EQ(fake.callCount(Call::readFile), 0);
}

TEST(FakePlatformTest, ARefusedCurrentDirectoryAndOtherDrives) {
  FakePlatform fake;
  fake.currentDirectoryOfC = "work";
  // Drives count from 0 for A:, so 2 is C:. The name comes back in capitals.
  EXPECT_EQ(fake.currentDirectory(2).value, "WORK");
  EXPECT_EQ(fake.currentDirectory(3).status, DosStatus::refused(kInvalidDrive));
  fake.failCall(Call::currentDirectory, 1, {DosStatus::critical(kDriveNotReady)});
  EXPECT_EQ(fake.currentDirectory(2).status, DosStatus::critical(kDriveNotReady));
}

TEST(FakePlatformTest, KeysComeAsTypedWithPausesThatSurviveAFlush) {
  FakePlatform fake;
  fake.typeText("ab");
  // The pause is measured in questions, not time: the next two calls of keyWaiting after "ab" say
  // no, then the following key shows.
  fake.pauseTyping(2);
  fake.typeKeys({{0, 0x48}, {'c', 0}});
  EXPECT_TRUE(fake.keyWaiting());
  EXPECT_EQ(fake.readKey(), (Key{'a', 0}));
  EXPECT_EQ(fake.readKey(), (Key{'b', 0}));
  EXPECT_FALSE(fake.keyWaiting());
  EXPECT_FALSE(fake.keyWaiting());
  EXPECT_TRUE(fake.keyWaiting());
  EXPECT_EQ(fake.readKey(), (Key{0, 0x48}));

  fake.typeText("typed ahead");
  fake.pauseTyping(1);
  fake.typeText("k");
  // Drops what was typed before the pause, including the 'c' left unread above, but keeps the
  // pause and the k behind it.
  fake.flushTypeAhead();
  EXPECT_EQ(fake.readKey(), (Key{'k', 0}));  // waits through the pause
  // With no keys left the fake throws, where a real wait would hang the test.
  EXPECT_THROW(fake.readKey(), FakeInputExhausted);
  // Four keys read and the call that threw.
  EXPECT_EQ(fake.callCount(Call::readKey), 5);
}

TEST(FakePlatformTest, ATerminationRequestEndsEveryWait) {
  FakePlatform fake;
  fake.typeText("ab");
  // An empty fault on readKey stands for a termination request, striking the second read.
  fake.failCall(Call::readKey, 2, {});
  EXPECT_EQ(fake.readKey(), (Key{'a', 0}));
  // The interrupted read gives an empty key and leaves 'b' in the queue.
  EXPECT_EQ(fake.readKey(), Key{});
  EXPECT_TRUE(fake.terminationRequested());
  EXPECT_EQ(read(fake, kStandardInput, 1), "");
  EXPECT_TRUE(fake.keyWaiting());  // the key is still there, only the waits end
}

TEST(FakePlatformTest, TheScreenIsSizedAtTheFirstQuestionAndRunsOnFromRowToRow) {
  FakePlatform fake;
  fake.screenAtStart = {40, 5, 5, 3};
  // No screen exists until screenInformation is first called, so even row 1 is out of range.
  EXPECT_THROW(fake.screenRow(1), std::out_of_range);
  const ScreenInformation information = fake.screenInformation();
  EXPECT_EQ(information.columns, 40);
  EXPECT_EQ(information.rows, 5);
  EXPECT_EQ(fake.cursorRow, 5);
  EXPECT_EQ(fake.cursorColumn, 3);
  const std::string text = "0123456789";
  // Columns 35 to 40 hold six characters; the other four run on into row 2.
  fake.writeCells(1, 35, platform::bytesOf(text));
  EXPECT_EQ(fake.screenRow(1), std::string(34, ' ') + "012345");
  EXPECT_EQ(fake.screenRow(2), "6789" + std::string(36, ' '));
  // Rows 1 to 4 move up by one: row 2 becomes row 1, and row 4 is left blank.
  fake.scrollUp(1, 4);
  EXPECT_EQ(fake.screenRow(1).substr(0, 4), "6789");
  EXPECT_EQ(fake.screenRow(4), std::string(40, ' '));
  fake.setCursorPosition(4, 40);
  fake.setCursorShape(CursorShape::lowerHalf);
  EXPECT_EQ(fake.screenInformation().cursorRow, 4);
  EXPECT_EQ(fake.cursorShape, CursorShape::lowerHalf);
  EXPECT_THROW(fake.setCursorPosition(6, 1), std::out_of_range);
  EXPECT_THROW(fake.setCursorPosition(1, 41), std::out_of_range);
  // Six cells remain from column 35 of the last row, so the seventh character has nowhere to go.
  EXPECT_THROW(fake.writeCells(5, 35, platform::bytesOf(text.substr(0, 7))), std::out_of_range);
  EXPECT_THROW(fake.scrollUp(0, 4), std::out_of_range);
}

}  // namespace
}  // namespace platform
