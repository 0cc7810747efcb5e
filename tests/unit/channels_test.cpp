/*
 * Drives numbered text channels against a fake DOS and checks the failure codes, the bytes left on
 * the disk and the number of DOS calls made. The fixture's channels and fake platform are shared
 * by the steps of a test, so a channel left open, or a file left behind, carries over to the next
 * step or loop round. Failures are planned with failCall, which counts calls of one kind from the
 * moment it is set, so it has to stand right before the step it is meant to hit. Buffered output
 * reaches the disk late, and many expectations therefore differ before and after the close.
 */
#include "textio/channels.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_dos.h"

namespace textio {
namespace {

using platform::Call;
using platform::DosStatus;

constexpr const char* kConfig = "C:\\WORK\\CONFIG.QX";
constexpr const char* kScript = "C:\\WORK\\000D0013.SCR";

class ChannelsTest : public FakeDosTest {
 protected:
  // The bytes of an input channel up to the end of its data.
  std::string readAll(int16_t channel) {
    // readChannelByte takes no number: it reads from the channel selected last, so the selection
    // has to come first and stays in force after the return.
    selectInputChannel(channels, channel);
    // The loop tests the optional and not the byte in it, so a zero byte would be collected like
    // any other; an empty optional ends it.
    std::string bytes;
    while (const auto byte = readChannelByte(channels)) bytes += static_cast<char>(*byte);
    return bytes;
  }
};

// --- Opening ------------------------------------------------------------------------------------

struct Opening {
  // The first letter decides, in either case: "i" and "input" open as "I" does.
  const char* mode;
  int16_t number;
  const char* name;
  // -1 is accepted along with 1 and 32767, while 0 and -2 are refused, so -1 is a special value
  // and not just one of the negative numbers.
  int16_t recordLength;
  int failure;  // 0: the channel opens
};

TEST_F(ChannelsTest, OpeningChecksTheModeNameNumberAndRecordLengthInThatOrder) {
  // A row with several faults expects the code of the check that comes first. With number 0 and
  // length 0, "a+b" still gives the name's failure; once the name is good the number's failure
  // shows, and with number 1 the length's. The missing file is reported when all of these have
  // passed. An empty name shares its code with a bad number, which the "A" row shows with the
  // valid number 1.
  const Opening cases[] = {
      {"", 0, "", 0, kBadFileMode},
      {"X", 1, "config.qx", -1, kBadFileMode},
      {"#", 1, "config.qx", -1, kBadFileMode},
      {"I", 0, "", 0, kBadFileNameOrNumber},
      {"I", 0, "a+b", 0, kBadFileName},
      {"I", 0, "KYBD:", 0, kDeviceUnavailable},
      {"I", 0, "D:x", 0, kDeviceUnavailable},
      {"I", 0, "config.qx", 0, kBadFileNameOrNumber},
      {"I", 256, "config.qx", -1, kBadFileNameOrNumber},
      {"I", -1, "config.qx", -1, kBadFileNameOrNumber},
      {"I", 1, "config.qx", 0, kIllegalFunctionCall},
      {"I", 1, "config.qx", -2, kIllegalFunctionCall},
      {"I", 1, "missing.qx", -1, kFileNotFound},
      {"I", 1, "config.qx", -1, 0},
      {"i", 255, "config.qx", -1, 0},
      {"input", 7, "config.qx", 32767, 0},
      {"O", 1, "000d0013.scr", -1, 0},
      {"output", 2, "x.scr", 1, 0},
      // The letters of the modes the system never uses pass the checks, then open nothing.
      {"A", 1, "", -1, kBadFileNameOrNumber},
      {"a", 1, "config.qx", -1, kBadFileMode},
      {"R", 1, "config.qx", -1, kBadFileMode},
      {"b", 1, "config.qx", -1, kBadFileMode},
  };
  for (const Opening& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.mode << "\" " << c.number << " \"" << c.name
                                    << "\" " << c.recordLength);
    fake.addFile(kConfig, "x");
    EXPECT_EQ(failureOf([&] { openChannel(channels, c.mode, c.number, c.name, c.recordLength); }),
              c.failure);
    EXPECT_EQ(openChannelCount(), c.failure == 0 ? 1 : 0);
    // Number 1 returns in later rows; left open, it would give kFileAlreadyOpen there instead of
    // the expected result.
    closeAllChannels(channels);
  }
  EXPECT_EQ(fake.openHandleCount(), 0);
}

TEST_F(ChannelsTest, ModeLettersDecideBetweenReadingAndWriting) {
  fake.addFile(kConfig, "id");
  for (const char* mode : {"I", "i", "Input"}) {
    openChannel(channels, mode, 2, "config.qx", -1);
    // The refused write must not disturb the reader: the channel still delivers the whole file
    // afterwards.
    EXPECT_EQ(failureOf([&] { writeTextLine(channels, 2, "x"); }), kBadFileMode) << mode;
    EXPECT_EQ(readAll(2), "id");
    closeChannels(channels, {2});
  }
  for (const char* mode : {"O", "o", "Out"}) {
    openChannel(channels, mode, 1, "000D0013.SCR", -1);
    // The two directions fail differently: writing to a reader is a bad file mode, but selecting a
    // writer for input counts as reading past the end.
    EXPECT_EQ(failureOf([&] { selectInputChannel(channels, 1); }), kInputPastEndOfFile) << mode;
    // The mode itself is the text, so each round leaves different bytes and the comparison shows
    // that the earlier round's content was replaced.
    writeTextLine(channels, 1, mode);
    closeChannels(channels, {1});
    EXPECT_EQ(fake.fileBytes(kScript), std::string(mode) + "\r\n");
  }
}

TEST_F(ChannelsTest, AChannelNumberInUseIs55AndLeavesTheOpenChannelAsItWas) {
  fake.addFile(kConfig, "abc");
  openChannel(channels, "I", 1, "config.qx", -1);
  selectInputChannel(channels, 1);
  // Moves the position to the second byte, so that the 'b' at the end proves the refused openings
  // neither reopened nor rewound the channel.
  EXPECT_EQ(readChannelByte(channels), 'a');
  EXPECT_EQ(failureOf([&] { openChannel(channels, "O", 1, "other.scr", -1); }), kFileAlreadyOpen);
  // Length 0 would be an illegal function call on a free number; the number in use is found first.
  EXPECT_EQ(failureOf([&] { openChannel(channels, "I", 1, "config.qx", 0); }), kFileAlreadyOpen);
  EXPECT_FALSE(fake.hasFile("C:\\WORK\\OTHER.SCR"));
  EXPECT_EQ(openChannelCount(), 1);
  EXPECT_EQ(readChannelByte(channels), 'b');
}

TEST_F(ChannelsTest, OneFileIsWrittenThroughOneChannelOnly) {
  fake.addFile(kConfig, "id");
  openChannel(channels, "O", 1, "000d0013.scr", -1);
  EXPECT_EQ(failureOf([&] { openChannel(channels, "O", 2, "C:\\WORK\\000D0013.SCR", -1); }),
            kFileAlreadyOpen);
  // Another spelling of the same path must be recognised as the same file. The sharing check also
  // comes before the refusal of mode "A", which would otherwise give kBadFileMode.
  EXPECT_EQ(failureOf([&] { openChannel(channels, "A", 2, "..\\work\\000d0013.scr", -1); }),
            kFileAlreadyOpen);
  // Reading may share a file with any channel; writing may not share one with a reader.
  openChannel(channels, "I", 2, "config.qx", -1);
  openChannel(channels, "I", 3, "config.qx", -1);
  EXPECT_EQ(failureOf([&] { openChannel(channels, "O", 4, "config.qx", -1); }), kFileAlreadyOpen);
  // Number 4 is free again after its refused opening, and a reader may join the file that channel
  // 1 is writing.
  openChannel(channels, "I", 4, "000d0013.scr", -1);
  EXPECT_EQ(openChannelCount(), 4);
  // Channels on the same file do not share a handle: the two readers of config.qx account for two
  // of the four.
  EXPECT_EQ(fake.openHandleCount(), 4);
}

TEST_F(ChannelsTest, AFailedOpeningLeavesNoChannelButKeepsAFileItCreated) {
  // Hits the second openFile call of a single opening. The file has been created by then, so it
  // stays on the disk, empty.
  fake.failCall(Call::openFile, 2, {DosStatus::refused(platform::kTooManyOpenFiles)});
  EXPECT_EQ(failureOf([&] { openChannel(channels, "O", 1, "000d0013.scr", -1); }), kTooManyFiles);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_TRUE(fake.hasFile(kScript));
  EXPECT_EQ(fake.fileBytes(kScript), "");
  // The number is free: the next opening takes it.
  openChannel(channels, "O", 1, "000d0013.scr", -1);
  EXPECT_EQ(openChannelCount(), 1);
}

TEST_F(ChannelsTest, ACriticalErrorWhileOpeningReleasesTheRecord) {
  fake.addFile(kConfig, "id");
  fake.failCall(Call::openFile, 1, {DosStatus::critical(platform::kDriveNotReady)});
  EXPECT_EQ(failureOf([&] { openChannel(channels, "I", 2, "config.qx", -1); }), kDiskNotReady);
  fake.failCall(Call::deviceInformation, 1, {DosStatus::critical(platform::kUnknownUnit)});
  EXPECT_EQ(failureOf([&] { openChannel(channels, "I", 2, "config.qx", -1); }), kDeviceUnavailable);
  EXPECT_EQ(openChannelCount(), 0);
  // Uses the number of both failed openings; a record left behind by either would make this fail
  // with kFileAlreadyOpen.
  openChannel(channels, "I", 2, "config.qx", -1);
  EXPECT_EQ(readAll(2), "id");
}

// --- Writing ------------------------------------------------------------------------------------

struct Buffering {
  size_t length;          // of the text written as one line
  int writesAfterLine;    // DOS writes once the line is written, the cut included
  size_t bytesAfterLine;  // on the disk then
  int writesAtClose;      // DOS writes in all once the channel is closed
};

TEST_F(ChannelsTest, WritesThroughA512ByteBufferAndCutsTheOldFileAtTheFirstWrite) {
  // Longer than the longest new content, 1102 bytes, so a missing cut would leave old bytes at the
  // end and show in the final comparison.
  const std::string old(2000, 'o');
  // A full buffer is written when the next byte finds no room, not when it fills. 510 characters
  // and the line end make exactly 512 bytes, which wait for the close; 511 make 513, so the last
  // byte forces the cut and one write of 512. The cut counts as a DOS write of its own.
  const Buffering cases[] = {
      {0, 0, old.size(), 2},    // the cut, then CR LF at close
      {510, 0, old.size(), 2},  // 512 bytes with the line end: one write at close
      {511, 2, 512, 3},         // the line end's LF is the 513th byte
      {600, 2, 512, 3},         // 512 bytes, then 90 at close
      {1100, 3, 1024, 4},       // two full buffers on the way, then 78 bytes at close
  };
  for (const Buffering& c : cases) {
    SCOPED_TRACE(c.length);
    // A new platform for each case starts the call counts at zero, so the expected numbers can be
    // totals.
    platform::FakePlatform fresh;
    Channels freshChannels(fresh, fresh.machine);
    fresh.currentDirectoryOfC = "WORK";
    fresh.addFile(kScript, old);
    openChannel(freshChannels, "O", 1, "000D0013.SCR", -1);
    const std::string text(c.length, 'x');
    writeTextLine(freshChannels, 1, std::string_view(text));
    EXPECT_EQ(fresh.callCount(Call::writeFile), c.writesAfterLine);
    EXPECT_EQ(fresh.fileBytes(kScript).size(), c.bytesAfterLine);
    closeChannels(freshChannels, {1});
    EXPECT_EQ(fresh.callCount(Call::writeFile), c.writesAtClose);
    EXPECT_EQ(fresh.fileBytes(kScript), text + "\r\n");
  }
}

TEST_F(ChannelsTest, WritesEveryByteOfTheTextAsItIs) {
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  // The lengths are given because the text holds a zero byte, where a plain literal would end. The
  // 8 bytes plus two line ends make the 12 expected below; Ctrl-Z, which ends the data when
  // reading, is written like any other byte.
  writeTextLine(channels, 1, std::string_view("a\r\nb\x05\x1a\0c", 8));
  writeTextLine(channels, 1, "");
  closeAllChannels(channels);
  EXPECT_EQ(fake.fileBytes(kScript), std::string_view("a\r\nb\x05\x1a\0c\r\n\r\n", 12));
}

TEST_F(ChannelsTest, AFileOpenedForOutputAndClosedUnwrittenIsEmpty) {
  fake.addFile(kScript, "old script");
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  // Opening alone does not touch the old content; the cut waits for the first write or, as here,
  // for the close.
  EXPECT_EQ(fake.fileBytes(kScript), "old script");
  closeChannels(channels, {1});
  EXPECT_EQ(fake.fileBytes(kScript), "");
}

TEST_F(ChannelsTest, WritesNeedAnOpenOutputChannel) {
  fake.addFile(kConfig, "id");
  openChannel(channels, "I", 2, "config.qx", -1);
  // 1 is a valid number with no channel open, the others are out of range; all four give the same
  // code.
  for (const int16_t number : {int16_t{0}, int16_t{1}, int16_t{256}, int16_t{-1}}) {
    EXPECT_EQ(failureOf([&] { writeTextLine(channels, number, "x"); }), kBadFileNameOrNumber)
        << number;
  }
  EXPECT_EQ(failureOf([&] { writeTextLine(channels, 2, "x"); }), kBadFileMode);
}

TEST_F(ChannelsTest, ADiskThatFillsWhileClosingGives61AndTheChannelIsGone) {
  fake.diskFree = 10;
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  // 18 bytes with the line end, all held in the buffer, so the full disk is first noticed at the
  // close, where 10 of them fit.
  writeTextLine(channels, 1, "0123456789ABCDEF");
  EXPECT_EQ(failureOf([&] { closeChannels(channels, {1}); }), kDiskFull);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(fake.openHandleCount(), 0);
  EXPECT_EQ(fake.fileBytes(kScript), "0123456789");
  EXPECT_EQ(failureOf([&] { closeAllChannels(channels); }), 0);
}

TEST_F(ChannelsTest, ADiskThatFillsWhileWritingLosesTheChannel) {
  fake.diskFree = 100;
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  EXPECT_EQ(failureOf([&] { writeTextLine(channels, 1, makeText(pool, std::string(600, 'x'))); }),
            kDiskFull);
  // No close was asked for: the failed write, of which 100 bytes fitted, has itself closed the
  // handle and released the channel.
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(fake.openHandleCount(), 0);
  EXPECT_EQ(fake.fileBytes(kScript), std::string(100, 'x'));
}

TEST_F(ChannelsTest, ARefusedWriteLosesTheWaitingBytesButKeepsTheChannel) {
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  // The first write is the cut and the second carries the 512 buffered bytes, so the file is
  // already empty when the refusal comes.
  fake.failCall(Call::writeFile, 2, {DosStatus::refused(platform::kAccessDenied)});
  EXPECT_EQ(failureOf([&] { writeTextLine(channels, 1, makeText(pool, std::string(600, 'x'))); }),
            kPathFileAccessError);
  EXPECT_EQ(openChannelCount(), 1);
  writeTextLine(channels, 1, "after");
  closeChannels(channels, {1});
  // Neither the 512 refused bytes nor the remaining 88 of that text turn up later.
  EXPECT_EQ(fake.fileBytes(kScript), "after\r\n");
}

// The bytes that waited for a cut that failed are lost too: written at the close, they would
// land on the old content and leave a file that is neither the old one nor the new one.
TEST_F(ChannelsTest, ARefusedCutLosesTheWaitingBytesAndKeepsTheOldContent) {
  const std::string old(1000, 'o');
  fake.addFile(kScript, old);
  openChannel(channels, "O", 1, "000D0013.SCR", -1);
  fake.failCall(Call::writeFile, 1, {DosStatus::refused(platform::kAccessDenied)});
  EXPECT_EQ(failureOf([&] { writeTextLine(channels, 1, makeText(pool, std::string(600, 'x'))); }),
            kPathFileAccessError);
  EXPECT_EQ(failureOf([&] { closeChannels(channels, {1}); }), 0);
  // The close does not try the cut again either; if it did, the file would now be empty, as after
  // an output channel closed unwritten.
  EXPECT_EQ(fake.fileBytes(kScript), old);
}

TEST_F(ChannelsTest, AFailedCloseHasClosedAndReleasedItsChannel) {
  struct Case {
    Call call;
    DosStatus status;
    int failure;
  };
  const Case cases[] = {
      {Call::writeFile, DosStatus::critical(platform::kWriteProtected), kPermissionDenied},
      {Call::writeFile, DosStatus::critical(platform::kDriveNotReady), kDiskNotReady},
      {Call::writeFile, DosStatus::critical(platform::kWriteFault), kDeviceFault},
      {Call::closeFile, DosStatus::critical(platform::kUnknownMedia), kDiskMediaError},
      {Call::closeFile, DosStatus::refused(platform::kInvalidHandle), kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.status.code);
    fake.addFile(kConfig, "id");
    openChannel(channels, "I", 2, "config.qx", -1);
    // Channel 2 stays open beside it to show that the failure takes away channel 1 alone.
    openChannel(channels, "O", 1, "000D0013.SCR", -1);
    writeTextLine(channels, 1, "script");
    fake.failCall(c.call, 1, {c.status});
    const int closesBefore = fake.callCount(Call::closeFile);
    EXPECT_EQ(failureOf([&] { closeChannels(channels, {1}); }), c.failure);
    // The handle is closed exactly once, even when the failure came from the write before it.
    EXPECT_EQ(fake.callCount(Call::closeFile), closesBefore + 1);
    EXPECT_EQ(openChannelCount(), 1);
    EXPECT_EQ(failureOf([&] { selectInputChannel(channels, 1); }), kBadFileNameOrNumber);
    closeAllChannels(channels);
  }
  // Counted over the whole loop: the five failures together lead to a single disk reset.
  EXPECT_EQ(fake.diskResets, 1);
}

TEST_F(ChannelsTest, ClosingAllGoesOnFromTheFirstChannelLeftAfterAFailure) {
  fake.addFile(kConfig, "id");
  // Opened in the order 5, 2, 9. The first close fails and it is 5 that is gone, so closing
  // follows the order of opening and not the numbers.
  openChannel(channels, "I", 5, "config.qx", -1);
  openChannel(channels, "I", 2, "config.qx", -1);
  openChannel(channels, "O", 9, "000D0013.SCR", -1);
  fake.failCall(Call::closeFile, 1, {DosStatus::critical(platform::kGeneralFailure)});
  EXPECT_EQ(failureOf([&] { closeAllChannels(channels); }), kDeviceIoError);
  EXPECT_EQ(failureOf([&] { selectInputChannel(channels, 5); }), kBadFileNameOrNumber);
  selectInputChannel(channels, 2);
  closeChannels(channels, {3, 300, -1, 0});  // no channel under these numbers: nothing happens
  EXPECT_EQ(openChannelCount(), 2);
  // The failed call stopped at channel 5; this second one takes the two that were left.
  closeAllChannels(channels);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_TRUE(fake.hasFile(kScript));
}

// --- Reading ------------------------------------------------------------------------------------

TEST_F(ChannelsTest, TheDataEndsAtTheEndOfTheFileOrAtItsFirstCtrlZ) {
  struct Case {
    std::string bytes;
    std::string data;
  };
  // More than one 512-byte buffer, so the end of the file and the Ctrl-Z at offset 700 are met in
  // the second one.
  const std::string large(700, 'q');
  const Case cases[] = {
      {"id pw", "id pw"}, {"id pw\x1a", "id pw"}, {"id\x1apw\x1a", "id"},  {"\x1a", ""},
      {"", ""},           {large, large},         {large + "\x1a", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 10));
    fake.addFile(kConfig, c.bytes);
    openChannel(channels, "I", 2, "config.qx", -1);
    EXPECT_EQ(readAll(2), c.data);
    // Once ended, the data stays ended without asking DOS again.
    const int reads = fake.callCount(Call::readFile);
    EXPECT_EQ(readChannelByte(channels), std::nullopt);
    EXPECT_EQ(fake.callCount(Call::readFile), reads);
    closeChannels(channels, {2});
  }
}

TEST_F(ChannelsTest, ReadsWithOneDosReadPerBufferAndStepsBackOverAByte) {
  fake.addFile(kConfig, std::string(512, 'a') + "bc");
  openChannel(channels, "I", 2, "config.qx", -1);
  selectInputChannel(channels, 2);
  for (int i = 0; i < 512; ++i) readChannelByte(channels);
  EXPECT_EQ(fake.callCount(Call::readFile), 1);
  EXPECT_EQ(readChannelByte(channels), 'b');
  // 'b' is the first byte of the second buffer, so stepping back stays within that buffer and
  // needs no DOS read.
  unreadChannelByte(channels);
  EXPECT_EQ(readChannelByte(channels), 'b');
  EXPECT_EQ(readChannelByte(channels), 'c');
  EXPECT_EQ(readChannelByte(channels), std::nullopt);
  // One read for the 512 bytes, one for "bc" and one that brings nothing: the short second read is
  // not taken as the end.
  EXPECT_EQ(fake.callCount(Call::readFile), 3);
}

// The record of a closed channel serves the next opening, which starts as a new one: a file read
// after a device is read a buffer at a time again.
TEST_F(ChannelsTest, AChannelOpenedAfterAClosedOneStartsAfresh) {
  fake.addDevice("C:\\WORK\\PRN");
  fake.addFile(kConfig, std::string(600, 'c'));
  openChannel(channels, "O", 1, "prn", -1);
  writeTextLine(channels, 1, "ab");
  closeChannels(channels, {1});
  openChannel(channels, "I", 1, "config.qx", -1);
  const int reads = fake.callCount(Call::readFile);
  EXPECT_EQ(readAll(1), std::string(600, 'c'));
  // Reads of 512, 88 and 0 bytes. Had the device's one-byte transfer stayed in the record, there
  // would be hundreds.
  EXPECT_EQ(fake.callCount(Call::readFile) - reads, 3);
  closeChannels(channels, {1});
  fake.addFile(kScript, "old script");
  openChannel(channels, "O", 2, "000D0013.SCR", -1);
  writeTextLine(channels, 2, "x");
  closeAllChannels(channels);
  // The cut is made for this file although the device channel before it had none; otherwise the
  // rest of "old script" would follow the line.
  EXPECT_EQ(fake.fileBytes(kScript), "x\r\n");
  EXPECT_EQ(fake.fileBytes("C:\\WORK\\PRN"), "ab\r\n");
}

TEST_F(ChannelsTest, ReadingNeedsAnOpenInputChannel) {
  fake.addFile(kConfig, "id");
  EXPECT_EQ(failureOf([&] { selectInputChannel(channels, 2); }), kBadFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { readChannelByte(channels); }), kBadFileNameOrNumber);
  openChannel(channels, "I", 2, "config.qx", -1);
  selectInputChannel(channels, 2);
  // The channel stays open and can be selected again; merely the choice of it is dropped.
  deselectChannels(channels);
  EXPECT_EQ(failureOf([&] { readChannelByte(channels); }), kBadFileNameOrNumber);
  fake.failCall(Call::readFile, 1, {DosStatus::critical(platform::kDriveNotReady)});
  selectInputChannel(channels, 2);
  EXPECT_EQ(failureOf([&] { readChannelByte(channels); }), kDiskNotReady);
  // The failed read lost neither the selection nor the position, so the same call simply succeeds
  // the next time.
  EXPECT_EQ(readChannelByte(channels), 'i');
}

// --- Character devices --------------------------------------------------------------------------

TEST_F(ChannelsTest, ADeviceTakesItsBytesOneAtATimeWithoutCut) {
  fake.addDevice("C:\\WORK\\PRN", 3);
  openChannel(channels, "O", 1, "prn", -1);
  writeTextLine(channels, 1, "ab");
  // A byte goes out when the next one arrives, so the LF is still waiting after the line. Three
  // bytes in three writes also leave no room for a cut.
  EXPECT_EQ(fake.fileBytes("C:\\WORK\\PRN"), "ab\r");
  EXPECT_EQ(fake.callCount(Call::writeFile), 3);
  // The printer takes no fourth byte: a short write on a device.
  EXPECT_EQ(failureOf([&] { closeChannels(channels, {1}); }), kDeviceIoError);
  EXPECT_EQ(openChannelCount(), 0);
}

TEST_F(ChannelsTest, DosErrorsOnADeviceAreDeviceIoErrors) {
  fake.addDevice("C:\\WORK\\AUX");
  fake.failCall(Call::setRawMode, 1, {DosStatus::refused(platform::kAccessDenied)});
  EXPECT_EQ(failureOf([&] { openChannel(channels, "O", 1, "aux", -1); }), kDeviceIoError);
  EXPECT_EQ(openChannelCount(), 0);
  openChannel(channels, "O", 1, "aux", -1);
  openChannel(channels, "O", 2, "aux", -1);  // a device may be written through several channels
  fake.failCall(Call::writeFile, 1, {DosStatus::refused(platform::kAccessDenied), 32});
  // The 'a' is sent when 'b' arrives, so the refusal surfaces while the line is written. On a disk
  // file the same status gives kPathFileAccessError.
  EXPECT_EQ(failureOf([&] { writeTextLine(channels, 1, "ab"); }), kDeviceIoError);
}

}  // namespace
}  // namespace textio
