#include "platform/windows/windows_errors.h"

namespace platform {
namespace {

constexpr auto kRefused = DosStatus::Kind::refused;

struct WindowsErrorRule {
  uint32_t windowsError;
  WindowsErrorMapping mapping;
};
constexpr WindowsErrorRule kWindowsErrors[] = {
    {kWinFileNotFound, {{kRefused, kFileNotFound}}},
    {kWinPathNotFound, {{kRefused, kPathNotFound}}},
    {4, {{kRefused, kTooManyOpenFiles}}},  // no free handle
    {kWinAccessDenied, {{kRefused, kAccessDenied}}},
    {kWinInvalidHandle, {{kRefused, kInvalidHandle}}},
    // Another program holds the file: DOS refuses the access and names the violation.
    {kWinSharingViolation, {{kRefused, kAccessDenied}, kSharingViolation}},
    {33, {{kRefused, kAccessDenied}, kLockViolation}},  // a locked region
    {kWinHandleDiskFull, {{kRefused, kAccessDenied}, kCannotMakeEntry}},
    {kWinDiskFull, {{kRefused, kAccessDenied}, kCannotMakeEntry}},
    {kWinFileExists, {{kRefused, kAccessDenied}}},
    {kWinAlreadyExists, {{kRefused, kAccessDenied}}},
    {50, {{kRefused, kAccessDenied}}},   // a request the file system does not support
    {123, {{kRefused, kPathNotFound}}},  // a name the file system refuses
    {161, {{kRefused, kPathNotFound}}},  // a bad path
    {206, {{kRefused, kPathNotFound}}},  // a name or path too long
    {267, {{kRefused, kPathNotFound}}},  // a part of the path that is no directory
};

}  // namespace

bool isDiskFull(uint32_t windowsError) {
  return windowsError == kWinHandleDiskFull || windowsError == kWinDiskFull;
}

WindowsErrorMapping mapWindowsError(uint32_t windowsError) {
  if (windowsError >= kWinWriteProtect && windowsError <= kWinGeneralFailure) {
    const auto code = static_cast<uint16_t>(windowsError - kWinWriteProtect);
    return {DosStatus::critical(code), static_cast<uint16_t>(windowsError)};
  }
  for (const WindowsErrorRule& rule : kWindowsErrors) {
    if (rule.windowsError == windowsError) {
      WindowsErrorMapping mapping = rule.mapping;
      if (mapping.extendedError == 0) mapping.extendedError = mapping.status.code;
      return mapping;
    }
  }
  return {DosStatus::critical(kGeneralFailure), static_cast<uint16_t>(kWinGeneralFailure)};
}

}  // namespace platform
