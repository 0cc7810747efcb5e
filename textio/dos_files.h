// File names and DOS errors: a file name resolved to a full upper-case path, the file opened on
// DOS for input or output, and DOS's refusals and critical errors turned into failures, as the
// machine's DOS version and current drive make them.
#pragma once

#include <string>
#include <string_view>

#include "platform/conventions.h"
#include "platform/dos_machine.h"
#include "platform/files.h"

namespace textio {

using platform::foldToUpper;

bool isDeviceName(std::string_view name);
// "config.qx" with C:\WORK current gives "C:\WORK\CONFIG.QX"; failure 64 or 68.
std::string resolveFileName(platform::Files& files, const platform::DosMachine& machine,
                            std::string_view name);
platform::Handle openForInput(platform::Files& files, const platform::DosMachine& machine,
                              const std::string& path);
// The same for a file named by the host's own path.
platform::Handle openHostForInput(platform::Files& files, const platform::DosMachine& machine,
                                  const std::string& hostPath);
platform::Handle openForOutput(platform::Files& files, const platform::DosMachine& machine,
                               const std::string& path);
// The name of the file that an opening for output of the name would replace, as the host
// spells it, or "" when it would make one; found without opening it for writing. Raises the
// failure that such an opening would meet.
std::string checkOutputFile(platform::Files& files, const platform::DosMachine& machine,
                            std::string_view name);
// The failure for a DOS error or critical error on a channel's file or device.
[[noreturn]] void raiseDosFailure(platform::Files& files, const platform::DosMachine& machine,
                                  const platform::DosStatus& status, bool onCharDevice);

}  // namespace textio
