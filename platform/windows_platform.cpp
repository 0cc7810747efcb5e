#include "platform/windows_platform.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/glyphs.h"
#include "platform/windows_errors.h"
#include "platform/windows_keys.h"

namespace platform {
namespace {

constexpr Handle kFirstFileHandle = 5;  // 0 to 4 are the standard handles
constexpr WORD kAttribute = 7;          // light grey on black
constexpr DWORD kUnderlineSize = 25;    // cursor heights in percent of the cell
constexpr DWORD kLowerHalfSize = 50;
constexpr size_t kBurstLimit = 16384;  // output past this goes out before the burst ends
// All files are opened in DOS's compatibility mode, which lets others read and write too.
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// How long the control handler waits for the common end before it lets the system go on.
constexpr DWORD kGiveBackWaitMs = 4000;

// Set by the control handler (a thread of its own); the wake event ends a wait for a key.
std::atomic<bool> gTerminationRequested{false};
std::atomic<bool> gBreakPressed{false};
std::atomic<bool> gCtrlCPressed{false};
HANDLE gWakeEvent = nullptr;
HANDLE gConsoleGivenBack = nullptr;  // set once the console is as it was at start

std::wstring startingDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  directory.resize(length < size ? length : 0);
  if (directory.empty()) return L".";
  if (directory.back() == L'\\') directory.pop_back();  // the root of a drive
  return directory;
}

// The security attributes of a new file: full access for its owner, nothing for anyone else,
// nothing inherited (the scripts hold the password in the clear).
class OwnerOnlyAccess {
 public:
  OwnerOnlyAccess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known =
        size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!known) return;
    const PSID owner = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(owner));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    constexpr DWORD kOwnerAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC;
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kOwnerAccess, owner) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    valid_ = true;
  }
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

bool isReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// Writes everything out; errors on the console streams are ignored.
void writeOut(HANDLE handle, std::string& bytes) {
  size_t done = 0;
  while (handle != nullptr && done < bytes.size()) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
    if (!WriteFile(handle, bytes.data() + done, count, &written, nullptr) || written == 0) break;
    done += written;
  }
  bytes.clear();
}

}  // namespace

WindowsPlatform::WindowsPlatform(Streams streams) : driveC_(startingDirectory()) {
  gTerminationRequested = false;
  gBreakPressed = false;
  gCtrlCPressed = false;
  if (gWakeEvent == nullptr) gWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gConsoleGivenBack == nullptr) gConsoleGivenBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(gConsoleGivenBack);
  handles_.fill(nullptr);
  kinds_.fill(Kind::closed);
  if (streams == Streams::none) return;
  for (const Handle handle : {kStandardInput, kStandardOutput}) {
    HANDLE standard = GetStdHandle(handle == kStandardInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    if (standard == INVALID_HANDLE_VALUE) standard = nullptr;
    handles_[handle] = standard;
    switch (standard == nullptr ? FILE_TYPE_UNKNOWN : GetFileType(standard)) {
      case FILE_TYPE_CHAR:
        kinds_[handle] = isConsoleHandle(standard) ? Kind::console : Kind::device;
        break;
      case FILE_TYPE_DISK:
        kinds_[handle] = Kind::file;
        break;
      case FILE_TYPE_PIPE:
        kinds_[handle] = Kind::pipe;
        break;
      default:
        kinds_[handle] = standard == nullptr ? Kind::closed : Kind::device;
    }
  }
  if (kinds_[kStandardInput] == Kind::console) {
    keyboard_ = handles_[kStandardInput];
    DWORD mode = 0;
    if (GetConsoleMode(keyboard_, &mode)) inputModeAtStart_ = mode;
  }
  // The screen is the console on standard output, else the one on standard input.
  if (kinds_[kStandardOutput] == Kind::console) {
    screen_ = handles_[kStandardOutput];
  } else if (keyboard_ != nullptr) {
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (screen_ == INVALID_HANDLE_VALUE) screen_ = nullptr;
    ownScreenHandle_ = screen_ != nullptr;
  }
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (screen_ == nullptr || !GetConsoleScreenBufferInfo(screen_, &buffer)) {
    screen_ = nullptr;
    return;
  }
  // The text screen is the visible window, which the buffer may exceed in height and width.
  windowLeft_ = buffer.srWindow.Left;
  windowTop_ = buffer.srWindow.Top;
  columns_ =
      static_cast<uint8_t>(std::clamp(buffer.srWindow.Right - buffer.srWindow.Left + 1, 1, 255));
  rows_ =
      static_cast<uint8_t>(std::clamp(buffer.srWindow.Bottom - buffer.srWindow.Top + 1, 2, 255));
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(screen_, &cursor)) cursorAtStart_ = cursor;
}

WindowsPlatform::~WindowsPlatform() {
  giveBackUnreadInput();
  restoreConsole();
  restoreInterrupts();
  for (size_t handle = kFirstFileHandle; handle < handles_.size(); ++handle) {
    if (handles_[handle] != nullptr) CloseHandle(handles_[handle]);
  }
  if (ownScreenHandle_) CloseHandle(screen_);
}

// --- Process ----------------------------------------------------------------------------------

DosVersion WindowsPlatform::dosVersion() { return {5, 0}; }

uint32_t WindowsPlatform::grantedMemory() { return 65536; }

// The run unwinds to main, which returns the status.
void WindowsPlatform::endProcess(Outcome /*outcome*/, std::string_view /*cause*/) {
  giveBackUnreadInput();
  restoreConsole();
}

BOOL WINAPI WindowsPlatform::onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_BREAK_EVENT:
      gBreakPressed = true;
      SetEvent(gWakeEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once the handler returns: the common end runs first.
      gTerminationRequested = true;
      SetEvent(gWakeEvent);
      WaitForSingleObject(gConsoleGivenBack, kGiveBackWaitMs);
      return TRUE;
    case CTRL_C_EVENT:
      // With processed input off the key comes as a key event; this one was sent by another
      // program, or by a console that does not leave it to the input.
      gCtrlCPressed = true;
      SetEvent(gWakeEvent);
      return TRUE;
    default:
      return FALSE;
  }
}

void WindowsPlatform::takeOverInterrupts() {
  if (interruptsTakenOver_) return;
  SetConsoleCtrlHandler(onControlEvent, TRUE);
  interruptsTakenOver_ = true;
}

void WindowsPlatform::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  SetConsoleCtrlHandler(onControlEvent, FALSE);
  interruptsTakenOver_ = false;
}

bool WindowsPlatform::terminationRequested() { return gTerminationRequested; }

// --- Files ------------------------------------------------------------------------------------

DosStatus WindowsPlatform::refuse(uint16_t code, uint16_t extended) {
  extendedError_ = extended != 0 ? extended : code;
  return DosStatus::refused(code);
}

DosStatus WindowsPlatform::failWithError(DWORD error) {
  const WindowsErrorMapping mapping = mapWindowsError(error);
  extendedError_ = mapping.extendedError;
  return mapping.status;
}

HANDLE WindowsPlatform::handleOf(Handle handle) const {
  return handle < handles_.size() ? handles_[handle] : nullptr;
}

// A host path is UTF-8; a relative one is taken from the starting directory.
DosResult<Handle> WindowsPlatform::openHostFile(const std::string& hostPath) {
  std::wstring path(
      static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, hostPath.data(),
                                              static_cast<int>(hostPath.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, hostPath.data(), static_cast<int>(hostPath.size()), path.data(),
                      static_cast<int>(path.size()));
  const bool absolute =
      path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
  return openPath(absolute ? path : driveC_ + L'\\' + path, GENERIC_READ, OPEN_EXISTING, false);
}

// The DOS path on drive C: becomes the same path under the starting directory, its bytes the
// UTF-16 characters of their code page 437 glyphs; nothing for another drive.
std::optional<std::wstring> WindowsPlatform::hostPathOf(const std::string& dosPath) const {
  std::string_view rest(dosPath.c_str());  // a DOS path ends at its first zero byte
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') return std::nullopt;
    rest.remove_prefix(2);
  }
  std::wstring path = driveC_;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) path += L'\\';
  for (const char c : rest) {
    const auto byte = static_cast<uint8_t>(c);
    path += c == '/' ? L'\\' : byte >= 32 ? static_cast<wchar_t>(glyphOf(byte)) : L'?';
  }
  return path;
}

DosResult<Handle> WindowsPlatform::openHost(const std::string& dosPath, DWORD access,
                                            DWORD disposition, bool ownerOnly) {
  const std::optional<std::wstring> path = hostPathOf(dosPath);
  if (!path) return {refuse(kPathNotFound)};
  return openPath(*path, access, disposition, ownerOnly);
}

// A read-only file or a directory is refused for writing, as the open would refuse it.
DosResult<bool> WindowsPlatform::checkOutputFile(const std::string& dosPath) {
  const std::optional<std::wstring> path = hostPathOf(dosPath);
  if (!path) return {refuse(kPathNotFound)};
  const DWORD attributes = GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    hostError_ = GetLastError();
    if (hostError_ == ERROR_FILE_NOT_FOUND) return {{}, false};
    return {failWithError(hostError_)};
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return {refuse(kAccessDenied)};
  }
  return {{}, true};
}

DosResult<Handle> WindowsPlatform::openPath(const std::wstring& path, DWORD access,
                                            DWORD disposition, bool ownerOnly) {
  Handle handle = kFirstFileHandle;
  while (handle < handles_.size() && handles_[handle] != nullptr) ++handle;
  if (handle == handles_.size()) return {refuse(kTooManyOpenFiles)};
  std::optional<OwnerOnlyAccess> security;
  if (ownerOnly) security.emplace();
  const HANDLE file =
      CreateFileW(path.c_str(), access, kShareMode, security ? security->attributes() : nullptr,
                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    hostError_ = GetLastError();
    return {failWithError(hostError_)};
  }
  // A read-only file is refused for writing, whoever runs the program.
  if ((access & GENERIC_WRITE) && isReadOnly(file)) {
    CloseHandle(file);
    return {refuse(kAccessDenied)};
  }
  handles_[handle] = file;
  kinds_[handle] = GetFileType(file) == FILE_TYPE_DISK ? Kind::file : Kind::device;
  return {{}, handle};
}

DosResult<Handle> WindowsPlatform::openFile(const std::string& path, Access access) {
  return openHost(path, access == Access::read ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING,
                  false);
}

// A new file gets its owner's access alone; an existing one is cut to zero length once it is
// known not to be read-only.
DosResult<Handle> WindowsPlatform::createFile(const std::string& path) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  const DosResult<Handle> created = openHost(path, kAccess, CREATE_NEW, true);
  if (created.status.done() || (hostError_ != kWinFileExists && hostError_ != kWinAlreadyExists)) {
    return created;
  }
  const DosResult<Handle> opened = openHost(path, kAccess, OPEN_EXISTING, false);
  if (opened.status.done() && !SetEndOfFile(handles_[opened.value])) {
    const DosStatus status = failWithError(GetLastError());
    static_cast<void>(closeFile(opened.value));  // the cut's failure is the one to report
    return {status};
  }
  return opened;
}

DosStatus WindowsPlatform::closeFile(Handle handle) {
  const HANDLE host = handleOf(handle);
  if (host == nullptr) return refuse(kInvalidHandle);
  handles_[handle] = nullptr;
  if (handle == kStandardOutput) flushOutput();
  if (handle < kFirstFileHandle) return {};  // the process keeps its standard handles
  if (!CloseHandle(host)) return failWithError(GetLastError());
  return {};
}

DosResult<uint16_t> WindowsPlatform::readFile(Handle handle, std::span<uint8_t> buffer) {
  const HANDLE host = handleOf(handle);
  if (host == nullptr) return {refuse(kInvalidHandle)};
  if (handle == kStandardInput) return readStandardInput(buffer);
  DWORD read = 0;
  if (!ReadFile(host, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    return {failWithError(GetLastError())};
  }
  return {{}, static_cast<uint16_t>(read)};
}

// Standard input is read a block at a time and given out as asked; the output is sent before
// every wait. The end of a pipe is the end of the input.
DosResult<uint16_t> WindowsPlatform::readStandardInput(std::span<uint8_t> buffer) {
  ReadAhead& input = standardInput_;
  if (gTerminationRequested) return {};
  if (input.position == input.filled) {
    input.filled = input.position = 0;
    flushOutput();
    DWORD read = 0;
    if (!ReadFile(handles_[kStandardInput], input.bytes.data(),
                  static_cast<DWORD>(input.bytes.size()), &read, nullptr)) {
      const DWORD error = GetLastError();
      if (error != kWinBrokenPipe) return {failWithError(error)};
    }
    input.filled = read;
  }
  const size_t taken = std::min<size_t>(buffer.size(), input.filled - input.position);
  std::copy_n(input.bytes.data() + input.position, taken, buffer.data());
  input.position += taken;
  return {{}, static_cast<uint16_t>(taken)};
}

// A file on standard input goes back to the first byte the program has not taken, so that
// whoever reads it next goes on from there.
void WindowsPlatform::giveBackUnreadInput() {
  ReadAhead& input = standardInput_;
  const auto unread = static_cast<LONGLONG>(input.filled - input.position);
  if (kinds_[kStandardInput] == Kind::file && unread > 0) {
    LARGE_INTEGER back{};
    back.QuadPart = -unread;
    SetFilePointerEx(handles_[kStandardInput], back, nullptr, FILE_CURRENT);
  }
  input.filled = input.position = 0;
}

DosResult<uint16_t> WindowsPlatform::writeFile(Handle handle, std::span<const uint8_t> bytes) {
  const HANDLE host = handleOf(handle);
  if (host == nullptr) return {refuse(kInvalidHandle)};
  if (handle == kStandardOutput) {
    writeEachByte(handle, bytes);
    return {{}, static_cast<uint16_t>(bytes.size())};
  }
  if (bytes.empty()) {  // cuts a file at the current position
    if (kinds_[handle] != Kind::file) return {};
    LARGE_INTEGER position{}, size{};
    if (!SetFilePointerEx(host, {}, &position, FILE_CURRENT) || !GetFileSizeEx(host, &size)) {
      return {failWithError(GetLastError())};
    }
    if (size.QuadPart != position.QuadPart && !SetEndOfFile(host)) {
      return {failWithError(GetLastError())};
    }
    return {};
  }
  DWORD written = 0;
  if (!WriteFile(host, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    const DWORD error = GetLastError();
    if (!isDiskFull(error)) return {failWithError(error)};  // full: fewer bytes written
  }
  return {{}, static_cast<uint16_t>(written)};
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void WindowsPlatform::writeEachByte(Handle handle, std::span<const uint8_t> bytes) {
  if (handle != kStandardOutput || handleOf(handle) == nullptr) {
    Platform::writeEachByte(handle, bytes);
    return;
  }
  standardOutput_.append(bytes.begin(), bytes.end());
  if (standardOutput_.size() >= kBurstLimit) flushOutput();
}

void WindowsPlatform::flushOutput() { writeOut(handles_[kStandardOutput], standardOutput_); }

DosResult<DeviceInformation> WindowsPlatform::deviceInformation(Handle handle) {
  if (handleOf(handle) == nullptr) return {refuse(kInvalidHandle)};
  DeviceInformation information;
  information.isDevice = kinds_[handle] == Kind::console || kinds_[handle] == Kind::device;
  information.isConsoleInput = handle == kStandardInput && kinds_[handle] == Kind::console;
  information.isConsoleOutput = handle == kStandardOutput && kinds_[handle] == Kind::console;
  return {{}, information};
}

// The handles are binary already: nothing translates their bytes.
DosStatus WindowsPlatform::setRawMode(Handle handle) {
  return handleOf(handle) == nullptr ? refuse(kInvalidHandle) : DosStatus{};
}

uint8_t WindowsPlatform::currentDrive() { return 2; }

DosResult<std::string> WindowsPlatform::currentDirectory(uint8_t drive) {
  if (drive != 2) return {refuse(kInvalidDrive)};
  return {{}, ""};
}

uint16_t WindowsPlatform::extendedError() { return extendedError_; }

// Writes reach the file system at once: there are no disk buffers to reset.
void WindowsPlatform::resetDisk() {}

// --- Ctrl-Break checking: the console's processed input ---------------------------------------

bool WindowsPlatform::breakChecking() {
  DWORD mode = 0;
  if (keyboard_ == nullptr || !GetConsoleMode(keyboard_, &mode)) return true;
  return (mode & ENABLE_PROCESSED_INPUT) != 0;
}

void WindowsPlatform::setBreakChecking(bool on) {
  if (!inputModeAtStart_) return;
  DWORD mode = *inputModeAtStart_;
  // Raw key events: Ctrl-C arrives as a key, nothing is echoed or held back for a line.
  if (!on) {
    mode &= ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
  }
  SetConsoleMode(keyboard_, mode);
}

// --- Console streams --------------------------------------------------------------------------

void WindowsPlatform::directConsoleOutput(uint8_t character) {
  standardOutput_.push_back(static_cast<char>(character));
  // On the console it shows at once, where the screen's cursor stands.
  if (kinds_[kStandardOutput] == Kind::console || standardOutput_.size() >= kBurstLimit) {
    flushOutput();
  }
}

void WindowsPlatform::pause(int milliseconds) {
  flushOutput();
  Sleep(static_cast<DWORD>(milliseconds));
}

// --- Screen -----------------------------------------------------------------------------------

ScreenInformation WindowsPlatform::screenInformation() {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (screen_ == nullptr || !GetConsoleScreenBufferInfo(screen_, &buffer)) {
    return {columns_, rows_, 1, 1};
  }
  const int row = buffer.dwCursorPosition.Y - windowTop_ + 1;
  const int column = buffer.dwCursorPosition.X - windowLeft_ + 1;
  return {columns_, rows_, static_cast<uint8_t>(std::clamp<int>(row, 1, rows_)),
          static_cast<uint8_t>(std::clamp<int>(column, 1, columns_))};
}

COORD WindowsPlatform::cell(uint8_t row, uint8_t column) const {
  return {static_cast<SHORT>(windowLeft_ + column - 1), static_cast<SHORT>(windowTop_ + row - 1)};
}

void WindowsPlatform::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  const size_t count = characters.size();
  if (screen_ == nullptr || count == 0) return;
  std::wstring glyphs(count, L' ');
  std::transform(characters.begin(), characters.end(), glyphs.begin(),
                 [](uint8_t byte) { return static_cast<wchar_t>(glyphOf(byte)); });
  const std::vector<WORD> attributes(count, kAttribute);
  DWORD done = 0;
  WriteConsoleOutputCharacterW(screen_, glyphs.data(), static_cast<DWORD>(count), cell(row, column),
                               &done);
  WriteConsoleOutputAttribute(screen_, attributes.data(), static_cast<DWORD>(count),
                              cell(row, column), &done);
}

void WindowsPlatform::scrollUp(uint8_t top, uint8_t bottom) {
  if (screen_ == nullptr) return;
  const COORD from = cell(top, 1);
  const COORD to = cell(bottom, columns_);
  const SMALL_RECT rows{from.X, from.Y, to.X, to.Y};
  const SMALL_RECT source{from.X, static_cast<SHORT>(from.Y + 1), to.X, to.Y};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = kAttribute;
  ScrollConsoleScreenBufferW(screen_, &source, &rows, from, &blank);
}

void WindowsPlatform::setCursorPosition(uint8_t row, uint8_t column) {
  if (screen_ != nullptr) SetConsoleCursorPosition(screen_, cell(row, column));
}

void WindowsPlatform::setCursorShape(CursorShape shape) {
  if (screen_ == nullptr || !cursorAtStart_) return;
  CONSOLE_CURSOR_INFO cursor = *cursorAtStart_;
  switch (shape) {
    case CursorShape::hidden:
      cursor.bVisible = FALSE;
      break;
    case CursorShape::underline:
      cursor = {kUnderlineSize, TRUE};
      break;
    case CursorShape::lowerHalf:
      cursor = {kLowerHalfSize, TRUE};
      break;
    case CursorShape::original:
      break;
  }
  SetConsoleCursorInfo(screen_, &cursor);
}

void WindowsPlatform::restoreConsole() {
  if (!ended_) {
    ended_ = true;
    flushOutput();
    if (screen_ != nullptr && cursorAtStart_) SetConsoleCursorInfo(screen_, &*cursorAtStart_);
    if (inputModeAtStart_) SetConsoleMode(keyboard_, *inputModeAtStart_);
  }
  SetEvent(gConsoleGivenBack);
}

// --- Keyboard ---------------------------------------------------------------------------------

bool WindowsPlatform::enhancedKeyboard() { return true; }

// Takes the key events that wait, or with wait the next ones to come, as keys; a Ctrl-Break
// from the control handler joins them.
void WindowsPlatform::collectKeys(bool wait) {
  DWORD waiting = 0;
  if (keyboard_ != nullptr && GetNumberOfConsoleInputEvents(keyboard_, &waiting) && waiting == 0 &&
      wait) {
    const HANDLE events[] = {keyboard_, gWakeEvent};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
    GetNumberOfConsoleInputEvents(keyboard_, &waiting);
  }
  if (waiting > 0) {
    INPUT_RECORD records[64];
    DWORD read = 0;
    if (ReadConsoleInputW(keyboard_, records, std::min<DWORD>(waiting, 64), &read)) {
      for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& record = records[i].Event.KeyEvent;
        const TranslatedKey translated = translateKeyEvent(
            {record.bKeyDown != FALSE, record.wVirtualKeyCode, record.wVirtualScanCode,
             static_cast<char16_t>(record.uChar.UnicodeChar), record.dwControlKeyState});
        for (WORD n = 0; n < std::max<WORD>(record.wRepeatCount, 1); ++n) {
          if (translated.kind == TranslatedKey::Kind::key) keys_.push_back(translated.key);
          if (translated.kind == TranslatedKey::Kind::refused) directConsoleOutput(7);
        }
      }
    }
  }
  if (gCtrlCPressed.exchange(false)) keys_.push_back({3, 0x2E});
  if (gBreakPressed.exchange(false)) keys_.push_back({0, 0});
}

bool WindowsPlatform::keyWaiting() {
  if (keys_.empty()) collectKeys(false);
  if (!keys_.empty()) return true;
  flushOutput();
  return false;
}

Key WindowsPlatform::readKey() {
  flushOutput();
  for (;;) {
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Without a keyboard no key can come, which ends the run like a termination request.
    if (keyboard_ == nullptr && !gBreakPressed && !gCtrlCPressed) gTerminationRequested = true;
    if (gTerminationRequested) return {};
    collectKeys(true);
  }
}

void WindowsPlatform::flushTypeAhead() {
  keys_.clear();
  gBreakPressed = false;
  gCtrlCPressed = false;
  if (keyboard_ != nullptr) FlushConsoleInputBuffer(keyboard_);
}

}  // namespace platform
