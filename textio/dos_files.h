// File names and DOS errors: a file name resolved to a full upper-case path, the file opened on
// DOS for input or output, and DOS's refusals and critical errors turned into failures.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace textio {

// The folding of file names and mode letters: a to z become A to Z, other bytes stay.
inline char foldToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDeviceName(std::string_view name);
// "config.qx" with C:\WORK current gives "C:\WORK\CONFIG.QX"; failure 64 or 68.
std::string resolveFileName(std::string_view name);
platform::Handle openForInput(const std::string& path);
platform::Handle openForOutput(const std::string& path);
// The failure for a DOS error or critical error on a channel's file or device.
[[noreturn]] void raiseDosFailure(const platform::DosStatus& status, bool onCharDevice);

}  // namespace textio
