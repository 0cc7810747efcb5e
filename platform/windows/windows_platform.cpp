/*
 * Answers the program's DOS and BIOS calls by checking the handle or the path and then passing the
 * work to the drive, the streams or the terminal. Handles 0 and 1 lead to the standard streams and
 * higher ones to the file table, while writeFile deals with standard error before any lookup. A
 * refused call goes through refuse or failWithError, which set the extended error and the host
 * error together, so that failureReason can put the latest one into words. At the end the console
 * is given back before any last message is shown.
 */
#include "platform/windows/windows_platform.h"

#include "platform/contract.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_host_text.h"

namespace platform {

// The members are built in the order the header declares them: signals_ needs the answer of
// streams_, and terminal_ keeps references to both. Destruction runs the other way, so the
// terminal can still flush the streams and signal that the console is given back.
WindowsPlatform::WindowsPlatform(Streams streams)
    : streams_(streams),
      signals_(streams_.isConsole(kStandardInput)),
      terminal_(streams_, signals_) {}

// Files still open here are closed with the flag that closeFile passes on a termination request,
// so a new file left unfinished does not take its name.
WindowsPlatform::~WindowsPlatform() {
  files_.forEachFile([this](Handle, const OpenHandle& file) { driveC_.close(file, true); });
}

// --- Process ----------------------------------------------------------------------------------

// Where the window would close with the process the end waits for a key first. A termination
// request ends the process here, once the console is given back; any other end unwinds to main,
// which returns the status.
void WindowsPlatform::endProcess(Outcome outcome, std::string_view cause) {
  // endAsRequested leaves through ExitProcess, which does not unwind to the destructors, so the
  // input and the console are given back here.
  streams_.giveBackUnreadInput();
  // This also sends out the collected output, so the error line below comes after it.
  terminal_.giveBack();
  std::string line;
  // Only a failure with a cause gives a line: the cause "disk full" becomes "velmora: disk full"
  // and a line feed.
  if (outcome == Outcome::failure && !cause.empty()) line.append("velmora: ").append(cause) += '\n';
  const bool shown = writeErrorText(line);
  // Only the returned count matters: it is the number of processes on the console, 1 when this one
  // is alone there, and may exceed the size of the array.
  DWORD processes[2] = {};
  if (waitsBeforeEnd(outcome, GetConsoleProcessList(processes, 2))) {
    // The line is passed on only if standard error did not show it; otherwise it would appear
    // twice.
    terminal_.holdWindow(shown ? "" : line);
  }
  if (outcome == Outcome::terminated) signals_.endAsRequested();
}

std::string WindowsPlatform::failureReason() {
  // Refusals of our own leave 0 here, and the system has no words for them.
  if (hostError_ == 0) return {};
  wchar_t* text = nullptr;
  // With the allocate flag Windows stores the address of its own buffer in text, hence the cast
  // and the LocalFree below. Inserts are ignored because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, hostError_, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view words(text, length);
  // The system ends its messages like sentences: "Access is denied.", CR and LF are cut to "Access
  // is denied".
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.remove_suffix(1);
  }
  // The words only view the system's buffer, so they are converted before it is freed.
  std::string reason = utf8OfWide(words);
  LocalFree(text);
  return reason;
}

void WindowsPlatform::takeOverInterrupts() { signals_.takeOverInterrupts(); }

void WindowsPlatform::restoreInterrupts() { signals_.restoreInterrupts(); }

bool WindowsPlatform::terminationRequested() { return signals_.terminationRequested(); }

// --- Files ------------------------------------------------------------------------------------

DosStatus WindowsPlatform::refuse(uint16_t code) {
  // Without this, failureReason would describe an earlier system error instead of this refusal.
  hostError_ = 0;
  return extendedError_.refuse(code);
}

// The raw error is kept for its words, while the program gets the DOS status and extended error it
// maps to.
DosStatus WindowsPlatform::failWithError(DWORD error) {
  hostError_ = error;
  const WindowsErrorMapping mapping = mapWindowsError(error);
  return extendedError_.report(mapping.status, mapping.extendedError);
}

const OpenHandle* WindowsPlatform::find(Handle handle) const {
  return handle <= kStandardOutput ? streams_.find(handle) : files_.find(handle);
}

DosResult<Handle> WindowsPlatform::openOnFreeHandle(
    const std::function<WindowsDriveC::Opened()>& open) {
  // With a full table the host is not touched at all. The number is taken only by files_.open,
  // after the host file is open, so a failed open uses up no handle.
  const std::optional<Handle> handle = files_.freeHandle();
  if (!handle) return {refuse(kTooManyOpenFiles)};
  const WindowsDriveC::Opened opened = open();
  if (opened.error != ERROR_SUCCESS) return {failWithError(opened.error)};
  files_.open(*handle, opened.file);
  return {{}, *handle};
}

DosResult<Handle> WindowsPlatform::openFile(const std::string& path, Access access) {
  // The path is checked before the table, so a bad path gives kPathNotFound even when no handle is
  // free.
  const std::optional<std::wstring> hostPath = driveC_.hostPathOf(path);
  if (!hostPath) return {refuse(kPathNotFound)};
  return openOnFreeHandle([&] { return driveC_.open(*hostPath, access); });
}

DosResult<Handle> WindowsPlatform::createFile(const std::string& path) {
  const std::optional<std::wstring> hostPath = driveC_.hostPathOf(path);
  if (!hostPath) return {refuse(kPathNotFound)};
  return openOnFreeHandle([&] { return driveC_.create(*hostPath); });
}

DosResult<Handle> WindowsPlatform::openHostFile(const std::string& hostPath) {
  return openOnFreeHandle([&] { return driveC_.openHostPath(hostPath); });
}

DosResult<std::string> WindowsPlatform::checkOutputFile(const std::string& path) {
  const std::optional<std::wstring> hostPath = driveC_.hostPathOf(path);
  if (!hostPath) return {refuse(kPathNotFound)};
  const DWORD error = driveC_.checkOutput(*hostPath);
  // A file that does not exist yet is a success with an empty name, and leaves the extended error
  // as it was.
  if (error == ERROR_FILE_NOT_FOUND) return {{}, ""};
  if (error != ERROR_SUCCESS) return {failWithError(error)};
  return {{}, driveC_.nameOnVolume(*hostPath)};
}

// Only the file table is searched, so a standard stream gives an empty name.
std::string WindowsPlatform::hostName(Handle handle) {
  const OpenHandle* const file = files_.find(handle);
  return file != nullptr ? driveC_.replacedName(*file) : std::string();
}

DosResult<std::vector<std::string>> WindowsPlatform::listDirectory(const std::string& path) {
  const std::optional<std::wstring> hostPath = driveC_.hostPathOf(path);
  if (!hostPath) return {refuse(kPathNotFound)};
  WindowsDriveC::Listed listed = driveC_.list(*hostPath);
  if (listed.error != ERROR_SUCCESS) return {failWithError(listed.error)};
  return {{}, dosListing(std::move(listed.names))};
}

DosStatus WindowsPlatform::closeFile(Handle handle) {
  if (handle <= kStandardOutput) {
    if (streams_.find(handle) == nullptr) return refuse(kInvalidHandle);
    // Writes to standard output report success at once, so this is where the program learns of one
    // that failed.
    const DWORD error = streams_.close(handle);
    return error != ERROR_SUCCESS ? failWithError(error) : DosStatus{};
  }
  // The entry leaves the table first, so the handle is closed for the program even if the host's
  // close fails.
  const std::optional<OpenHandle> file = files_.close(handle);
  if (!file) return refuse(kInvalidHandle);
  // A termination request keeps a script's new file from its name: the old one stays whole.
  const DWORD error = driveC_.close(*file, terminationRequested());
  if (error != ERROR_SUCCESS) return failWithError(error);
  return {};
}

DosResult<uint16_t> WindowsPlatform::readFile(Handle handle, std::span<uint8_t> buffer) {
  // The count comes back in 16 bits, so 65535 bytes is the most one call can take.
  expects(buffer.size() <= 0xFFFF);
  const OpenHandle* const open = find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  const HostTransfer read =
      handle == kStandardInput ? streams_.read(buffer, signals_) : driveC_.read(*open, buffer);
  if (read.error != ERROR_SUCCESS) return {failWithError(read.error)};
  return {{}, read.count};
}

DosResult<uint16_t> WindowsPlatform::writeFile(Handle handle, std::span<const uint8_t> bytes) {
  expects(bytes.size() <= 0xFFFF);
  if (handle == kStandardError) {
    // The collected output goes first, so that a message does not overtake text written before it.
    streams_.flush();
    writeErrorText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return {{}, static_cast<uint16_t>(bytes.size())};
  }
  const OpenHandle* const open = find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  if (handle == kStandardOutput) {
    streams_.write(bytes);
    return {{}, static_cast<uint16_t>(bytes.size())};
  }
  const HostTransfer written = driveC_.write(*open, bytes);
  if (written.error != ERROR_SUCCESS) return {failWithError(written.error)};
  return {{}, written.count};
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void WindowsPlatform::writeEachByte(Handle handle, std::span<const uint8_t> bytes) {
  if (handle != kStandardOutput || find(handle) == nullptr) {
    Platform::writeEachByte(handle, bytes);
    return;
  }
  streams_.write(bytes);
}

DosResult<DeviceInformation> WindowsPlatform::deviceInformation(Handle handle) {
  const OpenHandle* const open = find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  // Standard input or output redirected to a disk file gives false for all three fields.
  const bool console = open->kind == OpenHandle::Kind::console;
  DeviceInformation information;
  information.isDevice = console || open->kind == OpenHandle::Kind::device;
  information.isConsoleInput = handle == kStandardInput && console;
  information.isConsoleOutput = handle == kStandardOutput && console;
  return {{}, information};
}

// The handles are binary already: nothing translates their bytes.
DosStatus WindowsPlatform::setRawMode(Handle handle) {
  return find(handle) == nullptr ? refuse(kInvalidHandle) : DosStatus{};
}

DosResult<std::string> WindowsPlatform::currentDirectory(uint8_t drive) {
  // Drives count from 0, so 2 is C:, the one drive there is.
  if (drive != 2) return {refuse(kInvalidDrive)};
  return {{}, ""};
}

uint16_t WindowsPlatform::extendedError() { return extendedError_.code(); }

// Writes reach the file system at once: there are no disk buffers to reset.
void WindowsPlatform::resetDisk() {}

// --- Console ----------------------------------------------------------------------------------

bool WindowsPlatform::breakChecking() { return terminal_.breakChecking(); }

void WindowsPlatform::setBreakChecking(bool on) { terminal_.setBreakChecking(on); }

void WindowsPlatform::directConsoleOutput(uint8_t character) { streams_.writeCharacter(character); }

void WindowsPlatform::pause(int milliseconds) {
  streams_.flush();
  // The time must not be negative: -1 would become INFINITE in the cast.
  Sleep(static_cast<DWORD>(milliseconds));
}

ScreenInformation WindowsPlatform::screenInformation() { return terminal_.screenInformation(); }

void WindowsPlatform::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  terminal_.writeCells(row, column, characters);
}

void WindowsPlatform::scrollUp(uint8_t top, uint8_t bottom) { terminal_.scrollUp(top, bottom); }

void WindowsPlatform::setCursorPosition(uint8_t row, uint8_t column) {
  terminal_.setCursorPosition(row, column);
}

void WindowsPlatform::setCursorShape(CursorShape shape) { terminal_.setCursorShape(shape); }

bool WindowsPlatform::keyWaiting() { return terminal_.keyWaiting(); }

// A termination request gives an empty key, so the caller has to ask terminationRequested before
// using it.
Key WindowsPlatform::readKey() { return terminal_.readKey(); }

std::optional<ScreenChange> WindowsPlatform::waitForKey() { return terminal_.waitForKey(); }

void WindowsPlatform::flushTypeAhead() { terminal_.flushTypeAhead(); }

}  // namespace platform
