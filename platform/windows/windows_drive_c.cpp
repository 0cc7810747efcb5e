/*
 * Maps DOS paths onto the directory the process started in, and lists, opens, reads, writes and
 * closes files there through Win32 calls. An open for writing does not hand out the existing file:
 * that one is probed and closed, and the caller gets an empty temporary file beside it, recorded
 * by handle in replacements_. A failed write marks the record, and close reads it to choose
 * between moving the temporary onto the real name and deleting it. Such a handle must therefore
 * end in close, or the temporary stays behind.
 */
#include "platform/windows/windows_drive_c.h"

#include <vector>

#include "platform/contract.h"
#include "platform/glyphs.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_host_text.h"

namespace platform {
namespace {

// Asked without a buffer, the call counts the closing zero; the second call does not, so C:\DOS
// gives size 7 and length 6. A length not below the size means a failure or a directory that grew
// longer in between, and the path falls back to ".".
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
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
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
  // Expected to fail: it only reports the size to allocate, which varies with the length of the
  // SID.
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
  // Without an owner, or when a step fails, valid_ stays false and attributes() gives null, with
  // which CreateFileW applies the default security.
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
    // attributes_ points to descriptor_, which points into acl_, so the object has to stay where
    // it is until CreateFileW has returned.
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    valid_ = true;
  }
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// A file whose information cannot be read counts as writable.
bool isReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

// directory_ is declared before keepsSecurity_ and so is set first; swapping the two members would
// test an empty path.
WindowsDriveC::WindowsDriveC()
    : directory_(startingDirectory()), keepsSecurity_(keepsSecurity(directory_)) {}

// The drive letter is dropped and the rest goes under directory_, with or without a leading
// separator: "c:/A/B" ends in \A\B, and "C:X.BAT" in \X.BAT.
std::optional<std::wstring> WindowsDriveC::hostPathOf(const std::string& dosPath) const {
  std::string_view rest(dosPath.c_str());  // a DOS path ends at its first zero byte
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') return std::nullopt;
    rest.remove_prefix(2);
  }
  std::wstring path = directory_;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) path += L'\\';
  for (const char c : rest) {
    const auto byte = static_cast<uint8_t>(c);
    // A control byte becomes '?', which no Windows file name can hold, so it cannot match a file
    // by accident.
    path += c == '/' ? L'\\' : byte >= 32 ? static_cast<wchar_t>(glyphOf(byte)) : L'?';
  }
  return path;
}

WindowsDriveC::Listed WindowsDriveC::list(const std::wstring& directory) const {
  std::wstring pattern = directory;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The root of an empty volume has no "." entry to find, so this error there means an empty
    // listing, not a failure.
    return {{}, error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error};
  }
  Listed listed;
  do {
    std::string name;
    bool named = true;
    for (const wchar_t* c = found.cFileName; named && *c != L'\0'; ++c) {
      const std::optional<uint8_t> byte = byteOfGlyph(*c);
      named = byte.has_value() && *byte >= 32;  // the bytes a DOS name may hold
      if (named) name += static_cast<char>(*byte);
    }
    if (named && name != "." && name != "..") listed.names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change it. ERROR_NO_MORE_FILES is the normal end; after
  // another error the names found so far are still returned with it.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) listed.error = error;
  return listed;
}

// The access list is built only for ownerOnly on a volume that keeps lists; otherwise user stays
// empty and the file gets the default security.
WindowsDriveC::Opened WindowsDriveC::openPath(const std::wstring& path, DWORD access,
                                              DWORD disposition, bool ownerOnly) const {
  std::vector<BYTE> user;
  if (ownerOnly && keepsSecurity_) user = currentUser();
  OwnerOnlyAccess security(user.empty() ? nullptr
                                        : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  const HANDLE file = CreateFileW(path.c_str(), access, kShareMode, security.attributes(),
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {{}, GetLastError()};
  // Covers a handle that was granted despite the read-only attribute, and answers with the error
  // Windows normally gives.
  if ((access & GENERIC_WRITE) && isReadOnly(file)) {
    CloseHandle(file);
    return {{}, ERROR_ACCESS_DENIED};
  }
  return {{file, GetFileType(file) == FILE_TYPE_DISK ? OpenHandle::Kind::file
                                                     : OpenHandle::Kind::device}};
}

// For writing, the probe handle is closed before the replacement is made: kShareMode has no delete
// sharing, so a handle left open on the old file would block the move in close.
WindowsDriveC::Opened WindowsDriveC::open(const std::wstring& path, Access access) {
  if (access == Access::read) return openPath(path, GENERIC_READ, OPEN_EXISTING, false);
  // The checks of an open for writing, and the delete sharing that the move at the close needs.
  const Opened existing = openPath(path, GENERIC_WRITE | DELETE, OPEN_EXISTING, false);
  if (existing.error != ERROR_SUCCESS) return existing;
  CloseHandle(existing.file.host);
  return openReplacement(path, true);
}

// Only a missing file leads to a new one here; a read-only file, a sharing violation or a missing
// directory comes back as open reported it.
WindowsDriveC::Opened WindowsDriveC::create(const std::wstring& path) {
  const Opened existing = open(path, Access::write);
  if (existing.error != ERROR_FILE_NOT_FOUND) return existing;
  return openReplacement(path, false);
}

// The new file's name begins with a dot and holds a second one, which no DOS name does; the
// process number keeps it apart from another run's.
WindowsDriveC::Opened WindowsDriveC::openReplacement(const std::wstring& path, bool replaces) {
  Replacement replacement;
  replacement.replaces = replaces;
  // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
  // name.
  const size_t nameStart = path.find_last_of(L'\\') + 1;
  replacement.name = nameOnVolume(path);
  replacement.path = path;
  // The target is respelled as the volume has it, so that the move keeps the letter case: asked
  // for A.BAT where a.bat exists, it moves onto a.bat.
  if (replaces && !replacement.name.empty()) {
    replacement.path = path.substr(0, nameStart);
    for (const char c : replacement.name) {
      replacement.path += static_cast<wchar_t>(glyphOf(static_cast<uint8_t>(c)));
    }
  }
  // For A.BAT in process 1234 the stem is .A.BAT.1234, and later attempts add -1 to -9. It lies in
  // the target's directory, so the move stays a rename on one volume.
  const std::wstring stem = path.substr(0, nameStart) + L"." + path.substr(nameStart) + L"." +
                            std::to_wstring(GetCurrentProcessId());
  // CREATE_NEW fails on a name in use, so no existing file is overwritten. Only that failure tries
  // the next name, ten attempts in all; another error ends the loop at once.
  for (int attempt = 0;; ++attempt) {
    replacement.temporary = attempt == 0 ? stem : stem + L"-" + std::to_wstring(attempt);
    const Opened created =
        openPath(replacement.temporary, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, true);
    if (created.error == ERROR_SUCCESS) {
      replacements_[created.file.host] = std::move(replacement);
      return created;
    }
    if ((created.error != kWinFileExists && created.error != kWinAlreadyExists) || attempt == 9) {
      return created;
    }
  }
}

// The search returns the stored spelling, whatever case the path used. Unlike list, which leaves
// out a name with an unmappable character, this puts '?' in its place.
std::string WindowsDriveC::nameOnVolume(const std::wstring& path) const {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  std::string name;
  for (const wchar_t* c = found.cFileName; *c != L'\0'; ++c) {
    const std::optional<uint8_t> byte = byteOfGlyph(static_cast<char32_t>(*c));
    name.push_back(static_cast<char>(byte ? *byte : '?'));
  }
  return name;
}

// Empty for a handle that is not in replacements_, and for a script that had no file when it was
// opened.
std::string WindowsDriveC::replacedName(const OpenHandle& file) const {
  const auto replacement = replacements_.find(file.host);
  return replacement != replacements_.end() ? replacement->second.name : std::string();
}

WindowsDriveC::Opened WindowsDriveC::openHostPath(const std::string& hostPath) const {
  return openPath(extendedHostPath(hostPath).native(), GENERIC_READ, OPEN_EXISTING, false);
}

// Looks at the attributes without opening the file, so another program's hold on it does not show
// here. close also calls it before replacing a file that appeared meanwhile.
DWORD WindowsDriveC::checkOutput(const std::wstring& path) const {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// The limit keeps the count within its 16 bits. At the end of a file the result is success with a
// count of 0.
HostTransfer WindowsDriveC::read(const OpenHandle& file, std::span<uint8_t> buffer) const {
  expects(buffer.size() <= 0xFFFF);
  DWORD read = 0;
  if (!ReadFile(file.host, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    return {GetLastError()};
  }
  return {ERROR_SUCCESS, static_cast<uint16_t>(read)};
}

HostTransfer WindowsDriveC::write(const OpenHandle& file, std::span<const uint8_t> bytes) {
  expects(bytes.size() <= 0xFFFF);
  // With the position at 100, a file of 300 bytes is cut to 100, and one of 50 grows to 100.
  // Handles other than files succeed with nothing done.
  if (bytes.empty()) {
    if (file.kind != OpenHandle::Kind::file) return {};
    LARGE_INTEGER position{}, size{};
    if (!SetFilePointerEx(file.host, {}, &position, FILE_CURRENT) ||
        !GetFileSizeEx(file.host, &size)) {
      return {GetLastError()};
    }
    // SetEndOfFile needs write access; skipping it when nothing would change lets an empty write
    // at the end of a read-only handle succeed.
    if (size.QuadPart != position.QuadPart && !SetEndOfFile(file.host)) return {GetLastError()};
    return {};
  }
  DWORD written = 0;
  if (!WriteFile(file.host, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    const DWORD error = GetLastError();
    // A full disk marks the record too, although it is reported below as success with a smaller
    // count; an incomplete script thus never replaces the old one.
    if (const auto replacement = replacements_.find(file.host);
        replacement != replacements_.end()) {
      replacement->second.failed = true;
    }
    if (!isDiskFull(error)) return {error};  // full: fewer bytes written
  }
  return {ERROR_SUCCESS, static_cast<uint16_t>(written)};
}

// One move puts the new file in place of the old. A new name is moved to without replacing, so
// that a file made there meanwhile is replaced only once it is known not to be read-only.
DWORD WindowsDriveC::close(const OpenHandle& file, bool abandon) {
  const auto found = replacements_.find(file.host);
  // The handle must be closed before the move, because it was opened without delete sharing and
  // would block the rename.
  DWORD error = CloseHandle(file.host) ? ERROR_SUCCESS : GetLastError();
  if (found == replacements_.end()) return error;
  // The record is taken out now, since Windows may give the same handle value to a later file.
  const Replacement replacement = std::move(found->second);
  replacements_.erase(found);
  const wchar_t* const temporary = replacement.temporary.c_str();
  if (error == ERROR_SUCCESS && !abandon && !replacement.failed) {
    const wchar_t* const path = replacement.path.c_str();
    bool moved = MoveFileExW(temporary, path, replacement.replaces ? MOVEFILE_REPLACE_EXISTING : 0);
    error = moved ? ERROR_SUCCESS : GetLastError();
    if (!moved && (error == kWinFileExists || error == kWinAlreadyExists)) {
      error = checkOutput(replacement.path);
      moved = error == ERROR_SUCCESS && MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING);
      if (error == ERROR_SUCCESS && !moved) error = GetLastError();
    }
    if (moved) return ERROR_SUCCESS;
  }
  // Reached whenever the move did not happen. The error was saved earlier, so this call cannot
  // overwrite it.
  DeleteFileW(temporary);
  // Dropping the file on request or after a failed write is the intended outcome, so it counts as
  // success.
  return abandon || replacement.failed ? ERROR_SUCCESS : error;
}

}  // namespace platform
