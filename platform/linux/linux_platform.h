// The DOS and BIOS services on Linux. Drive C: is the directory the program started in, held
// open, with file names matched case-insensitively; standard input and output are fds 0 and 1
// (/dev/null when closed at start), written
// through a buffer that goes out before every wait for input; the text screen and the keyboard
// are the terminal, driven by escape sequences and read in raw mode while Ctrl-Break checking
// is off. Signals that would end the process become a termination request or, for the faults,
// give the terminal back first; a stop gives it back until the run goes on, and a new window
// size is taken at the next wait for a key.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_drive_c.h"
#include "platform/linux/linux_errors.h"
#include "platform/platform.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_screen.h"

namespace platform {

class LinuxPlatform : public Platform {
 public:
  // Standard input and output on fds 0 and 1, or none; drive C: is the current directory.
  explicit LinuxPlatform(Streams streams = Streams::console);
  // Without notifiedOfChanges, the names kept of a directory are checked by its time stamps, as
  // on a file system whose changes do not all come through this kernel.
  LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory,
                bool notifiedOfChanges = true);
  ~LinuxPlatform() override;
  // The room the file handle services are mapped onto, for a look at its listings.
  const LinuxDriveC& driveC() const { return driveC_; }
  std::string failureReason() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  DosVersion dosVersion() override;
  uint32_t grantedMemory() override;
  void endProcess(Outcome outcome, std::string_view cause) override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  OutputOpening openForOutput(const std::string& path) override;
  DosResult<Handle> openHostFile(const std::string& hostPath) override;
  DosResult<bool> checkOutputFile(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> into) override;
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> run) override;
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
  // Bytes for one fd, written out in one go.
  struct Output {
    int fd = -1;
    bool isPipe = false;   // a pipe or a socket
    bool mayWait = false;  // a pipe or a terminal, which can keep a write waiting
    std::string bytes;
    void attach(int outputFd);  // takes fd and learns what it is
  };
  // Standard input that is no terminal, read ahead a block at a time; bytes from position to
  // filled are read from the fd but not yet taken by the program.
  struct ReadAhead {
    bool isFile = false;  // a regular file: never waited for, and given back at the end
    size_t filled = 0;
    size_t position = 0;
    std::array<uint8_t, 4096> bytes{};
  };
  int fdOf(Handle handle) const;  // -1 when the handle is not open

  DosResult<uint16_t> readStandardInput(uint8_t* buffer, uint16_t count);
  // Reads the next block of standard input; nothing read means its end (or a termination
  // request that ended the wait).
  DosStatus fillReadAhead();
  // Moves a file on standard input back to the first byte the program has not taken, so that
  // whoever reads it next goes on from there.
  void giveBackUnreadInput();
  void writeOut(Output& output);
  void takeTerminalLine();  // in line mode, the line just read from the terminal
  void toStandardOutput(std::string_view bytes);
  void flushOutput();   // the screen's cursor placed, then every buffer written out
  void flushIfLarge();  // a long burst goes out in parts
  void wroteToStandardOutput();
  // False on timeout or a termination request, or a screen change when that ends the wait.
  bool waitReadable(int fd, int timeoutMs, bool screenChangeEnds = false);
  // A wait for a file that no prompt makes: false when a termination request ends it, and a
  // Ctrl-C typed at the terminal meanwhile is one.
  bool waitForFile(int fd);
  bool readKeyboard(int timeoutMs, bool screenChangeEnds = false);  // false when nothing came
  void decodeKeys(bool inputEnds);
  void restoreTerminal();
  // At the start, when the terminal is not in line mode; the keyboard first.
  void findKeyboard();
  void findScreen();
  void readWindowSize(int screenFd);
  std::optional<CursorReport> askCursorPosition(std::optional<CursorReport>* afterProbe = nullptr);
  ScreenInformation screenWithCursor(const std::optional<CursorReport>& report) const;
  void takeKeyboard();
  void giveKeyboardBack();
  void setKeyboardModes(const termios& modes);
  void takeSignals();  // acts on the signals that arrived
  void restoreIgnoredSignals();
  void stop();
  void goOn();
  bool screenChanged() const;
  ScreenChange takeScreenChange();

  int inputFd_;
  int outputFd_;
  LinuxErrors errors_;
  LinuxDriveC::Handles handles_;  // 0 and 1 are standard input and output while they are open
  // The pipe the signal handler writes to end a wait.
  Descriptor wakeReader_;
  Descriptor wakeWriter_;
  LinuxDriveC driveC_;
  bool interruptsTakenOver_ = false;
  bool signalsIgnored_ = false;

  ReadAhead standardInput_;
  Output standardOutput_;
  Output screenOutput_;  // used when the screen is not on standard output
  int keyboardFd_ = -1;  // the terminal on standard input, if it is one
  std::optional<termios> modesAtStart_;
  bool modesChanged_ = false;
  bool stoppedHolding_ = false;    // stopped while the program had the terminal
  bool continuedPending_ = false;  // went on after a stop; the console has not redrawn yet
  bool utf8_ = false;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  std::optional<TerminalScreen> screen_;
  std::string keyBytes_;  // read from the keyboard, not yet decoded
  std::deque<Key> keys_;
  bool ended_ = false;
  bool lineMode_ = false;    // a dumb terminal, used like the redirected streams
  std::string echoAwaited_;  // in line mode, the terminal's echo of the last line read
  bool lineOpen_ = false;    // in line mode, the output so far does not end with a line end

  // The terminal's encoding, found out by a probe at the first request for the cursor position,
  // and the screen made again for it.
  void takeEncodingFromProbe(const CursorReport& before, const CursorReport& after);
  void makeScreen();
  std::string& screenBytes();  // where the screen's bytes are collected
  bool encodingProbed_ = false;
};

}  // namespace platform
