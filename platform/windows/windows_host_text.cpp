/*
 * Converts between UTF-8 and UTF-16 at the edge to Win32, and builds the argument list, long host
 * paths and standard error output on that. Each conversion asks for the size first and then fills
 * a string of exactly that length.
 */
#include "platform/windows/windows_host_text.h"

#include <shellapi.h>

#include "platform/platform.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_handles.h"

namespace platform {

// The length is passed explicitly, so no closing zero is needed or counted. Empty text gives size
// 0 and an empty string, and with flags 0 malformed bytes are replaced instead of failing the
// call.
std::wstring wideOfUtf8(std::string_view text) {
  const int size = static_cast<int>(text.size());
  std::wstring wide(
      static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string utf8OfWide(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr,
                                                           0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), static_cast<int>(utf8.size()),
                      nullptr, nullptr);
  return utf8;
}

CommandLine::CommandLine() {
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) arguments_.push_back(utf8OfWide(wide[i]));
  LocalFree(wide);
  // Pointers are taken only once arguments_ is complete, because its growth moves the strings and
  // would leave them dangling.
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

std::filesystem::path extendedHostPath(const std::string& path) {
  const std::wstring wide = wideOfUtf8(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring whole(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, whole.data(), nullptr);
  // Also taken when the current directory grew between the two calls, so that the result no longer
  // fits.
  if (wide.empty() || length == 0 || length >= size) return wide;  // refused as it stands
  whole.resize(length);
  return extendedPath(whole);
}

void writeConsoleText(HANDLE console, std::string_view text) {
  const std::wstring wide = wideOfUtf8(text);
  DWORD written = 0;
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool writeErrorText(std::string_view text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
  const bool console = isConsoleHandle(error);
  std::string lines;
  for (const char c : text) {
    // Adds a CR only where none precedes: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (c == '\n' && (lines.empty() || lines.back() != '\r')) lines += '\r';
    lines += c;
  }
  if (console) {
    writeConsoleText(error, lines);
    return true;
  }
  size_t done = 0;
  // A pipe or file may take part of the text, so the loop goes on from what was written; a failure
  // or a count of 0 ends it, which prevents endless retries.
  while (done < lines.size()) {
    DWORD written = 0;
    if (!WriteFile(error, lines.data() + done, static_cast<DWORD>(lines.size() - done), &written,
                   nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
  return false;
}

// Adds no line end of its own; the caller supplies it.
void writeMessage(std::string_view line) { writeErrorText(line); }

}  // namespace platform
