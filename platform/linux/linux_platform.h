// The DOS and BIOS services on Linux, mapped onto the rooms that hold the host's side: drive C:
// is the directory the program started in, held open, with file names matched
// case-insensitively; the standard streams are fds 0 and 1 (/dev/null when closed at start);
// the terminal is the text screen and the keyboard; the signals end, stop and wake the run.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_drive_c.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_standard_streams.h"
#include "platform/linux/linux_terminal.h"
#include "platform/platform.h"

namespace platform {

class LinuxPlatform : public Platform {
 public:
  // Standard input and output on fds 0 and 1, or none; drive C: is the current directory.
  explicit LinuxPlatform(Streams streams = Streams::console);
  // Without notifiedOfChanges, the names kept of a directory are checked by its time stamps, as
  // on a file system whose changes do not all come through this kernel. With Streams::plain the
  // terminal is left alone: the fds are read and written as any stream.
  LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory,
                bool notifiedOfChanges = true, Streams streams = Streams::console);
  ~LinuxPlatform() override;
  std::string failureReason() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  void endProcess(Outcome outcome, std::string_view cause) override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  OutputOpening openForOutput(const std::string& path) override;
  DosResult<Handle> openHostFile(const std::string& hostPath) override;
  DosResult<std::string> checkOutputFile(const std::string& path) override;
  std::string hostName(Handle handle) override;
  DosResult<std::vector<std::string>> listDirectory(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> into) override;
  std::span<const uint8_t> readAhead(Handle handle) override;
  void takeReadAhead(Handle handle, size_t count) override;
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> run) override;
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
  int fdOf(Handle handle) const;  // -1 when the handle is not open

  // Standard input when it is not the keyboard, a failed read mapped to its DOS error.
  DosResult<uint16_t> readStandardInput(uint8_t* buffer, uint16_t count);
  // Bytes gathered for standard output, where they move the screen's cursor when it is there.
  void toStandardOutput(std::string_view bytes);
  // The screen's cursor placed, then every buffer written out: before every wait.
  void flush();
  // A wait for a file that no prompt makes, with what was written shown while it lasts.
  bool waitForFile(int fd);
  // The screen as found and the terminal's modes back, then the output written out; once.
  void giveBack();

  // The rooms, made in this order and given back in the reverse one, once the files still open
  // are closed and the terminal given back: the terminal goes before the streams that drain its
  // output, both before the signals that end their waits.
  LinuxErrors errors_;
  LinuxDriveC::Handles handles_;  // 0 and 1 are standard input and output while they are open
  LinuxSignals signals_;
  LinuxStandardStreams streams_;
  LinuxTerminal terminal_;
  LinuxDriveC driveC_;
};

}  // namespace platform
