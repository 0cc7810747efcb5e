/*
 * Tells console handles from others, opens the console by name and writes program bytes on it as
 * UTF-16.
 */
#include "platform/windows/windows_handles.h"

#include <string>

#include "platform/glyphs.h"

namespace platform {

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  // NUL and serial ports are character devices too; GetConsoleMode succeeds on a console alone.
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

HANDLE openConsole(const wchar_t* name) {
  const HANDLE console = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

void writeToConsole(HANDLE console, std::string_view bytes) {
  std::wstring text;
  for (const char c : bytes) {
    // Without the unsigned step a byte above 127 could become negative.
    const auto byte = static_cast<uint8_t>(c);
    text += byte < 32 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(glyphOf(byte));
  }
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace platform
