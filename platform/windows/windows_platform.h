// The DOS and BIOS services on Windows, mapped onto the rooms that own the host's resources:
// drive C: (WindowsDriveC), the standard streams (WindowsStandardStreams), the console's control
// events (WindowsSignals) and the console as screen and keyboard (WindowsTerminal). This layer
// keeps what DOS keeps for a process: the handle table of its files and the extended error,
// with the system's own error of the last refused call for its words.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_handles.h"
#include "platform/platform.h"
#include "platform/windows/windows_drive_c.h"
#include "platform/windows/windows_handles.h"
#include "platform/windows/windows_signals.h"
#include "platform/windows/windows_standard_streams.h"
#include "platform/windows/windows_terminal.h"

namespace platform {

class WindowsPlatform : public Platform {
 public:
  // Standard input and output are the process's standard handles; drive C: is the current
  // directory.
  explicit WindowsPlatform(Streams streams = Streams::console);
  ~WindowsPlatform() override;  // the files closed; the rooms give back the rest
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  void endProcess(Outcome outcome, std::string_view cause) override;
  std::string failureReason() override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  DosResult<Handle> openHostFile(const std::string& hostPath) override;
  DosResult<std::string> checkOutputFile(const std::string& path) override;
  std::string hostName(Handle handle) override;
  DosResult<std::vector<std::string>> listDirectory(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> buffer) override;
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> bytes) override;
  void writeEachByte(Handle handle, std::span<const uint8_t> bytes) override;
  DosResult<DeviceInformation> deviceInformation(Handle handle) override;
  DosStatus setRawMode(Handle handle) override;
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
  bool keyWaiting() override;
  Key readKey() override;
  std::optional<ScreenChange> waitForKey() override;

 private:
  DosStatus refuse(uint16_t code);
  DosStatus failWithError(DWORD error);
  // The host's handle of an open DOS handle: a standard stream's or a file's; nullptr if none.
  const OpenHandle* find(Handle handle) const;
  // A file of drive C: on the lowest free handle, opened only once there is one.
  DosResult<Handle> openOnFreeHandle(const std::function<WindowsDriveC::Opened()>& open);

  WindowsDriveC driveC_;
  HandleTable<OpenHandle> files_;
  ExtendedError extendedError_;
  DWORD hostError_ = 0;  // the system's error of the last refused call; 0 for our own refusals
  WindowsStandardStreams streams_;
  WindowsSignals signals_;
  WindowsTerminal terminal_;
};

}  // namespace platform
