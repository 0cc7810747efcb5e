// How a Windows error code becomes a DOS refusal or critical error, with the extended error DOS
// would report for it. Plain data, so that it builds and is tested on every host.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

struct WindowsErrorMapping {
  DosStatus status;
  uint16_t extendedError = 0;
};

// Windows error codes the mapping names (the values of winerror.h).
inline constexpr uint32_t kWinFileNotFound = 2;
inline constexpr uint32_t kWinPathNotFound = 3;
inline constexpr uint32_t kWinAccessDenied = 5;
inline constexpr uint32_t kWinInvalidHandle = 6;
inline constexpr uint32_t kWinWriteProtect = 19;
inline constexpr uint32_t kWinGeneralFailure = 31;
inline constexpr uint32_t kWinSharingViolation = 32;
inline constexpr uint32_t kWinHandleDiskFull = 39;
inline constexpr uint32_t kWinFileExists = 80;
inline constexpr uint32_t kWinBrokenPipe = 109;
inline constexpr uint32_t kWinDiskFull = 112;
inline constexpr uint32_t kWinAlreadyExists = 183;

bool isDiskFull(uint32_t windowsError);

// The DOS status for a Windows error. The codes DOS shares with Windows keep their meaning; 19
// to 31 are the critical errors 0 to 12; the rest are mapped as the Linux layer maps the errno
// of the same situation, and whatever is unknown is a general failure.
WindowsErrorMapping mapWindowsError(uint32_t windowsError);

}  // namespace platform
