// The file and name services of DOS: the file handle functions, the listing of a directory, the
// current directory, the extended error and the disk reset, and the host's names for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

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
// Writes to it are messages of the program's own (UTF-8 text whose lines end in "\n"), which
// go out after what standard output has gathered, so that the two keep their order.
inline constexpr Handle kStandardError = 2;

enum class Access : uint8_t { read = 0, write = 1 };

struct DeviceInformation {
  bool isDevice = false;
  bool isConsoleInput = false;
  bool isConsoleOutput = false;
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

class Files {
 public:
  virtual ~Files() = default;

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
  // Closing standard output writes out what it has gathered: a write of it that failed fails
  // the close.
  virtual DosStatus closeFile(Handle handle) = 0;
  // The runs of a read or a write are at most 65535 bytes long, as DOS counts them.
  virtual DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> buffer) = 0;
  // The bytes that reads of the handle would give next without a call of the host, which a
  // platform that reads ahead may hand out here to be taken without a read each; empty where it
  // holds none, or where the next read has more to do than hand out bytes (a termination
  // request to see). They stay valid until the next call of the handle.
  virtual std::span<const uint8_t> readAhead(Handle) { return {}; }
  // Takes the first count bytes of readAhead, as that many reads of one byte would.
  virtual void takeReadAhead(Handle, size_t) {}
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

  // Directories (DOS 47h), the extended error (59h), disk reset (0Dh).
  // The current directory of a drive, without drive or leading "\"; "" for the root.
  virtual DosResult<std::string> currentDirectory(uint8_t drive) = 0;
  virtual uint16_t extendedError() = 0;
  virtual void resetDisk() = 0;

  // The system's own words for why the last refused or abandoned call did not complete
  // ("Permission denied"); empty where it gave none.
  virtual std::string failureReason() { return {}; }
};

}  // namespace platform
