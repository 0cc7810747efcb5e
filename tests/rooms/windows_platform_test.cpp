// The Windows platform itself, under Wine: files that are read-only, held by another program,
// in a directory whose name ends in a dot; the cause line and the exit code of
// the end; and the console's control events, delivered as the console delivers them (a thread
// started in the process at the system's control routine). WindowsPlatformConsoleTest needs a
// console: it runs on the one Wine makes of a pseudo-terminal.
#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

using velmora_test::deliverControlEvent;
using velmora_test::fileContents;
using velmora_test::kEndedByControlEvent;
using velmora_test::programPath;
using velmora_test::startProcess;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The platform with drive C: in a fresh directory, made current for its lifetime.
class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() : directory_(temporary_.path()) {}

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

  velmora_test::CurrentTemporaryDirectory temporary_;
  fs::path directory_;
  std::optional<WindowsPlatform> platform_;
};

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

// Files take the lowest free handle from 5 to 19; with none free an open or a create is refused
// before it reaches the file, and a handle that is not open is refused as invalid.
TEST_F(WindowsPlatformTest, FilesTakeTheLowestFreeHandleUpToNineteen) {
  writeFile("CONFIG.QX", "id\r\npw\r\n");
  for (Handle expected = 5; expected <= 19; ++expected) {
    EXPECT_EQ(os().openFile("C:\\CONFIG.QX", Access::read).value, expected);
  }
  EXPECT_EQ(os().openFile("C:\\CONFIG.QX", Access::read).status,
            DosStatus::refused(kTooManyOpenFiles));
  EXPECT_EQ(os().extendedError(), kTooManyOpenFiles);
  EXPECT_EQ(os().createFile("C:\\000D0013.SCR").status, DosStatus::refused(kTooManyOpenFiles));
  EXPECT_FALSE(fs::exists(directory_ / "000D0013.SCR"));
  EXPECT_EQ(os().openFile("D:\\CONFIG.QX", Access::read).status, DosStatus::refused(kPathNotFound));
  EXPECT_TRUE(os().closeFile(7).done());
  EXPECT_EQ(os().closeFile(7), DosStatus::refused(kInvalidHandle));
  EXPECT_EQ(os().closeFile(2), DosStatus::refused(kInvalidHandle));
  EXPECT_EQ(os().openFile("C:\\CONFIG.QX", Access::read).value, 7);
}

// Win32's own names drop a trailing dot of a directory, which names from Unix tools can have.
TEST_F(WindowsPlatformTest, ADirectoryWhoseNameEndsInADotIsDriveC) {
  const std::wstring dotted = L"\\\\?\\" + (directory_ / "mail.").wstring();
  ASSERT_TRUE(CreateDirectoryW(dotted.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(dotted.c_str()));
  const HANDLE file = CreateFileW((dotted + L"\\config.qx").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(os().openFile("C:\\CONFIG.QX", Access::read).status.done());
  const DosResult<Handle> created = os().createFile("C:\\000D0013.SCR");
  ASSERT_TRUE(created.status.done());
  EXPECT_TRUE(os().closeFile(created.value).done());
  EXPECT_TRUE(GetFileAttributesW((dotted + L"\\000D0013.SCR").c_str()) != INVALID_FILE_ATTRIBUTES);
  platform_.reset();
  SetCurrentDirectoryW(directory_.wstring().c_str());
  DeleteFileW((dotted + L"\\config.qx").c_str());
  DeleteFileW((dotted + L"\\000D0013.SCR").c_str());
  RemoveDirectoryW(dotted.c_str());
}

// The system's words for a refusal, without the line end and full stop of its messages; none
// for a refusal of the platform's own.
TEST_F(WindowsPlatformTest, TheFailureReasonIsTheSystemsMessage) {
  EXPECT_EQ(os().openFile("C:\\CONFIG.QX", Access::read).status, DosStatus::refused(kFileNotFound));
  const std::string reason = os().failureReason();
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
  EXPECT_NE(reason.back(), ' ') << reason;
  EXPECT_EQ(os().openFile("D:\\CONFIG.QX", Access::read).status, DosStatus::refused(kPathNotFound));
  EXPECT_EQ(os().failureReason(), "");
}

// The words and the extended error are those of the last refused call: a step that a call
// takes on its way to success (the script that exists, the file a check finds missing) is no
// refusal and leaves nothing.
TEST_F(WindowsPlatformTest, ACallThatSucceedsLeavesNoFailureOfItsOwn) {
  writeFile("000D0013.SCR", "old");
  EXPECT_EQ(os().openFile("D:\\CONFIG.QX", Access::read).status, DosStatus::refused(kPathNotFound));
  const DosResult<Handle> replaced = os().createFile("C:\\000D0013.SCR");
  ASSERT_TRUE(replaced.status.done());
  EXPECT_EQ(os().failureReason(), "");
  EXPECT_EQ(os().extendedError(), kPathNotFound);
  EXPECT_TRUE(os().closeFile(replaced.value).done());
  const DosResult<std::string> checked = os().checkOutputFile("C:\\00130004.SCR");
  ASSERT_TRUE(checked.status.done());
  EXPECT_EQ(checked.value, "");
  EXPECT_EQ(os().failureReason(), "");
}

// What was written to standard output goes out before its handle is closed.
TEST_F(WindowsPlatformTest, ClosingStandardOutputWritesWhatWaits) {
  const fs::path output = directory_ / "output";
  const HANDLE file = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, 0, nullptr);
  const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  EXPECT_EQ(os().writeFile(kStandardOutput, bytesOf("Done!")).value, 5);
  EXPECT_TRUE(os().closeFile(kStandardOutput).done());
  SetStdHandle(STD_OUTPUT_HANDLE, standardOutput);
  CloseHandle(file);
  EXPECT_EQ(fileContents(output), "Done!");
}

// The cause of a failure is one line on standard error; success and a termination write none.
TEST_F(WindowsPlatformTest, AFailureWritesItsCauseOnStandardError) {
  const auto end = [](Outcome outcome, const char* cause) {
    WindowsPlatform platform;
    platform.endProcess(outcome, cause);
    std::exit(outcome == Outcome::failure ? 1 : 0);
  };
  EXPECT_EXIT(end(Outcome::failure, "000D0013.SCR: Access denied"), testing::ExitedWithCode(1),
              "^velmora: 000D0013.SCR: Access denied\n$");
  EXPECT_EXIT(end(Outcome::success, ""), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(end(Outcome::terminated, ""), testing::ExitedWithCode(kEndedByControlEvent), "^$");
}

// With standard input a pipe, Ctrl-C and Ctrl-Break end a read that waits for the pipe at once:
// the common end, then the exit code of a process ended by Ctrl-C.
TEST_F(WindowsPlatformTest, CtrlCAndCtrlBreakWithRedirectedInputEndTheRun) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    const auto run = [event] {
      HANDLE reading = nullptr;
      HANDLE writing = nullptr;
      CreatePipe(&reading, &writing, nullptr, 0);
      SetStdHandle(STD_INPUT_HANDLE, reading);
      WindowsPlatform platform;
      platform.takeOverInterrupts();
      // Keeps an old program that does not end the read from waiting for ever.
      std::thread([writing] {
        Sleep(3000);
        DWORD written = 0;
        WriteFile(writing, "13\r", 3, &written, nullptr);
      }).detach();
      std::thread([event] {
        Sleep(200);
        deliverControlEvent(GetCurrentProcessId(), event);
      }).detach();
      const auto start = steady_clock::now();
      uint8_t byte = 0;
      const DosResult<uint16_t> read = platform.readFile(kStandardInput, std::span(&byte, 1));
      const auto waited = steady_clock::now() - start;
      if (!platform.terminationRequested() || read.value != 0 || waited > milliseconds(1200)) {
        std::exit(3);
      }
      platform.restoreInterrupts();
      platform.endProcess(Outcome::terminated, {});
      std::exit(4);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(kEndedByControlEvent), "");
  }
}

// The same for the program: started with its answers on a pipe that brings none, Ctrl-C ends it
// at once with the exit code of a program ended by Ctrl-C.
TEST_F(WindowsPlatformTest, CtrlCEndsTheProgramReadingAPipe) {
  writeFile("config.qx", "ABC123\r\nSECRET99\r\n");
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  ASSERT_TRUE(CreatePipe(&reading, &writing, &inherited, 0));
  SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
  const HANDLE output =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reading;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION program{};
  std::wstring commandLine = programPath(VELMORA_BINARY);
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             directory_.wstring().c_str(), &startup, &program));
  CloseHandle(program.hThread);
  CloseHandle(reading);
  CloseHandle(output);
  DWORD written = 0;
  WriteFile(writing, "13\r", 3, &written, nullptr);
  std::this_thread::sleep_for(milliseconds(500));  // on to its read of the node number
  EXPECT_EQ(WaitForSingleObject(program.hProcess, 0), WAIT_TIMEOUT);
  const auto start = steady_clock::now();
  deliverControlEvent(program.dwProcessId, CTRL_C_EVENT);
  EXPECT_EQ(WaitForSingleObject(program.hProcess, 5000), WAIT_OBJECT_0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  DWORD status = 0;
  GetExitCodeProcess(program.hProcess, &status);
  EXPECT_EQ(static_cast<int>(status), kEndedByControlEvent);
  CloseHandle(writing);
  CloseHandle(program.hProcess);
}

// Past 260 characters Windows takes a path only from a program that says it can; the names are
// made so that it can.
TEST(WindowsPlatformProgramTest, DeclaresLongPathAwarenessInItsManifest) {
  const HMODULE program = LoadLibraryExW(programPath(VELMORA_BINARY).c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  const HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr);
  const std::string manifest(
      static_cast<const char*>(LockResource(LoadResource(program, resource))),
      SizeofResource(program, resource));
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  FreeLibrary(program);
}

// On the console Wine makes of a pseudo-terminal.
class WindowsPlatformConsoleTest : public WindowsPlatformTest {
 protected:
  WindowsPlatformConsoleTest()
      : keyboard_(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)),
        screen_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {
    GetConsoleMode(keyboard_, &modeAtStart_);
  }
  ~WindowsPlatformConsoleTest() override {
    SetConsoleMode(keyboard_, modeAtStart_);
    CloseHandle(keyboard_);
    CloseHandle(screen_);
  }
  void SetUp() override {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(keyboard_, &mode)) << "no console: run under a terminal";
  }

  void typeKey(WORD virtualKey, wchar_t character) {
    INPUT_RECORD records[2] = {};
    for (INPUT_RECORD& record : records) {
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent = {TRUE, 1, virtualKey, 0, {character}, 0};
    }
    records[1].Event.KeyEvent.bKeyDown = FALSE;
    DWORD written = 0;
    WriteConsoleInputW(keyboard_, records, 2, &written);
  }
  // The rows of the window that hold text.
  std::string screenText() {
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    GetConsoleScreenBufferInfo(screen_, &buffer);
    std::string text;
    for (SHORT row = buffer.srWindow.Top; row <= buffer.srWindow.Bottom; ++row) {
      std::wstring cells(static_cast<size_t>(buffer.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(screen_, cells.data(), buffer.dwSize.X, {0, row}, &read);
      cells.erase(cells.find_last_not_of(L' ') + 1);
      for (const wchar_t c : cells) text += static_cast<char>(c < 128 ? c : '?');
      text += '\n';
    }
    return text;
  }

  HANDLE keyboard_;
  HANDLE screen_;
  DWORD modeAtStart_ = 0;
};

// A mode that another program left, with its input turned into sequences, is not the raw mode:
// the whole input mode is set, and the one found given back.
TEST_F(WindowsPlatformConsoleTest, TheRawKeyboardModeIsSetWhole) {
  constexpr DWORD kVirtualTerminalInput = 0x0200;
  const DWORD found = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                      ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS |
                      kVirtualTerminalInput;
  ASSERT_TRUE(SetConsoleMode(keyboard_, found));
  os().setBreakChecking(false);
  DWORD mode = 0;
  GetConsoleMode(keyboard_, &mode);
  EXPECT_EQ(mode,
            static_cast<DWORD>(ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT | ENABLE_INSERT_MODE));
  os().endProcess(Outcome::success, {});
  GetConsoleMode(keyboard_, &mode);
  EXPECT_EQ(mode, found);
}

TEST_F(WindowsPlatformConsoleTest, CtrlBreakIsTheBreakKeyAndCtrlCTheCtrlCKey) {
  os().takeOverInterrupts();
  deliverControlEvent(GetCurrentProcessId(), CTRL_BREAK_EVENT);
  EXPECT_EQ(os().readKey(), (Key{0, 0}));
  deliverControlEvent(GetCurrentProcessId(), CTRL_C_EVENT);
  EXPECT_TRUE(os().keyWaiting());
  EXPECT_EQ(os().readKey(), (Key{3, 0x2E}));
  EXPECT_FALSE(os().terminationRequested());
  // Flushed type-ahead takes a pending Break with it.
  deliverControlEvent(GetCurrentProcessId(), CTRL_BREAK_EVENT);
  os().flushTypeAhead();
  EXPECT_FALSE(os().keyWaiting());
}

// A new buffer size reported by the console ends the wait for a key with the screen as it is.
TEST_F(WindowsPlatformConsoleTest, ANewBufferSizeIsAScreenChange) {
  os().setBreakChecking(false);
  INPUT_RECORD resize{};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  resize.Event.WindowBufferSizeEvent.dwSize = {60, 20};
  DWORD written = 0;
  WriteConsoleInputW(keyboard_, &resize, 1, &written);
  const ScreenInformation before = os().screenInformation();
  const std::optional<ScreenChange> change = os().waitForKey();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->screen.columns, before.columns);
  EXPECT_EQ(change->screen.rows, before.rows);
  EXPECT_FALSE(change->continued);
  typeKey('A', L'a');
  EXPECT_EQ(os().waitForKey(), std::nullopt);  // a key waits: no change without a new report
  EXPECT_EQ(os().readKey(), (Key{'a', 0}));
}

// Started from the desktop the console is the program's alone and closes with it: a failure's
// end shows its cause and waits for a key first.
TEST_F(WindowsPlatformConsoleTest, AFailureOnAConsoleOfItsOwnWaitsForAKey) {
  DWORD processes[2] = {};
  ASSERT_EQ(GetConsoleProcessList(processes, 2), 1U);
  const fs::path errors = directory_ / "errors";
  const HANDLE file = CreateFileW(errors.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, 0, nullptr);
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  os();
  std::atomic<bool> ended = false;
  std::thread end([&] {
    os().endProcess(Outcome::failure, "config.qx: not found in C:\\mail");
    ended = true;
  });
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_FALSE(ended);
  const std::string shown = screenText();
  typeKey('Q', L'q');
  end.join();
  SetStdHandle(STD_ERROR_HANDLE, standardError);
  CloseHandle(file);
  EXPECT_EQ(fileContents(errors), "velmora: config.qx: not found in C:\\mail\r\n");
  EXPECT_NE(
      shown.find("velmora: config.qx: not found in C:\\mail\n\nHit any key to return to system"),
      std::string::npos)
      << shown;
}

// A close of the window while the program waits for a key: the end gives the console back, and
// the handler that holds the system's lock lets the process go, well within the time the
// system gives it.
TEST_F(WindowsPlatformConsoleTest, ClosingTheWindowEndsTheRunAtOnce) {
  writeFile("config.qx", "ABC123\r\nSECRET99\r\n");
  const HANDLE program = startProcess(programPath(VELMORA_BINARY), directory_, true);
  ASSERT_NE(program, nullptr);
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (screenText().find("Enter net number") == std::string::npos &&
         steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::this_thread::sleep_for(milliseconds(300));  // on to its wait for a key
  DWORD raw = 0;
  GetConsoleMode(keyboard_, &raw);
  EXPECT_NE(raw, modeAtStart_);
  const auto start = steady_clock::now();
  std::thread close([&] { deliverControlEvent(GetProcessId(program), CTRL_CLOSE_EVENT); });
  const DWORD waited = WaitForSingleObject(program, 5000);
  const auto took = steady_clock::now() - start;
  close.join();
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_LT(took, milliseconds(1000));
  DWORD status = 0;
  GetExitCodeProcess(program, &status);
  EXPECT_EQ(static_cast<int>(status), kEndedByControlEvent);
  DWORD mode = 0;
  GetConsoleMode(keyboard_, &mode);
  EXPECT_EQ(mode, modeAtStart_);
  CloseHandle(program);
}

}  // namespace
}  // namespace platform
