// The DOS and BIOS services on Linux. Drive C: is the directory the program started in, with
// file names matched case-insensitively; standard input and output are fds 0 and 1, written
// through a buffer that goes out before every wait for input; the text screen and the keyboard
// are the terminal, driven by escape sequences and read in raw mode while Ctrl-Break checking
// is off; termination signals become a termination request.
#pragma once

#include <termios.h>

#include <array>
#include <deque>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/terminal_screen.h"

namespace platform {

class LinuxPlatform : public Platform {
 public:
  // Standard input and output on fds 0 and 1; drive C: is the current directory.
  LinuxPlatform();
  LinuxPlatform(int inputFd, int outputFd, std::string driveCDirectory);
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  DosVersion dosVersion() override;
  uint32_t grantedMemory() override;
  void endProcess(uint8_t status) override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, uint8_t* buffer, uint16_t count) override;
  DosResult<uint16_t> writeFile(Handle handle, const uint8_t* bytes, uint16_t count) override;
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
  ScreenInformation screenInformation() override;
  void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, size_t count) override;
  void scrollUp(uint8_t top, uint8_t bottom) override;
  void setCursorPosition(uint8_t row, uint8_t column) override;
  void setCursorShape(CursorShape shape) override;
  bool enhancedKeyboard() override;
  bool keyWaiting() override;
  Key readKey() override;

 private:
  // Bytes for one fd, written out in one go.
  struct Output {
    int fd = -1;
    std::string bytes;
  };
  // A DOS path as a path on the host: the entries that exist matched case-insensitively.
  struct HostPath {
    DosStatus status;
    std::string path;
    bool exists = false;
  };

  HostPath hostPath(const std::string& dosPath);
  DosResult<Handle> openHost(const std::string& path, int flags);
  int fdOf(Handle handle) const;  // -1 when the handle is not open
  DosStatus refuse(uint16_t code, uint16_t extended = 0);
  DosStatus failWithErrno(int error, int fd = -1);

  void flushOutput();       // the screen's cursor placed, then every buffer written out
  void flushIfLarge();      // a long burst goes out in parts
  void wroteToStandardOutput();
  bool waitReadable(int fd, int timeoutMs);  // false on timeout or a termination request
  bool readKeyboard(int timeoutMs);          // false when nothing came
  void decodeKeys(bool inputEnds);
  void restoreTerminal();

  std::string driveC_;
  int inputFd_;
  int outputFd_;
  std::array<int, 20> handles_;  // DOS handle to fd; 0 and 1 are standard input and output
  uint16_t extendedError_ = 0;
  int wakeFds_[2] = {-1, -1};  // written by the signal handler to end a wait
  bool interruptsTakenOver_ = false;
  bool pipeSignalIgnored_ = false;

  Output standardOutput_;
  Output screenOutput_;  // used when the screen is not on standard output
  int keyboardFd_ = -1;  // the terminal on standard input, if it is one
  std::optional<termios> modesAtStart_;
  bool modesChanged_ = false;
  bool utf8_ = false;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  std::optional<TerminalScreen> screen_;
  std::string keyBytes_;  // read from the keyboard, not yet decoded
  std::deque<Key> keys_;
  bool ended_ = false;
};

}  // namespace platform
