/*
 * Checks how a typed name becomes a full DOS path, how files are opened for input and output, and
 * how DOS refusals and critical errors become numbered failures. The tests call these functions on
 * a fake DOS and read the outcome through failureOf, which gives 0 when nothing failed. A fault is
 * planted before the call it should strike, together with the extended error DOS reports
 * afterwards. The DOS version belongs to the cases too, because the same refusal can map to one
 * failure on DOS 5 and another on DOS 2.
 */
#include "textio/dos_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/fake_dos.h"

namespace textio {
namespace {

using platform::Call;
using platform::DosStatus;
using platform::DosVersion;

// The fake itself comes from the base class; the paths expected below rest on WORK being the
// current directory of C:.
class DosFilesTest : public FakeDosTest {};

// --- Name resolution ----------------------------------------------------------------------------

struct Resolution {
  std::string name;
  std::optional<std::string> path;  // none: failure 64
};

TEST_F(DosFilesTest, ResolvesNamesAgainstTheCurrentDirectory) {
  std::string deep;  // 13 directories of 9 characters with their separators
  for (int i = 0; i < 13; ++i) deep += "\\ABCDEFGH";
  const std::string longest = deep + "\\ABCDEFG.I";  // 129 characters with the drive
  // The directories take 117 characters, so this name has 117 + 11 = 128, or 130 with the drive:
  // one more than the longest path accepted.
  const std::string tooLong = deep + "\\ABCDEFGH.I";
  // A name without a dot gets one after its eighth character, and the rest stays whole even past
  // three characters: abcdefghijkl ends in .IJKL. The placed dot counts, so ABCDEFGHI.J would have
  // two and is refused. Letters become capitals, a slash stays a slash, and "." and ".." are
  // worked out, a climb above the root being refused.
  const Resolution cases[] = {
      {"config.qx", "C:\\WORK\\CONFIG.QX"},
      {"000D0013.SCR", "C:\\WORK\\000D0013.SCR"},
      {"ABCDEFGHI", "C:\\WORK\\ABCDEFGH.I"},
      {"abcdefghijkl", "C:\\WORK\\ABCDEFGH.IJKL"},
      {"ABCDEFGH.I", "C:\\WORK\\ABCDEFGH.I"},
      {"ABCDEFGHI.J", std::nullopt},  // the placed dot and a second one
      {"a.b.c", std::nullopt},
      {"c:x", "C:\\WORK\\X"},
      {"\\top.txt", "C:\\TOP.TXT"},
      {"/top/x", "C:/TOP/X"},
      {"C:\\a\\.\\b", "C:\\A\\B"},
      {"sub\\..\\x", "C:\\WORK\\X"},
      {"..\\x", "C:\\X"},
      {"..\\..\\x", std::nullopt},
      {"\\..\\x", std::nullopt},
      {"...", std::nullopt},
      {"..x", std::nullopt},
      {".x", "C:\\WORK\\.X"},
      {"D:\\X", "D:\\X"},
      {"a+b", std::nullopt},
      {"a,b", std::nullopt},
      {"ab:c", std::nullopt},
      {"a;b", std::nullopt},
      {"a<b", std::nullopt},
      {"a=b", std::nullopt},
      {"a>b", std::nullopt},
      {"a[b", std::nullopt},
      {"a]b", std::nullopt},
      {"a|b", std::nullopt},
      {"a\"b", std::nullopt},
      {"a\x1f", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\x80", std::nullopt},
      {"a b!#$%&'()-@^_`{}~", "C:\\WORK\\A B!#$%&.'()-@^_`{}~"},
      {"*.scr", std::nullopt},
      {"a?", std::nullopt},
      {longest, "C:" + longest},
      {tooLong, std::nullopt},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    // The path is assigned inside the lambda, so it stays empty when resolving fails and is
    // compared only where one is expected.
    const int failure = failureOf([&] { path = resolveFileName(fake, fake.machine, c.name); });
    if (c.path) {
      EXPECT_EQ(failure, 0);
      EXPECT_EQ(path, *c.path);
    } else {
      EXPECT_EQ(failure, kBadFileName);
    }
  }
}

TEST_F(DosFilesTest, ResolvesIntoTheRootWhenItIsCurrent) {
  // An empty text stands for the root. Joining it with a name must not leave two backslashes in a
  // row, and ".." has nowhere to climb.
  fake.currentDirectoryOfC = "";
  EXPECT_EQ(resolveFileName(fake, fake.machine, "config.qx"), "C:\\CONFIG.QX");
  EXPECT_EQ(failureOf([&] { resolveFileName(fake, fake.machine, "..\\x"); }), kBadFileName);
}

TEST_F(DosFilesTest, ADriveWithoutCurrentDirectoryIsUnavailable) {
  // D:X depends on the current directory of D:, which the fake refuses to give. D:\X in the table
  // above does not, and resolves.
  EXPECT_EQ(failureOf([&] { resolveFileName(fake, fake.machine, "D:X"); }), kDeviceUnavailable);
  fake.failCall(Call::currentDirectory, 1, {DosStatus::refused(platform::kInvalidDrive)});
  EXPECT_EQ(failureOf([&] { resolveFileName(fake, fake.machine, "config.qx"); }),
            kDeviceUnavailable);
  const int asked = fake.callCount(Call::currentDirectory);
  // The planted fault is spent by now, so success alone would not show that the directory was left
  // unasked; the unchanged count does.
  EXPECT_EQ(resolveFileName(fake, fake.machine, "\\X"), "C:\\X");
  EXPECT_EQ(fake.callCount(Call::currentDirectory), asked);  // not asked for a rooted name
}

TEST_F(DosFilesTest, RecognisesDeviceNames) {
  // Case does not matter, and text may follow the colon.
  for (const char* name :
       {"KYBD:", "scrn:", "Cons:x", "COM1:", "COM2:", "LPT1:", "lpt2:", "LPT3:", "PIPE:"}) {
    EXPECT_TRUE(isDeviceName(name)) << name;
  }
  // A missing colon, a port number past those above, or a device name that does not begin the text
  // makes an ordinary name.
  for (const char* name : {"KYBD", "KYBDX", "CON:", "COM3:", "PRN:", "C:KYBD:"}) {
    EXPECT_FALSE(isDeviceName(name)) << name;
  }
}

// --- Opening on DOS -----------------------------------------------------------------------------

struct RefusedOpening {
  const char* what;
  Call call;
  int n;  // which call of the kind fails
  DosStatus status;
  // Separates refusals that share a code: access denied with 32 or 33 is a sharing or lock
  // conflict. The cases on DOS 2 expect it to be ignored.
  uint16_t extendedError;
  DosVersion version;
  int failure;
};

// The extended error call came with DOS 3.0, so these two versions stand on either side of it.
constexpr DosVersion kDos5{5, 0};
constexpr DosVersion kDos2{2, 11};

// Runs one refused opening. It needs a platform with no open handles, since the count at the end
// is compared with 0 or 1, and the version and fault must be in place before open runs.
void expectFailures(platform::FakePlatform& fake, const RefusedOpening& c,
                    const std::function<void()>& open) {
  SCOPED_TRACE(c.what);
  fake.machine.version = c.version;
  fake.failCall(c.call, c.n, {c.status, c.extendedError});
  EXPECT_EQ(failureOf(open), c.failure);
  // Every handle opened on the way is closed again, but for one whose close failed.
  EXPECT_EQ(fake.openHandleCount(), c.call == Call::closeFile ? 1 : 0);
}

TEST_F(DosFilesTest, MapsRefusalsOfAnInputOpening) {
  // Only path not found and access denied have failures of their own here. The other codes in the
  // table, even no free handle, end as file not found.
  const RefusedOpening cases[] = {
      {"path not found", Call::openFile, 1, DosStatus::refused(3), 0, kDos5, kPathNotFound},
      {"access denied", Call::openFile, 1, DosStatus::refused(5), 0, kDos5, kPathFileAccessError},
      {"sharing", Call::openFile, 1, DosStatus::refused(5), 32, kDos5, kPermissionDenied},
      {"lock", Call::openFile, 1, DosStatus::refused(5), 33, kDos5, kPermissionDenied},
      {"sharing on DOS 2", Call::openFile, 1, DosStatus::refused(5), 32, kDos2,
       kPathFileAccessError},
      {"not found", Call::openFile, 1, DosStatus::refused(2), 0, kDos5, kFileNotFound},
      {"no handle", Call::openFile, 1, DosStatus::refused(4), 0, kDos5, kFileNotFound},
      {"invalid drive", Call::openFile, 1, DosStatus::refused(15), 0, kDos5, kFileNotFound},
  };
  for (const auto& c : cases) {
    // A new platform for each case keeps handles and planted faults from reaching the next one.
    // The file exists, so the opening would succeed without the fault.
    platform::FakePlatform fresh;
    fresh.addFile("C:\\CONFIG.QX", "x");
    expectFailures(fresh, c, [&] { openForInput(fresh, fresh.machine, "C:\\CONFIG.QX"); });
  }
}

TEST_F(DosFilesTest, MapsRefusalsOfAnOutputOpening) {
  // The cases follow the steps of an output opening: open, create if the file is missing, close,
  // open again. The step matters as much as the code: path not found is reported as such by the
  // first open, but as too many files by the create and the reopen.
  const RefusedOpening cases[] = {
      {"open: path not found", Call::openFile, 1, DosStatus::refused(3), 0, kDos5, kPathNotFound},
      {"open: access denied", Call::openFile, 1, DosStatus::refused(5), 5, kDos5,
       kPathFileAccessError},
      {"open: sharing", Call::openFile, 1, DosStatus::refused(5), 32, kDos5, kPermissionDenied},
      {"open: no handle", Call::openFile, 1, DosStatus::refused(4), 0, kDos5, kTooManyFiles},
      {"create: denied", Call::createFile, 1, DosStatus::refused(5), 5, kDos5,
       kPathFileAccessError},
      {"create: no entry", Call::createFile, 1, DosStatus::refused(5), 82, kDos5, kTooManyFiles},
      {"create: denied on DOS 2", Call::createFile, 1, DosStatus::refused(5), 5, kDos2,
       kTooManyFiles},
      {"create: not found", Call::createFile, 1, DosStatus::refused(2), 0, kDos5, kFileNotFound},
      {"create: path not found", Call::createFile, 1, DosStatus::refused(3), 0, kDos5,
       kTooManyFiles},
      {"create: no handle", Call::createFile, 1, DosStatus::refused(4), 0, kDos5, kTooManyFiles},
      {"create: not ready", Call::createFile, 1, DosStatus::critical(2), 0, kDos5, kDiskNotReady},
      {"close of the new file", Call::closeFile, 1, DosStatus::critical(10), 0, kDos5,
       kDeviceFault},
      {"reopen: not found", Call::openFile, 2, DosStatus::refused(2), 0, kDos5, kFileNotFound},
      {"reopen: path not found", Call::openFile, 2, DosStatus::refused(3), 0, kDos5, kTooManyFiles},
      {"reopen: no handle", Call::openFile, 2, DosStatus::refused(4), 0, kDos5, kTooManyFiles},
      {"reopen: denied", Call::openFile, 2, DosStatus::refused(5), 5, kDos5, kPathFileAccessError},
      {"reopen: lock", Call::openFile, 2, DosStatus::refused(5), 33, kDos5, kPermissionDenied},
      {"reopen: write-protected", Call::openFile, 2, DosStatus::critical(0), 0, kDos5,
       kPermissionDenied},
  };
  for (const auto& c : cases) {
    platform::FakePlatform fresh;
    // NEW.SCR does not exist, so unless the fault strikes the first open, that open is refused
    // with file not found and the create follows. The second openFile call is therefore the
    // reopen.
    expectFailures(fresh, c, [&] { openForOutput(fresh, fresh.machine, "C:\\NEW.SCR"); });
  }
}

TEST_F(DosFilesTest, OpensWhatDriveCHolds) {
  fake.addFile("C:\\WORK\\CONFIG.QX", "id pw");
  fake.addFile("C:\\WORK\\LOCKED.SCR", "old", true);
  fake.addDirectory("C:\\WORK\\DIR.SCR");
  EXPECT_EQ(failureOf([&] { openForInput(fake, fake.machine, "C:\\WORK\\MISSING.QX"); }),
            kFileNotFound);
  EXPECT_EQ(failureOf([&] { openForInput(fake, fake.machine, "C:\\NOWHERE\\CONFIG.QX"); }),
            kPathNotFound);
  EXPECT_EQ(failureOf([&] { openForOutput(fake, fake.machine, "C:\\NOWHERE\\X.SCR"); }),
            kPathNotFound);
  // The file exists but refuses writing. The opening must stop there and not go on to a create,
  // which would empty a writable file.
  EXPECT_EQ(failureOf([&] { openForOutput(fake, fake.machine, "C:\\WORK\\LOCKED.SCR"); }),
            kPathFileAccessError);
  EXPECT_EQ(failureOf([&] { openForOutput(fake, fake.machine, "C:\\WORK\\DIR.SCR"); }),
            kPathFileAccessError);
  EXPECT_EQ(fake.fileBytes("C:\\WORK\\LOCKED.SCR"), "old");

  const platform::Handle input = openForInput(fake, fake.machine, "C:\\WORK\\CONFIG.QX");
  // The first handle for files, which shows that the failed openings above kept none.
  EXPECT_EQ(input, 5);
  // A missing output file is created, its handle closed, and the file opened again.
  const platform::Handle output = openForOutput(fake, fake.machine, "C:\\WORK\\NEW.SCR");
  // The create took handle 6 and its close freed it, so the reopen gets 6 again.
  EXPECT_EQ(output, 6);
  EXPECT_TRUE(fake.hasFile("C:\\WORK\\NEW.SCR"));
  // One create in total: none of the refused openings above got as far as creating a file.
  EXPECT_EQ(fake.callCount(Call::createFile), 1);
  EXPECT_EQ(fake.callCount(Call::closeFile), 1);
  EXPECT_EQ(fake.openHandleCount(), 2);
  // An existing one is opened as it is, its content untouched.
  EXPECT_EQ(openForOutput(fake, fake.machine, "C:\\WORK\\CONFIG.QX"), 7);
  EXPECT_EQ(fake.fileBytes("C:\\WORK\\CONFIG.QX"), "id pw");
  EXPECT_EQ(fake.callCount(Call::createFile), 1);
}

// --- DOS failures and critical errors -----------------------------------------------------------

struct DosFailure {
  // The status alone does not decide the failure; the three fields after it can each change the
  // outcome for the same code.
  DosStatus status;
  uint16_t extendedError;
  DosVersion version;
  bool onCharDevice;  // the channel's handle is a character device
  int failure;
};

TEST_F(DosFilesTest, TurnsDosErrorsAndCriticalErrorsIntoFailures) {
  // On DOS 5 an extended error of 32 or 33 outranks the critical code, so critical 12 becomes
  // permission denied instead of a device I/O error. On a character device refusal 5 gives a
  // device I/O error even with 32, and critical 2 means a timeout where a disk would be not ready.
  const DosFailure cases[] = {
      {DosStatus::refused(5), 5, kDos5, false, kPathFileAccessError},
      {DosStatus::refused(6), 6, kDos5, false, kPathFileAccessError},
      {DosStatus::refused(5), 32, kDos5, false, kPermissionDenied},
      {DosStatus::refused(5), 33, kDos5, false, kPermissionDenied},
      {DosStatus::refused(5), 33, kDos2, false, kPathFileAccessError},
      {DosStatus::refused(5), 32, kDos5, true, kDeviceIoError},
      {DosStatus::critical(12), 32, kDos5, false, kPermissionDenied},
      {DosStatus::critical(12), 33, kDos5, false, kPermissionDenied},
      {DosStatus::critical(12), 32, kDos2, false, kDeviceIoError},
      {DosStatus::critical(0), 0, kDos5, false, kPermissionDenied},
      {DosStatus::critical(1), 0, kDos5, false, kDeviceUnavailable},
      {DosStatus::critical(9, true), 0, kDos5, true, kOutOfPaper},
      {DosStatus::critical(10), 0, kDos5, false, kDeviceFault},
      {DosStatus::critical(2, true), 0, kDos5, true, kDeviceTimeout},
      {DosStatus::critical(2), 0, kDos5, false, kDiskNotReady},
      {DosStatus::critical(7), 0, kDos5, false, kDiskMediaError},
      {DosStatus::critical(7, true), 0, kDos5, true, kDeviceIoError},
      {DosStatus::critical(3), 0, kDos5, false, kDeviceIoError},
      {DosStatus::critical(12), 0, kDos5, false, kDeviceIoError},
  };
  for (const DosFailure& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.status.code << " extended " << c.extendedError
                                    << " char " << c.onCharDevice);
    fake.machine.version = c.version;
    // The extended error DOS reports is the one of the call that just failed.
    fake.failCall(Call::closeFile, 1, {c.status, c.extendedError});
    // Handle 5 is not open; the planted fault answers in place of the close. Making a real call
    // matters because it leaves the extended error that raiseDosFailure asks for.
    const DosStatus status = fake.closeFile(5);
    EXPECT_EQ(failureOf([&] { raiseDosFailure(fake, fake.machine, status, c.onCharDevice); }),
              c.failure);
  }
}

TEST_F(DosFilesTest, AWriteProtectedDiskResetsDiskStateBeforeTheFailure) {
  // Critical error 0 is the write-protected disk, the one case here that resets the disk state.
  EXPECT_EQ(failureOf([&] { raiseDosFailure(fake, fake.machine, DosStatus::critical(0), false); }),
            kPermissionDenied);
  EXPECT_EQ(fake.diskResets, 1);
  EXPECT_EQ(failureOf([&] { raiseDosFailure(fake, fake.machine, DosStatus::critical(2), false); }),
            kDiskNotReady);
  // Still 1: a drive that is not ready fails without a reset.
  EXPECT_EQ(fake.diskResets, 1);
}

}  // namespace
}  // namespace textio
