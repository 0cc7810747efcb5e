// The operating system services the text conventions rely on: the DOS process, file handle and
// console functions, the critical-error interrupt and the PC video and keyboard BIOS, as one
// interface. LinuxPlatform realises them on POSIX and a terminal, WindowsPlatform on the Windows
// console, each by rooms of its own (platform/linux/, platform/windows/); the tests' FakePlatform
// simulates them and can make any call fail on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A message of the program's own on standard error: UTF-8 text whose lines end in "\n", written
// as the host's consoles and files take it.
void writeMessage(std::string_view text);

// DOS error codes the callers tell apart.
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kCannotMakeEntry = 82;

// Critical-error codes, as DOS hands them to interrupt 24h.
inline constexpr uint16_t kWriteProtected = 0;
inline constexpr uint16_t kUnknownUnit = 1;
inline constexpr uint16_t kDriveNotReady = 2;
inline constexpr uint16_t kUnknownMedia = 7;
inline constexpr uint16_t kOutOfPaper = 9;
inline constexpr uint16_t kWriteFault = 10;
inline constexpr uint16_t kGeneralFailure = 12;

// How a DOS call ended: done, refused with a DOS error code, or abandoned by the
// critical-error handler with a critical-error code.
struct [[nodiscard]] DosStatus {
  enum class Kind : uint8_t { done, refused, critical };
  Kind kind = Kind::done;
  uint16_t code = 0;
  bool onCharDevice = false;  // critical errors: the device is a character device, not a disk

  bool done() const { return kind == Kind::done; }
  static DosStatus refused(uint16_t code) { return {Kind::refused, code, false}; }
  static DosStatus critical(uint16_t code, bool onCharDevice = false) {
    return {Kind::critical, code, onCharDevice};
  }
  bool operator==(const DosStatus&) const = default;
};

template <typename T>
struct [[nodiscard]] DosResult {
  DosStatus status;
  T value{};
};

// The bytes of a text, as the byte runs of the interface take them.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using Handle = uint16_t;
inline constexpr Handle kStandardInput = 0;
inline constexpr Handle kStandardOutput = 1;

enum class Access : uint8_t { read = 0, write = 1 };

// What the program's own run uses of its standard streams: the console and the streams of the
// dialogue, or none of them (the CSV mode, which leaves the terminal alone).
enum class Streams : uint8_t { console, none };

// How a run ends for its caller.
enum class Outcome : uint8_t {
  success,     // exit status 0
  failure,     // exit status 1, with a cause on standard error
  terminated,  // a termination request ended it: the process ends as that request asks
};

struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
  uint16_t word() const { return static_cast<uint16_t>(major * 256 + minor); }
};

struct DeviceInformation {
  bool isDevice = false;
  bool isConsoleInput = false;
  bool isConsoleOutput = false;
};

enum class CursorShape : uint8_t { hidden, underline, lowerHalf, original };

// The text screen as found at start. Rows and columns count from 1; the console counts its
// column up to one past the last, so there are at most 254 columns.
inline constexpr uint8_t kMaxColumns = 254;
struct ScreenInformation {
  uint8_t columns = 80;
  uint8_t rows = 25;
  uint8_t cursorRow = 1;
  uint8_t cursorColumn = 1;
};

// The screen after a change the program did not make: the window took a new size, or the run
// went on after a stop, while others may have written to the terminal. The cursor is where the
// terminal has it.
struct ScreenChange {
  ScreenInformation screen;
  bool continued = false;  // after a stop
};

// One key from the keyboard BIOS: its character code and scan code. Ctrl-Break is 0, 0; keys
// without a character have character 0 (or 224 with the enhanced functions) and a scan code.
struct Key {
  uint8_t character = 0;
  uint8_t scanCode = 0;
  bool operator==(const Key&) const = default;
};

// The DOS steps of opening a file for output: open for writing; on "file not found" create,
// close, and open for writing again.
enum class OutputStep : uint8_t { open, create, close, reopen };

// How an opening for output ended: at the step that failed, with its status, or done with the
// file open for writing on handle.
struct [[nodiscard]] OutputOpening {
  OutputStep step = OutputStep::open;
  DosStatus status;
  Handle handle = 0;
  bool operator==(const OutputOpening&) const = default;
};

// The names of a directory's entries as a listing gives them: a to z folded to upper case, each
// once, in byte order.
std::vector<std::string> dosListing(std::vector<std::string> names);

class Platform {
 public:
  virtual ~Platform() = default;

  // Process (DOS 30h, 4Ch; interrupt 20h under DOS 1).
  virtual DosVersion dosVersion() = 0;
  virtual uint32_t grantedMemory() = 0;  // bytes above the start of the data area
  // The last call of every run, once the console is given back: the input is given back, the
  // cause of a failure goes to standard error (an empty one: nothing, its faults were named
  // already), and a terminated run ends here as the
  // termination request asks; any other ends with the outcome's status once the run has
  // unwound.
  virtual void endProcess(Outcome outcome, std::string_view cause) = 0;
  // The system's own words for why the last refused or abandoned call did not complete
  // ("Permission denied"); empty where it gave none.
  virtual std::string failureReason() { return {}; }

  // Interrupt vectors (DOS 25h, 35h): the fault, critical-error, keyboard and timer vectors
  // taken over at start and given back at the end.
  virtual void takeOverInterrupts() = 0;
  virtual void restoreInterrupts() = 0;
  // A request from outside to end the run (on Linux a termination signal) has arrived.
  virtual bool terminationRequested() = 0;

  // File handle functions (DOS 3Dh, 3Ch, 3Eh, 3Fh, 40h, 4400h, 4401h).
  virtual DosResult<Handle> openFile(const std::string& path, Access access) = 0;
  virtual DosResult<Handle> createFile(const std::string& path) = 0;
  // Opens a file for output as DOS does, by the steps of OutputStep in their order, each taken
  // only when the one before it allows: a new file is made and an existing one kept until the
  // first write cuts it (a platform that writes a new file in its place keeps it until the
  // close). A platform may reach the same outcome in fewer calls of its own: the step and status
  // that end it, the extended error and failure reason after it, and the file left behind are
  // those of the DOS steps.
  virtual OutputOpening openForOutput(const std::string& path);
  // Opens for reading a file named by the host's own path, not by a DOS name: absolute, or
  // relative to drive C:. It may be a pipe, read as any file is.
  virtual DosResult<Handle> openHostFile(const std::string& hostPath) = 0;
  // Whether an open for writing, or else a create, of the path would succeed, found without
  // either: the refusal it would meet, or the name of the file to replace as the host spells it
  // ("" when there is none).
  virtual DosResult<std::string> checkOutputFile(const std::string& path) = 0;
  // The name of the file open for output on the handle as the host spells it, where it may
  // differ from the DOS name in case; "" where the DOS name is the file's.
  virtual std::string hostName(Handle) { return {}; }
  // The names of a directory's entries, its subdirectories among them (DOS 4Eh, 4Fh): a to z
  // folded to upper case, as DOS gives them, each once, in byte order. A name that no DOS name
  // stands for on the host is left out.
  virtual DosResult<std::vector<std::string>> listDirectory(const std::string& path) = 0;
  virtual DosStatus closeFile(Handle handle) = 0;
  // The runs of a read or a write are at most 65535 bytes long, as DOS counts them.
  virtual DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> buffer) = 0;
  // An empty run cuts the file at the current position.
  virtual DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> bytes) = 0;
  // Each byte written by a write of its own, errors ignored: a failed write loses its byte
  // alone. A platform whose writes on the handle cannot fail part-way may write the run at once.
  virtual void writeEachByte(Handle handle, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      static_cast<void>(writeFile(handle, bytes.subspan(i, 1)));
  }
  virtual DosResult<DeviceInformation> deviceInformation(Handle handle) = 0;
  virtual DosStatus setRawMode(Handle handle) = 0;

  // Drives and directories (DOS 19h, 47h), the extended error (59h), disk reset (0Dh).
  virtual uint8_t currentDrive() = 0;  // 0 is A:, 2 is C:
  // The current directory of a drive, without drive or leading "\"; "" for the root.
  virtual DosResult<std::string> currentDirectory(uint8_t drive) = 0;
  virtual uint16_t extendedError() = 0;
  virtual void resetDisk() = 0;

  // Ctrl-Break checking (DOS 3300h, 3301h).
  virtual bool breakChecking() = 0;
  virtual void setBreakChecking(bool on) = 0;

  // Console (DOS 06h, 0Ch): one character to standard output; type-ahead discarded.
  virtual void directConsoleOutput(uint8_t character) = 0;
  virtual void flushTypeAhead() = 0;
  // A short fixed wait, with what was written shown (the pause before the key prompt).
  virtual void pause(int milliseconds) = 0;

  // Video BIOS and text screen memory.
  virtual ScreenInformation screenInformation() = 0;
  // Puts characters at a row from a column on, with attribute 7 (light grey on black).
  virtual void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) = 0;
  // Scrolls rows top to bottom up by one over the full width; the bottom row becomes blank.
  virtual void scrollUp(uint8_t top, uint8_t bottom) = 0;
  virtual void setCursorPosition(uint8_t row, uint8_t column) = 0;
  virtual void setCursorShape(CursorShape shape) = 0;

  // Keyboard BIOS.
  virtual bool enhancedKeyboard() = 0;
  virtual bool keyWaiting() = 0;
  // Waits for the next key. A termination request ends the wait at once with no meaningful
  // key, so callers check terminationRequested() after every wait, as after reading handle 0.
  virtual Key readKey() = 0;
  // Waits until a key waits or a termination request arrives, or the screen changes under the
  // program, which it gives. A platform whose screen never changes leaves the wait to readKey().
  virtual std::optional<ScreenChange> waitForKey() { return std::nullopt; }
};

}  // namespace platform
