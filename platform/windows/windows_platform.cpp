#include "platform/windows/windows_platform.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/conventions.h"
#include "platform/glyphs.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_keys.h"

namespace platform {
namespace {

constexpr WORD kAttribute = 7;        // light grey on black
constexpr DWORD kUnderlineSize = 25;  // cursor heights in percent of the cell
constexpr DWORD kLowerHalfSize = 50;
// All files are opened in DOS's compatibility mode, which lets others read and write too.
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// How long the control handler waits for the common end before it lets the system go on.
constexpr DWORD kGiveBackWaitMs = 4000;
// How long the control handler goes on cancelling a read of standard input that has not yet
// seen the termination request.
constexpr int kCancelTries = 1000;
constexpr int kKeyPromptPauseMs = 100;  // before the key prompt of a window held at the end
// The exit code of a process ended by Ctrl-C or Ctrl-Break (STATUS_CONTROL_C_EXIT).
constexpr UINT kEndedByControlEvent = 0xC000013A;

// Set by the control handler (a thread of its own); the wake event ends a wait for a key.
std::atomic<bool> gHandlerArmed{false};        // between taking over and giving back the interrupts
std::atomic<bool> gBreakKeyFromEvents{false};  // Ctrl-C and Ctrl-Break are keys: a console input
std::atomic<bool> gTerminationRequested{false};
std::atomic<bool> gBreakPressed{false};
std::atomic<bool> gCtrlCPressed{false};
std::atomic<bool> gReadingInput{false};  // the main thread is in a read of standard input
HANDLE gWakeEvent = nullptr;
HANDLE gConsoleGivenBack = nullptr;  // set once the console is as it was at start
HANDLE gMainThread = nullptr;        // the thread that runs the program, whose reads are cancelled
HANDLE gClosingThread = nullptr;     // the control handler's thread of a close, logoff or shutdown

std::wstring startingDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  directory.resize(length < size ? length : 0);
  return extendedPath(directory.empty() ? L"." : directory);
}

// Whether the volume of a directory keeps access lists: FAT volumes and some shares keep none,
// and a share may refuse a file created with one.
bool keepsSecurity(const std::wstring& directory) {
  const HANDLE handle = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareMode, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;  // unknown: the list is given
  DWORD flags = 0;
  const bool known =
      GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  CloseHandle(handle);
  return !known || (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The account that runs the program (a TOKEN_USER); empty where it cannot be told.
std::vector<BYTE> currentUser() {
  std::vector<BYTE> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// An access list for a script: full access for its owner, nothing for anyone else, nothing
// inherited (the scripts hold the password in the clear).
class OwnerOnlyAccess {
 public:
  explicit OwnerOnlyAccess(PSID owner) {
    if (owner == nullptr) return;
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
  ACL* acl() { return valid_ ? reinterpret_cast<ACL*>(acl_.data()) : nullptr; }

 private:
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// Others lose every access to an existing script before the password goes into it: its owner
// keeps the access a new script gives, nobody else has any. The Windows error, or 0.
DWORD withholdFromOthers(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  OwnerOnlyAccess access(owner);
  error = access.acl() == nullptr
              ? ERROR_INVALID_ACL
              : SetSecurityInfo(file, SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, access.acl(), nullptr);
  LocalFree(descriptor);
  return error;
}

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

// The line of a failure's cause on standard error.
std::string causeLine(std::string_view cause) {
  std::string line = "velmora: ";
  line.append(cause).push_back('\n');
  return line;
}

// Text of the program's own bytes on a console: code page 437 glyphs, control bytes as they are.
void writeToConsole(HANDLE console, std::string_view bytes) {
  std::wstring text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    text += byte < 32 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(glyphOf(byte));
  }
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

HANDLE openConsole(const wchar_t* name) {
  const HANDLE console = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

// Waits for one key pressed on the console: a modifier alone is no key.
void awaitKey(HANDLE keyboard) {
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(keyboard, &record, 1, &read) || read == 0) return;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const TranslatedKey translated =
        translateKeyEvent({key.bKeyDown != FALSE, key.wVirtualKeyCode, key.wVirtualScanCode,
                           static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState});
    if (translated.kind != TranslatedKey::Kind::none) return;
  }
}

// A termination request ends a wait for a key at once, and a read of standard input that waits
// on a pipe: the read is cancelled until the main thread has left it.
void requestTermination() {
  gTerminationRequested = true;
  SetEvent(gWakeEvent);
  for (int tries = 0; gReadingInput && tries < kCancelTries; ++tries) {
    CancelSynchronousIo(gMainThread);
    Sleep(1);
  }
}

// The console control handler. Ctrl-Break becomes the Break key and Ctrl-C the Ctrl-C key where
// the keyboard is the console; with redirected input both are termination requests. A close,
// logoff or shutdown is a termination request, and the handler returns only once the console
// is given back: the system ends the process as soon as it returns. Once the run has given the
// interrupts back, every event goes on to the system's own handling.
BOOL WINAPI onControlEvent(DWORD event) {
  if (!gHandlerArmed) return FALSE;
  switch (event) {
    case CTRL_BREAK_EVENT:
    case CTRL_C_EVENT:
      if (!gBreakKeyFromEvents) {
        requestTermination();
      } else {
        // With processed input off Ctrl-C comes as a key event; this one was sent by another
        // program, or by a console that does not leave it to the input.
        (event == CTRL_BREAK_EVENT ? gBreakPressed : gCtrlCPressed) = true;
        SetEvent(gWakeEvent);
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gClosingThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
      requestTermination();
      WaitForSingleObject(gConsoleGivenBack, kGiveBackWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

WindowsPlatform::WindowsPlatform(Streams streams) : driveC_(startingDirectory()) {
  gTerminationRequested = false;
  gBreakKeyFromEvents = false;
  gBreakPressed = false;
  gCtrlCPressed = false;
  if (gWakeEvent == nullptr) gWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gConsoleGivenBack == nullptr) gConsoleGivenBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(gConsoleGivenBack);
  if (gMainThread != nullptr) CloseHandle(gMainThread);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  keepsSecurity_ = keepsSecurity(driveC_);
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
  gBreakKeyFromEvents = keyboard_ != nullptr;
  // The screen is the console on standard output, else the one on standard input.
  if (kinds_[kStandardOutput] == Kind::console) {
    screen_ = handles_[kStandardOutput];
  } else if (keyboard_ != nullptr) {
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (screen_ == INVALID_HANDLE_VALUE) screen_ = nullptr;
    ownScreenHandle_ = screen_ != nullptr;
  }
  const std::optional<TextScreen> textScreen = readTextScreen();
  if (!textScreen) {
    if (ownScreenHandle_) CloseHandle(screen_);
    ownScreenHandle_ = false;
    screen_ = nullptr;
    return;
  }
  textScreen_ = *textScreen;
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

// A failure's cause goes to standard error, and where the window would close with the process
// it waits for a key first. A termination request ends the process here, once the console is
// given back: a close, logoff or shutdown as the system ends it once the handler has returned,
// Ctrl-C and Ctrl-Break as Windows ends a process on them. Any other end unwinds to main, which
// returns the status.
void WindowsPlatform::endProcess(Outcome outcome, std::string_view cause) {
  giveBackUnreadInput();
  restoreConsole();
  if (outcome == Outcome::failure) writeCause(cause);
  DWORD processes[2] = {};
  if (waitsBeforeEnd(outcome, GetConsoleProcessList(processes, 2))) holdWindow(cause);
  if (outcome != Outcome::terminated) return;
  if (gClosingThread != nullptr) WaitForSingleObject(gClosingThread, kGiveBackWaitMs);
  ExitProcess(kEndedByControlEvent);
}

// On a console in its glyphs.
void WindowsPlatform::writeCause(std::string_view cause) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (cause.empty() || error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string line = causeLine(cause);
  if (isConsoleHandle(error)) {
    writeToConsole(error, line);
  } else {
    writeOut(error, line);
  }
}

// The key prompt of the program's end on the console, after the cause where standard error did
// not show it there.
void WindowsPlatform::holdWindow(std::string_view cause) {
  const HANDLE screen = screen_ != nullptr ? screen_ : openConsole(L"CONOUT$");
  const HANDLE keyboard = keyboard_ != nullptr ? keyboard_ : openConsole(L"CONIN$");
  if (screen != nullptr) {
    if (!cause.empty() && !isConsoleHandle(GetStdHandle(STD_ERROR_HANDLE))) {
      writeToConsole(screen, causeLine(cause));
    }
    writeToConsole(screen, "\r\nHit any key to return to system");
  }
  if (keyboard != nullptr) {
    Sleep(kKeyPromptPauseMs);
    FlushConsoleInputBuffer(keyboard);
    awaitKey(keyboard);
  }
  if (screen != nullptr) writeToConsole(screen, "\r\n");
  if (screen != nullptr && screen != screen_) CloseHandle(screen);
  if (keyboard != nullptr && keyboard != keyboard_) CloseHandle(keyboard);
}

std::string WindowsPlatform::failureReason() {
  if (hostError_ == 0) return {};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, hostError_, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view words(text, length);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.remove_suffix(1);
  }
  std::string reason;
  for (const wchar_t c : words) {
    const std::optional<uint8_t> byte = byteOfGlyph(static_cast<char32_t>(c));
    reason.push_back(static_cast<char>(c >= 32 && byte ? *byte : '?'));
  }
  LocalFree(text);
  return reason;
}

// The handler is added once and never removed: removing it waits for the lock that the system
// holds while a handler runs, so a close whose handler waits for the end would hold the end
// until the handler gives up. Given back, it passes every event on to the system.
void WindowsPlatform::takeOverInterrupts() {
  if (interruptsTakenOver_) return;
  static const bool added = SetConsoleCtrlHandler(onControlEvent, TRUE) != FALSE;
  static_cast<void>(added);
  gHandlerArmed = true;
  interruptsTakenOver_ = true;
}

void WindowsPlatform::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  gHandlerArmed = false;
  interruptsTakenOver_ = false;
}

bool WindowsPlatform::terminationRequested() { return gTerminationRequested; }

// --- Files ------------------------------------------------------------------------------------

DosStatus WindowsPlatform::refuse(uint16_t code, uint16_t extended) {
  extendedError_ = extended != 0 ? extended : code;
  hostError_ = 0;
  return DosStatus::refused(code);
}

DosStatus WindowsPlatform::failWithError(DWORD error) {
  hostError_ = error;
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
  // Taken as Win32 takes names, "..\\" and "/" among them: the current directory is drive C:.
  return openPath(path, GENERIC_READ, OPEN_EXISTING, false);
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
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {{}, false};
    return {failWithError(error)};
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return {failWithError(ERROR_ACCESS_DENIED)};
  }
  return {{}, true};
}

DosResult<Handle> WindowsPlatform::openPath(const std::wstring& path, DWORD access,
                                            DWORD disposition, bool ownerOnly) {
  Handle handle = kFirstFileHandle;
  while (handle < handles_.size() && handles_[handle] != nullptr) ++handle;
  if (handle == handles_.size()) return {refuse(kTooManyOpenFiles)};
  std::vector<BYTE> user;
  if (ownerOnly && keepsSecurity_) user = currentUser();
  OwnerOnlyAccess security(user.empty() ? nullptr
                                        : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  const HANDLE file = CreateFileW(path.c_str(), access, kShareMode, security.attributes(),
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {failWithError(GetLastError())};
  // A read-only file is refused for writing, whoever runs the program.
  if ((access & GENERIC_WRITE) && isReadOnly(file)) {
    CloseHandle(file);
    return {failWithError(ERROR_ACCESS_DENIED)};
  }
  handles_[handle] = file;
  kinds_[handle] = GetFileType(file) == FILE_TYPE_DISK ? Kind::file : Kind::device;
  return {{}, handle};
}

DosResult<Handle> WindowsPlatform::openFile(const std::string& path, Access access) {
  return openHost(path, access == Access::read ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING,
                  false);
}

// A new file gets its owner's access alone, where the volume keeps access lists. An existing
// one, once it is known not to be read-only, loses every access of others, then is cut to zero
// length.
DosResult<Handle> WindowsPlatform::createFile(const std::string& path) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  const uint16_t extendedErrorBefore = extendedError_;
  const DWORD hostErrorBefore = hostError_;
  const DosResult<Handle> created = openHost(path, kAccess, CREATE_NEW, true);
  if (created.status.done() || (hostError_ != kWinFileExists && hostError_ != kWinAlreadyExists)) {
    return created;
  }
  // The file that exists is no refusal of the call.
  extendedError_ = extendedErrorBefore;
  hostError_ = hostErrorBefore;
  const DWORD access = keepsSecurity_ ? kAccess | READ_CONTROL | WRITE_DAC : kAccess;
  const DosResult<Handle> opened = openHost(path, access, OPEN_EXISTING, false);
  if (!opened.status.done()) return opened;
  const HANDLE file = handles_[opened.value];
  const DWORD error = keepsSecurity_ ? withholdFromOthers(file) : ERROR_SUCCESS;
  if (error != ERROR_SUCCESS || !SetEndOfFile(file)) {
    const DosStatus status = failWithError(error != ERROR_SUCCESS ? error : GetLastError());
    CloseHandle(file);  // the first failure is the one to report
    handles_[opened.value] = nullptr;
    return {status};
  }
  return opened;
}

DosStatus WindowsPlatform::closeFile(Handle handle) {
  const HANDLE host = handleOf(handle);
  if (host == nullptr) return refuse(kInvalidHandle);
  if (handle == kStandardOutput) flushOutput();
  handles_[handle] = nullptr;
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
  if (input.position == input.filled) {
    input.filled = input.position = 0;
    flushOutput();
    // A termination request cancels the read, whether it comes before the read or during it.
    gReadingInput = true;
    DWORD read = 0;
    const bool done =
        !gTerminationRequested && ReadFile(handles_[kStandardInput], input.bytes.data(),
                                           static_cast<DWORD>(input.bytes.size()), &read, nullptr);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    gReadingInput = false;
    if (gTerminationRequested) return {};
    if (!done && error != kWinBrokenPipe) return {failWithError(error)};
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

// Off, the keyboard gives raw key events: Ctrl-C arrives as a key, nothing is echoed or held
// back for a line, and a new window size is reported.
void WindowsPlatform::setBreakChecking(bool on) {
  if (!inputModeAtStart_) return;
  SetConsoleMode(keyboard_, on ? *inputModeAtStart_ : rawInputMode(*inputModeAtStart_));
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

// The text screen is the visible window, which the buffer may exceed in height and width.
std::optional<TextScreen> WindowsPlatform::readTextScreen(COORD* cursor) const {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (screen_ == nullptr || !GetConsoleScreenBufferInfo(screen_, &buffer)) return std::nullopt;
  if (cursor != nullptr) *cursor = buffer.dwCursorPosition;
  const SMALL_RECT& window = buffer.srWindow;
  return textScreenOf({window.Left, window.Top, window.Right, window.Bottom},
                      buffer.dwCursorPosition.Y);
}

ScreenInformation WindowsPlatform::screenInformation() {
  COORD cursor{};
  if (!readTextScreen(&cursor)) return {textScreen_.columns, textScreen_.rows, 1, 1};
  return screenWithCursor(textScreen_, cursor.X, cursor.Y);
}

// The window as it is now, if it changed since the last look; the program then draws on it.
std::optional<ScreenChange> WindowsPlatform::takeScreenChange() {
  COORD cursor{};
  const std::optional<TextScreen> now = readTextScreen(&cursor);
  if (!now || !screenChanged(textScreen_, *now, std::exchange(bufferResized_, false))) {
    return std::nullopt;
  }
  textScreen_ = *now;
  return ScreenChange{screenWithCursor(textScreen_, cursor.X, cursor.Y), false};
}

COORD WindowsPlatform::cell(uint8_t row, uint8_t column) const {
  return {static_cast<SHORT>(textScreen_.left + column - 1),
          static_cast<SHORT>(textScreen_.top + row - 1)};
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
  const COORD to = cell(bottom, textScreen_.columns);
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
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) bufferResized_ = true;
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

// Before each wait the window is looked at again: the console reports a new buffer size, but not
// a new height of a window inside a taller buffer.
std::optional<ScreenChange> WindowsPlatform::waitForKey() {
  flushOutput();
  for (;;) {
    if (keys_.empty()) collectKeys(false);
    if (!keys_.empty() || gTerminationRequested || keyboard_ == nullptr) return std::nullopt;
    if (std::optional<ScreenChange> change = takeScreenChange()) return change;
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
