// Drive C: on its own, in a fresh directory under Wine: DOS names as host paths, the files it
// opens and creates, a script replaced, and the reads and writes of
// its handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/windows_console.h"
#include "platform/windows/windows_drive_c.h"
#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using velmora_test::fileContents;

class WindowsDriveCRoomTest : public ::testing::Test {
 protected:
  void makeFile(const std::wstring& name, const std::string& bytes) {
    const HANDLE file = CreateFileW((directory_.path() / name).wstring().c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::wstring hostPath(const std::wstring& name) const {
    return extendedPath((directory_.path() / name).wstring());
  }

  velmora_test::CurrentTemporaryDirectory directory_;
  WindowsDriveC driveC_;  // made once the directory is current
};

TEST_F(WindowsDriveCRoomTest, DosPathsBecomePathsUnderTheStartingDirectory) {
  const std::wstring root = extendedPath(directory_.path().wstring());
  struct Case {
    std::string dosPath;
    std::optional<std::wstring> hostPath;
  };
  const Case cases[] = {
      {"C:\\CONFIG.QX", root + L"\\CONFIG.QX"},
      {"c:/MAIL/A.SCR", root + L"\\MAIL\\A.SCR"},
      {"000D0013.SCR", root + L"\\000D0013.SCR"},  // no drive: drive C:
      {"C:", root + L"\\"},
      {"C:\\M\x81LLER.QX", root + L"\\M\u00FCLLER.QX"},  // code page 437's glyphs
      {"C:\\A\x01"
       "B",
       root + L"\\A?B"},                                     // a control byte is no name's
      {std::string("C:\\A.SCR\0B", 10), root + L"\\A.SCR"},  // a DOS path ends at its zero
      {"D:\\CONFIG.QX", std::nullopt},
      {"A:CONFIG.QX", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driveC_.hostPathOf(c.dosPath), c.hostPath) << c.dosPath;
  }
}

// What an open for writing would meet, without an open.
TEST_F(WindowsDriveCRoomTest, TheCheckOfAnOutputFileTellsTheRefusalOrAFileToReplace) {
  makeFile(L"OLD.SCR", "old");
  makeFile(L"LOCKED.SCR", "old");
  SetFileAttributesW(hostPath(L"LOCKED.SCR").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directory(directory_.path() / "MAIL");
  EXPECT_EQ(driveC_.checkOutput(hostPath(L"OLD.SCR")), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.checkOutput(hostPath(L"NEW.SCR")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(driveC_.checkOutput(hostPath(L"LOCKED.SCR")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(driveC_.checkOutput(hostPath(L"MAIL")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(driveC_.checkOutput(hostPath(L"NONE\\NEW.SCR")),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(driveC_.open(hostPath(L"LOCKED.SCR"), Access::write).error,
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(driveC_.create(hostPath(L"LOCKED.SCR")).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetFileAttributesW(hostPath(L"LOCKED.SCR").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An existing script keeps its bytes until the close moves the new file, with its owner's access
// alone, in its place under the name as the volume spells it; an abandoned one leaves the old
// script, and neither leaves another file. (Wine reports an access list made from the file's Unix
// mode, so the list itself is not seen here.)
TEST_F(WindowsDriveCRoomTest, AReplacedScriptKeepsItsBytesUntilTheClose) {
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_.path())) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  };
  makeFile(L"000d0013.scr", "the old password");
  const WindowsDriveC::Opened created = driveC_.create(hostPath(L"000D0013.SCR"));
  ASSERT_EQ(created.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(created.file.kind, OpenHandle::Kind::file);
  EXPECT_EQ(driveC_.replacedName(created.file), "000d0013.scr");
  const uint8_t bytes[] = {'@', '\r', '\n'};
  EXPECT_EQ(driveC_.write(created.file, bytes).count, sizeof bytes);
  EXPECT_EQ(fileContents(directory_.path() / "000d0013.scr"), "the old password");
  EXPECT_EQ(driveC_.close(created.file), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(fileContents(directory_.path() / "000d0013.scr"), "@\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"000d0013.scr"});

  const WindowsDriveC::Opened abandoned = driveC_.open(hostPath(L"000D0013.SCR"), Access::write);
  ASSERT_EQ(abandoned.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.write(abandoned.file, bytesOf("new")).count, 3);
  EXPECT_EQ(driveC_.close(abandoned.file, true), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(fileContents(directory_.path() / "000d0013.scr"), "@\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"000d0013.scr"});

  // Held by another program that shares it for reading and writing but not for deleting.
  const HANDLE held = CreateFileW(hostPath(L"000d0013.scr").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driveC_.open(hostPath(L"000D0013.SCR"), Access::write).error,
            static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  EXPECT_EQ(names(), std::vector<std::string>{"000d0013.scr"});
}

// Reads give what the file holds, then nothing; an empty write cuts the file where it stands.
TEST_F(WindowsDriveCRoomTest, FilesAreReadWrittenAndCut) {
  makeFile(L"CONFIG.QX", "ABC123\r\nSECRET99\r\n");
  const WindowsDriveC::Opened opened = driveC_.open(hostPath(L"CONFIG.QX"), Access::write);
  ASSERT_EQ(opened.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.write(opened.file, bytesOf("XYZ")).count, 3);
  EXPECT_EQ(driveC_.write(opened.file, {}).error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.close(opened.file), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(fileContents(directory_.path() / "CONFIG.QX"), "XYZ");

  const WindowsDriveC::Opened reading = driveC_.open(hostPath(L"CONFIG.QX"), Access::read);
  ASSERT_EQ(reading.error, static_cast<DWORD>(ERROR_SUCCESS));
  uint8_t buffer[8] = {};
  const HostTransfer read = driveC_.read(reading.file, buffer);
  EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(buffer, buffer + read.count), "XYZ");
  EXPECT_EQ(driveC_.read(reading.file, buffer).count, 0);
  // Opened for reading, the handle refuses a write with the system's error.
  EXPECT_NE(driveC_.write(reading.file, bytesOf("A")).error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.close(reading.file), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(driveC_.open(hostPath(L"MISSING.QX"), Access::read).error,
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A host path is UTF-8, and relative to the current directory, as Win32 takes names.
TEST_F(WindowsDriveCRoomTest, HostPathsAreUtf8AndRelativeToDriveC) {
  fs::create_directory(directory_.path() / "mail");
  makeFile(L"mail\\M\u00FCller.csv", "13,4\r\n");
  for (const std::string& path :
       std::vector<std::string>{"mail/M\xC3\xBCller.csv", "mail\\..\\mail\\M\xC3\xBCller.csv",
                                (directory_.path() / "mail").string() + "\\M\xC3\xBCller.csv"}) {
    const WindowsDriveC::Opened opened = driveC_.openHostPath(path);
    ASSERT_EQ(opened.error, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    uint8_t buffer[8] = {};
    EXPECT_EQ(driveC_.read(opened.file, buffer).count, 6) << path;
    EXPECT_EQ(driveC_.close(opened.file), static_cast<DWORD>(ERROR_SUCCESS));
  }
}

// A run longer than DOS counts is a fault of the caller, not a read cut to fit.
TEST_F(WindowsDriveCRoomTest, ARunOverDosCountsIsABrokenPromise) {
  makeFile(L"CONFIG.QX", "ABC123\r\n");
  const WindowsDriveC::Opened opened = driveC_.open(hostPath(L"CONFIG.QX"), Access::read);
  ASSERT_EQ(opened.error, static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<uint8_t> buffer(0x10000);
  EXPECT_DEATH(static_cast<void>(driveC_.read(opened.file, buffer)), "broken promise");
  EXPECT_DEATH(static_cast<void>(driveC_.write(opened.file, buffer)), "broken promise");
  EXPECT_EQ(driveC_.close(opened.file), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
}  // namespace platform
