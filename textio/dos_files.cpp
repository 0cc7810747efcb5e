#include "textio/dos_files.h"

#include <algorithm>
#include <array>

#include "textio/failure.h"

namespace textio {
namespace {

using platform::DosStatus;

constexpr std::array<std::string_view, 9> kDeviceNames = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                          "LPT1", "LPT2", "LPT3", "PIPE"};
constexpr std::string_view kRefusedCharacters = "\"+,:;<=>[]|";
// The bytes no file name may hold: control codes, bytes past 126 and kRefusedCharacters.
constexpr auto kRefusedBytes = [] {
  std::array<bool, 256> refused{};
  for (size_t byte = 0; byte < refused.size(); ++byte) refused[byte] = byte < 32 || byte >= 127;
  for (const char c : kRefusedCharacters) refused[static_cast<uint8_t>(c)] = true;
  return refused;
}();
constexpr size_t kMaxPathLength = 129;
constexpr uint16_t kFirstSharingDosVersion = 0x0300;  // 3.0: sharing and the extended error

enum class DeviceKind : uint8_t { any, characterDevice, disk };

struct CriticalErrorRule {
  uint16_t code;
  DeviceKind kind;
  uint8_t failure;
};
// The failure for each critical-error code; an unlisted code is failure 57. A sharing or lock
// violation is told apart by the extended error before this table is looked at.
constexpr CriticalErrorRule kCriticalErrors[] = {
    {platform::kWriteProtected, DeviceKind::any, kPermissionDenied},
    {platform::kUnknownUnit, DeviceKind::any, kDeviceUnavailable},
    {platform::kOutOfPaper, DeviceKind::any, kOutOfPaper},
    {platform::kWriteFault, DeviceKind::any, kDeviceFault},
    {platform::kDriveNotReady, DeviceKind::characterDevice, kDeviceTimeout},
    {platform::kDriveNotReady, DeviceKind::disk, kDiskNotReady},
    {platform::kUnknownMedia, DeviceKind::disk, kDiskMediaError},
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A failure for the call the platform just refused or abandoned, with the system's words for why.
[[noreturn]] void raiseRefusedCall(platform::Files& files, uint8_t number,
                                   const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE()) {
  raiseCallFailure(number, files.failureReason(), file, line);
}

bool isSharingViolation(platform::Files& files, const platform::DosMachine& machine) {
  if (machine.version.word() < kFirstSharingDosVersion) return false;
  const uint16_t error = files.extendedError();
  return error == platform::kSharingViolation || error == platform::kLockViolation;
}

[[noreturn]] void raiseCriticalFailure(platform::Files& files, const platform::DosMachine& machine,
                                       const DosStatus& status) {
  if (isSharingViolation(files, machine)) raiseRefusedCall(files, kPermissionDenied);
  if (status.code == platform::kWriteProtected) files.resetDisk();
  const DeviceKind kind = status.onCharDevice ? DeviceKind::characterDevice : DeviceKind::disk;
  for (const auto& rule : kCriticalErrors) {
    if (rule.code == status.code && (rule.kind == DeviceKind::any || rule.kind == kind)) {
      raiseRefusedCall(files, rule.failure);
    }
  }
  raiseRefusedCall(files, kDeviceIoError);
}

// Ends the part of the path gathered in part, at a separator or at the end of the name; false
// when the part is "." or "..", which leave the path ending in the separator before them.
bool endPart(std::string& path, std::string& part) {
  const bool kept = part != "." && part != "..";
  if (part == "..") {
    // The separator before the part to remove; the drive's root is never removed.
    const size_t separator = path.find_last_of("\\/", path.size() - 2);
    if (separator == std::string::npos || separator < 2) raiseFailure(kBadFileName);
    path.resize(separator + 1);
  } else if (kept) {
    path += part;
  }
  part.clear();
  return kept;
}

// The steps of opening for output that follow a refusal: access denied is a DOS failure, and
// every other refusal is 53 when DOS reports file-not-found, else 67.
[[noreturn]] void raiseOutputRefusal(platform::Files& files, const platform::DosMachine& machine,
                                     const DosStatus& status) {
  if (status.kind == DosStatus::Kind::critical || status.code == platform::kAccessDenied) {
    raiseDosFailure(files, machine, status, false);
  }
  raiseRefusedCall(files, status.code == platform::kFileNotFound ? kFileNotFound : kTooManyFiles);
}

[[noreturn]] void raiseCreateRefusal(platform::Files& files, const platform::DosMachine& machine,
                                     const DosStatus& status) {
  if (status.kind == DosStatus::Kind::critical) raiseDosFailure(files, machine, status, false);
  if (status.code == platform::kAccessDenied) {
    // No room for a new directory entry (82) gives 67 as on a DOS without the extended error.
    const bool knowsWhy = machine.version.word() >= kFirstSharingDosVersion;
    raiseRefusedCall(files, knowsWhy && files.extendedError() != platform::kCannotMakeEntry
                                ? kPathFileAccessError
                                : kTooManyFiles);
  }
  raiseRefusedCall(files, status.code == platform::kFileNotFound ? kFileNotFound : kTooManyFiles);
}

}  // namespace

bool isDeviceName(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string first(4, ' ');
  std::transform(name.begin(), name.begin() + 4, first.begin(), foldToUpper);
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), first) != kDeviceNames.end();
}

std::string resolveFileName(platform::Files& files, const platform::DosMachine& machine,
                            std::string_view name) {
  std::string path;
  uint8_t drive = 0;
  if (name.size() >= 2 && name[1] == ':') {
    path = {foldToUpper(name[0]), ':'};
    drive = static_cast<uint8_t>(path[0] - 'A');
    name.remove_prefix(2);
  } else {
    drive = machine.currentDrive;
    path = {static_cast<char>('A' + drive), ':'};
  }
  if (name.empty() || !isSeparator(name[0])) {
    const auto directory = files.currentDirectory(drive);
    if (!directory.status.done()) raiseRefusedCall(files, kDeviceUnavailable);
    path += '\\';
    if (!directory.value.empty()) path += directory.value + '\\';
  }
  std::string part;
  bool hasDot = false;  // part holds a dot
  bool wildcard = false;
  for (const char c : name) {
    if (kRefusedBytes[static_cast<uint8_t>(c)]) raiseFailure(kBadFileName);
    if (isSeparator(c)) {
      if (endPart(path, part)) path += c;
      hasDot = false;
      continue;
    }
    if (c == '.') {
      if (hasDot && part != ".") raiseFailure(kBadFileName);
      hasDot = true;
    } else if (part == "..") {
      raiseFailure(kBadFileName);  // a second dot in a part other than ".."
    } else if (!hasDot && part.size() == 8) {
      part += '.';  // the ninth character begins the extension
      hasDot = true;
    }
    wildcard = wildcard || c == '*' || c == '?';
    part += foldToUpper(c);
  }
  endPart(path, part);
  if (wildcard || path.size() > kMaxPathLength) raiseFailure(kBadFileName);
  return path;
}

namespace {

platform::Handle inputHandle(platform::Files& files, const platform::DosMachine& machine,
                             const platform::DosResult<platform::Handle>& opened) {
  const DosStatus& status = opened.status;
  if (status.done()) return opened.value;
  if (status.kind == DosStatus::Kind::critical || status.code == platform::kAccessDenied) {
    raiseDosFailure(files, machine, status, false);
  }
  raiseRefusedCall(files, status.code == platform::kPathNotFound ? kPathNotFound : kFileNotFound);
}

}  // namespace

platform::Handle openForInput(platform::Files& files, const platform::DosMachine& machine,
                              const std::string& path) {
  return inputHandle(files, machine, files.openFile(path, platform::Access::read));
}

platform::Handle openHostForInput(platform::Files& files, const platform::DosMachine& machine,
                                  const std::string& hostPath) {
  return inputHandle(files, machine, files.openHostFile(hostPath));
}

platform::Handle openForOutput(platform::Files& files, const platform::DosMachine& machine,
                               const std::string& path) {
  const platform::OutputOpening opened = files.openForOutput(path);
  const DosStatus& status = opened.status;
  if (status.done()) return opened.handle;
  switch (opened.step) {
    case platform::OutputStep::open:
      if (status == DosStatus::refused(platform::kPathNotFound))
        raiseRefusedCall(files, kPathNotFound);
      raiseOutputRefusal(files, machine, status);
    case platform::OutputStep::create:
      raiseCreateRefusal(files, machine, status);
    case platform::OutputStep::close:
      raiseDosFailure(files, machine, status, false);
    case platform::OutputStep::reopen:
      raiseOutputRefusal(files, machine, status);
  }
  raiseOutputRefusal(files, machine, status);
}

std::string checkOutputFile(platform::Files& files, const platform::DosMachine& machine,
                            std::string_view name) {
  const auto checked = files.checkOutputFile(resolveFileName(files, machine, name));
  if (!checked.status.done()) raiseOutputRefusal(files, machine, checked.status);
  return checked.value;
}

void raiseDosFailure(platform::Files& files, const platform::DosMachine& machine,
                     const DosStatus& status, bool onCharDevice) {
  if (status.kind == DosStatus::Kind::critical) raiseCriticalFailure(files, machine, status);
  if (onCharDevice) raiseRefusedCall(files, kDeviceIoError);
  raiseRefusedCall(files,
                   isSharingViolation(files, machine) ? kPermissionDenied : kPathFileAccessError);
}

}  // namespace textio
