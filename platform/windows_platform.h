// The DOS and BIOS services on the Windows console. Drive C: is the directory the program
// started in, names going from code page 437 to UTF-16; standard input and output are the
// process's standard handles, binary, with standard output written through a buffer that goes
// out before every wait for input; the text screen is the visible window of the console's
// screen buffer and the keyboard its input events, read with processed input off while Ctrl-C
// checking is off; Ctrl-Break and the close, logoff and shutdown events come from the control
// handler.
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

namespace platform {

class WindowsPlatform : public Platform {
 public:
  // Standard input and output are the process's standard handles; drive C: is the current
  // directory.
  explicit WindowsPlatform(Streams streams = Streams::console);
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  // The console control handler: Ctrl-Break becomes the Break key; a close, logoff or shutdown
  // becomes a termination request, and the handler returns only once the console is given
  // back. Public so that tests can deliver the events that the console cannot be made to send.
  static BOOL WINAPI onControlEvent(DWORD event);

  DosVersion dosVersion() override;
  uint32_t grantedMemory() override;
  void endProcess(Outcome outcome, std::string_view cause) override;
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
  void collectKeys(bool wait);
  void restoreConsole();

  std::wstring driveC_;
  std::array<HANDLE, 20> handles_{};
  std::array<Kind, 20> kinds_{};
  uint16_t extendedError_ = 0;
  DWORD hostError_ = 0;  // of the last refused opening
  bool interruptsTakenOver_ = false;

  ReadAhead standardInput_;
  std::string standardOutput_;  // waiting to be written to handle 1
  HANDLE keyboard_ = nullptr;   // the console on standard input, if it is one
  HANDLE screen_ = nullptr;     // the console's screen buffer, if there is one
  bool ownScreenHandle_ = false;
  std::optional<DWORD> inputModeAtStart_;
  std::optional<CONSOLE_CURSOR_INFO> cursorAtStart_;
  SHORT windowLeft_ = 0;
  SHORT windowTop_ = 0;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  std::deque<Key> keys_;
  bool ended_ = false;
};

}  // namespace platform
