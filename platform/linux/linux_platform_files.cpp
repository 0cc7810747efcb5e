// LinuxPlatform's file handle services: the handles of files go to drive C:, the standard
// handles to the streams of the process.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_platform.h"

namespace platform {

// Serves the DOS file handle calls by looking the handle up in handles_, the table that drive C:
// was also given at construction. Calls on paths go straight to drive C:, while calls on handles
// split by number: standard input and output are served through the terminal and the streams,
// later handles as files. Where a lookup here finds no open handle, the call is refused with the
// DOS error and its errno together.
int LinuxPlatform::fdOf(Handle handle) const {
  const LinuxDriveC::OpenFile* const file = handles_.find(handle);
  return file != nullptr ? file->fd : -1;
}

// Drive C: holds the same errors_, so its refusals and the ones made here meet in one record.
std::string LinuxPlatform::failureReason() { return errors_.failureReason(); }

DosResult<Handle> LinuxPlatform::openFile(const std::string& path, Access access) {
  return driveC_.openFile(path, access);
}

DosResult<Handle> LinuxPlatform::createFile(const std::string& path) {
  return driveC_.createFile(path);
}

OutputOpening LinuxPlatform::openForOutput(const std::string& path) {
  return driveC_.openForOutput(path);
}

// A FIFO named by its path is waited for until a writer comes, as long as no termination request
// and no Ctrl-C at the terminal ends the wait: its first read would find no data otherwise.
DosResult<Handle> LinuxPlatform::openHostFile(const std::string& hostPath) {
  const DosResult<Handle> opened = driveC_.openHostFile(hostPath);
  struct stat status {};
  if (opened.status.done() && systemCalls.fstat(fdOf(opened.value), &status) == 0 &&
      S_ISFIFO(status.st_mode)) {
    waitForFile(fdOf(opened.value));
  }
  return opened;
}

DosResult<std::string> LinuxPlatform::checkOutputFile(const std::string& path) {
  return driveC_.checkOutputFile(path);
}

DosResult<std::vector<std::string>> LinuxPlatform::listDirectory(const std::string& path) {
  return driveC_.listDirectory(path);
}
std::string LinuxPlatform::hostName(Handle handle) { return driveC_.hostName(handle); }

DosStatus LinuxPlatform::closeFile(Handle handle) {
  std::optional<LinuxDriveC::OpenFile> closed = handles_.close(handle);
  if (!closed) return errors_.refuse(kInvalidHandle, EBADF);
  if (handle == kStandardOutput) {
    flush();
    if (const int error = streams_.standardOutputError(); error != 0) {
      return errors_.failWithErrno(error, closed->fd);
    }
  }
  if (handle < kFirstFileHandle) return {};  // the process keeps its standard streams
  return driveC_.close(std::move(*closed));
}

DosResult<uint16_t> LinuxPlatform::readFile(Handle handle, std::span<uint8_t> into) {
  expects(into.size() <= 0xFFFF);
  const int fd = fdOf(handle);
  if (fd < 0) return {errors_.refuse(kInvalidHandle, EBADF)};
  if (handle != kStandardInput) {
    return driveC_.readFile(handle, into, [this](int file) { return waitForFile(file); });
  }
  if (!terminal_.hasKeyboard()) {
    return readStandardInput(into.data(), static_cast<uint16_t>(into.size()));
  }
  flush();
  if (!terminal_.waitReadable(fd, -1)) return {};  // a termination request ended the wait
  return driveC_.readFile(handle, into,
                          [this](int input) { return terminal_.waitReadable(input, -1); });
}

DosResult<uint16_t> LinuxPlatform::writeFile(Handle handle, std::span<const uint8_t> run) {
  expects(run.size() <= 0xFFFF);
  if (handle == kStandardError) {
    streams_.flush();
    streams_.writeStandardError({reinterpret_cast<const char*>(run.data()), run.size()});
    return {{}, static_cast<uint16_t>(run.size())};
  }
  if (handle != kStandardOutput) return driveC_.writeFile(handle, run);
  if (fdOf(handle) < 0) return {errors_.refuse(kInvalidHandle, EBADF)};
  toStandardOutput({reinterpret_cast<const char*>(run.data()), run.size()});
  return {{}, static_cast<uint16_t>(run.size())};
}

DosResult<DeviceInformation> LinuxPlatform::deviceInformation(Handle handle) {
  const LinuxDriveC::OpenFile* const file = handles_.find(handle);
  if (file == nullptr) return {errors_.refuse(kInvalidHandle, EBADF)};
  DeviceInformation information;
  // Only the standard handles can be the console.
  if (handle >= kFirstFileHandle) {
    information.isDevice = file->isCharDevice;
    return {{}, information};
  }
  // The constructor enters the standard handles with their fd alone, so the device question is
  // asked of the fd now.
  information.isDevice = isCharDevice(file->fd);
  // A terminal in line mode, or /dev/null, is thus a device but not the console.
  if (systemCalls.isatty(file->fd) && !streams_.lineMode()) {
    information.isConsoleInput = handle == kStandardInput;
    information.isConsoleOutput = handle == kStandardOutput;
  }
  return {{}, information};
}

// Output processing is the terminal's own either way.
DosStatus LinuxPlatform::setRawMode(Handle handle) {
  return fdOf(handle) < 0 ? errors_.refuse(kInvalidHandle, EBADF) : DosStatus{};
}

DosResult<std::string> LinuxPlatform::currentDirectory(uint8_t drive) {
  if (drive != 2) return {errors_.refuse(kInvalidDrive, ENODEV)};
  return {{}, ""};
}

uint16_t LinuxPlatform::extendedError() { return errors_.extendedError(); }

// Writes reach the file system at once: there are no disk buffers to reset.
void LinuxPlatform::resetDisk() {}

}  // namespace platform
