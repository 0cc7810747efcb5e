// What the Windows rooms share of the host's handles: what one behind a DOS handle is, how a
// read or a write on one ended, and the console's own handles: telling one, opening one by name,
// writing the program's bytes on one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace platform {

// All files are opened in DOS's compatibility mode, which lets others read and write too.
inline constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The host's handle behind a DOS handle, and what it is, as the device information tells it.
struct OpenHandle {
  enum class Kind : uint8_t { console, file, pipe, device };
  HANDLE host = nullptr;
  Kind kind = Kind::device;
};

// How a read or a write on a host handle ended: the bytes it moved, or the Windows error.
struct HostTransfer {
  DWORD error = ERROR_SUCCESS;
  uint16_t count = 0;
};

bool isConsoleHandle(HANDLE handle);

// The console's input (L"CONIN$") or screen buffer (L"CONOUT$"); nullptr where there is none.
HANDLE openConsole(const wchar_t* name);

// The program's own bytes on a console: code page 437 glyphs, control bytes as they are.
void writeToConsole(HANDLE console, std::string_view bytes);

}  // namespace platform
