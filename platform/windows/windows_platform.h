// The DOS and BIOS services on the Windows console. Drive C: is the directory the program
// started in, names going from code page 437 to UTF-16; standard input and output are the
// process's standard handles, binary, with standard output written through a buffer that goes
// out before every wait for input; the text screen is the visible window of the console's
// screen buffer and the keyboard its input events, read with processed input off while Ctrl-C
// checking is off; Ctrl-Break and the close, logoff and shutdown events come from the control
// handler, and a change of the window's size is a screen change.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"
#include "platform/windows/windows_console.h"

namespace platform {

class WindowsPlatform : public Platform {
 public:
  // Standard input and output are the process's standard handles; drive C: is the current
  // directory.
  explicit WindowsPlatform(Streams streams = Streams::console);
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  DosVersion dosVersion() override;
  uint32_t grantedMemory() override;
  void endProcess(Outcome outcome, std::string_view cause) override;
  std::string failureReason() override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  DosResult<Handle> openHostFile(const std::string& hostPath) override;
  DosResult<bool> checkOutputFile(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> buffer) override;
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> bytes) override;
  void writeEachByte(Handle handle, std::span<const uint8_t> bytes) override;
  DosResult<DeviceInformation> deviceInformation(Handle handle) override;
  DosStatus setRawMode(Handle handle) override;
  uint8_t currentDrive() override;
  DosResult<std::string> currentDirectory(uint8_t drive) override;
  uint16_t extendedError() override;
  void resetDisk() override;
  bool breakChecking() override;
  void setBreakChecking(bool on) override;
  void directConsoleOutput(uint8_t character) override;
  void flushTypeAhead() override;
  void pause(int milliseconds) override;
  ScreenInformation screenInformation() override;
  void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) override;
  void scrollUp(uint8_t top, uint8_t bottom) override;
  void setCursorPosition(uint8_t row, uint8_t column) override;
  void setCursorShape(CursorShape shape) override;
  bool enhancedKeyboard() override;
  bool keyWaiting() override;
  Key readKey() override;
  std::optional<ScreenChange> waitForKey() override;

 private:
  enum class Kind : uint8_t { closed, console, file, pipe, device };
  // Standard input that is no console, read ahead a block at a time; bytes from position to
  // filled are read but not yet taken by the program.
  struct ReadAhead {
    size_t filled = 0;
    size_t position = 0;
    std::array<uint8_t, 4096> bytes{};
  };

  DosStatus refuse(uint16_t code, uint16_t extended = 0);
  DosStatus failWithError(DWORD error);
  std::optional<std::wstring> hostPathOf(const std::string& dosPath) const;
  DosResult<Handle> openPath(const std::wstring& path, DWORD access, DWORD disposition,
                             bool ownerOnly);
  DosResult<Handle> openHost(const std::string& dosPath, DWORD access, DWORD disposition,
                             bool ownerOnly);
  HANDLE handleOf(Handle handle) const;
  DosResult<uint16_t> readStandardInput(std::span<uint8_t> buffer);
  void giveBackUnreadInput();
  void flushOutput();
  COORD cell(uint8_t row, uint8_t column) const;  // a window position in the screen buffer
  std::optional<TextScreen> readTextScreen(COORD* cursor = nullptr) const;
  std::optional<ScreenChange> takeScreenChange();
  void collectKeys(bool wait);
  void restoreConsole();
  void writeCause(std::string_view cause);
  void holdWindow(std::string_view cause);

  std::wstring driveC_;
  std::array<HANDLE, 20> handles_{};
  std::array<Kind, 20> kinds_{};
  uint16_t extendedError_ = 0;
  DWORD hostError_ = 0;  // the system's error of the last refused call; 0 for our own refusals
  bool keepsSecurity_ = true;  // the volume of drive C: keeps access lists
  bool interruptsTakenOver_ = false;

  ReadAhead standardInput_;
  std::string standardOutput_;  // waiting to be written to handle 1
  HANDLE keyboard_ = nullptr;   // the console on standard input, if it is one
  HANDLE screen_ = nullptr;     // the console's screen buffer, if there is one
  bool ownScreenHandle_ = false;
  std::optional<DWORD> inputModeAtStart_;
  std::optional<CONSOLE_CURSOR_INFO> cursorAtStart_;
  TextScreen textScreen_;
  bool bufferResized_ = false;  // reported by the console since the last screen change
  std::deque<Key> keys_;
  bool ended_ = false;
};

}  // namespace platform
