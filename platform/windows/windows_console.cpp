/*
 * Stateless calculations on console values passed in by the caller; nothing here calls the system.
 * The TextScreen that textScreenOf builds is what screenWithCursor measures the cursor against and
 * screenChanged compares; the remaining functions stand alone.
 */
#include "platform/windows/windows_console.h"

#include <algorithm>

namespace platform {
namespace {

constexpr int kMinRows = 2;  // the prompt row and the key-label row
// The colours of a cell, and the reverse video and underscore of COMMON_LVB_* (wincon.h).
constexpr uint16_t kLookOfCell = 0x00FF | 0x4000 | 0x8000;

}  // namespace

TextScreen textScreenOf(const BufferRect& window, int cursorRow) {
  TextScreen screen;
  screen.left = window.left;
  // Clamped before the cast, as a width of 300 would otherwise wrap to 44.
  screen.columns = static_cast<uint8_t>(std::clamp(window.right - window.left + 1, 1, 254));
  screen.rows = static_cast<uint8_t>(std::clamp(window.bottom - window.top + 1, kMinRows, 255));
  // With window rows 0 to 24 and the cursor on row 30, top becomes 6, putting the cursor on the
  // last row.
  screen.top = std::max(window.top, cursorRow - screen.rows + 1);
  return screen;
}

ScreenInformation screenWithCursor(const TextScreen& screen, int cursorColumn, int cursorRow) {
  return {screen.columns, screen.rows,
          static_cast<uint8_t>(std::clamp(cursorRow - screen.top + 1, 1, int{screen.rows})),
          static_cast<uint8_t>(std::clamp(cursorColumn - screen.left + 1, 1, int{screen.columns}))};
}

bool screenChanged(const TextScreen& shown, const TextScreen& now, bool bufferResized) {
  return bufferResized || shown != now;
}

uint16_t normalAttribute(uint16_t attributesAtStart) {
  return static_cast<uint16_t>(attributesAtStart & kLookOfCell);
}

uint32_t rawInputMode(uint32_t modeAtStart) {
  // Windows heeds the quick edit and insert bits only together with the extended flag.
  return kEnableExtendedFlags | kEnableWindowInput |
         (modeAtStart & (kEnableQuickEditMode | kEnableInsertMode));
}

bool waitsBeforeEnd(Outcome outcome, uint32_t consoleProcesses) {
  return outcome == Outcome::failure && consoleProcesses == 1;
}

std::wstring extendedPath(std::wstring_view directory) {
  std::wstring path(directory);
  // Windows does not convert slashes behind the prefix, so it must happen here.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.size() > 1 && path.back() == L'\\') path.pop_back();  // the root of a drive or share
  // Tested before the share case, whose two backslashes such a path also starts with.
  if (path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace platform
