// The Windows platform itself, under Wine: what the console cannot be made to do on purpose
// (Ctrl-Break, a close event) delivered to the control handler, and the refusals of files that
// are read-only or held by another program.
#include "platform/windows_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The platform with drive C: in a fresh directory, made current for its lifetime.
class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() {
    directory_ =
        fs::temp_directory_path() / ("velmora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(GetTickCount64()));
    fs::create_directory(directory_);
    fs::current_path(directory_);
  }
  ~WindowsPlatformTest() override {
    platform_.reset();
    fs::current_path(directory_.parent_path());
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  WindowsPlatform& os() {
    if (!platform_) platform_.emplace();
    return *platform_;
  }
  void writeFile(const std::string& name, const std::string& bytes) {
    const HANDLE file = CreateFileA((directory_ / name).string().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  fs::path directory_;
  std::optional<WindowsPlatform> platform_;
};

TEST_F(WindowsPlatformTest, CtrlBreakBecomesTheBreakKeyAndCtrlCTheCtrlCKey) {
  os().takeOverInterrupts();
  EXPECT_TRUE(WindowsPlatform::onControlEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(os().readKey(), (Key{0, 0}));
  EXPECT_TRUE(WindowsPlatform::onControlEvent(CTRL_C_EVENT));
  EXPECT_TRUE(os().keyWaiting());
  EXPECT_EQ(os().readKey(), (Key{3, 0x2E}));
  EXPECT_FALSE(os().terminationRequested());
  // Flushed type-ahead takes a pending Break with it.
  WindowsPlatform::onControlEvent(CTRL_BREAK_EVENT);
  os().flushTypeAhead();
  EXPECT_FALSE(os().keyWaiting());
}

// The system ends the process as soon as the handler returns, so the handler holds it until the
// common end has given the console back.
TEST_F(WindowsPlatformTest, ACloseEventEndsTheWaitAndIsHeldUntilTheConsoleIsGivenBack) {
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    os().takeOverInterrupts();
    std::atomic<bool> returned = false;
    std::thread handler([&] {
      EXPECT_TRUE(WindowsPlatform::onControlEvent(event));
      returned = true;
    });
    while (!os().terminationRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(os().readKey(), Key{});  // the wait ends at once
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    platform_.reset();  // the end gives the console back
    handler.join();
    EXPECT_TRUE(returned);
  }
}

TEST_F(WindowsPlatformTest, AReadOnlyFileIsRefusedForWriting) {
  writeFile("000D0013.SCR", "old");
  SetFileAttributesW((directory_ / "000D0013.SCR").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(os().openFile("C:\\000D0013.SCR", Access::write).status,
            DosStatus::refused(kAccessDenied));
  EXPECT_EQ(os().createFile("C:\\000D0013.SCR").status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(os().extendedError(), kAccessDenied);
  const DosResult<Handle> reading = os().openFile("C:\\000D0013.SCR", Access::read);
  ASSERT_TRUE(reading.status.done());
  uint8_t bytes[8] = {};
  EXPECT_EQ(os().readFile(reading.value, bytes).value, 3);
  SetFileAttributesW((directory_ / "000D0013.SCR").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, AFileHeldByAnotherProgramIsASharingViolation) {
  writeFile("CONFIG.QX", "id\r\npw\r\n");
  const HANDLE held = CreateFileW((directory_ / "CONFIG.QX").wstring().c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os().openFile("C:\\CONFIG.QX", Access::read).status, DosStatus::refused(kAccessDenied));
  EXPECT_EQ(os().extendedError(), kSharingViolation);
  CloseHandle(held);
  EXPECT_TRUE(os().openFile("C:\\CONFIG.QX", Access::read).status.done());
}

// Names come from code page 437, in either case, and a file is found whatever case it has.
TEST_F(WindowsPlatformTest, NamesMatchWithoutRegardToCaseAndNewFilesAreCreated) {
  writeFile("config.qx", "id\r\npw\r\n");
  EXPECT_TRUE(os().openFile("C:\\CONFIG.QX", Access::read).status.done());
  EXPECT_EQ(os().openFile("C:\\MISSING\\X.SCR", Access::write).status,
            DosStatus::refused(kPathNotFound));
  EXPECT_EQ(os().openFile("C:\\000D0013.SCR", Access::write).status,
            DosStatus::refused(kFileNotFound));
  EXPECT_EQ(os().openFile("D:\\CONFIG.QX", Access::read).status, DosStatus::refused(kPathNotFound));
  const DosResult<Handle> created = os().createFile("C:\\000D0013.SCR");
  ASSERT_TRUE(created.status.done());
  const uint8_t bytes[] = {'@', 26, '\r', '\n'};
  EXPECT_EQ(os().writeFile(created.value, bytes).value, sizeof bytes);
  EXPECT_TRUE(os().closeFile(created.value).done());
  EXPECT_EQ(fs::file_size(directory_ / "000D0013.SCR"), sizeof bytes);
}

}  // namespace
}  // namespace platform
