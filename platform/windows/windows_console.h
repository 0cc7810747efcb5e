// Decisions of the Windows layer that rest on plain values of the console: where the text
// screen lies in the screen buffer, the colours it is painted in, the input mode of the raw
// keyboard, whether the end waits for a key, and the names of files under the starting
// directory. Plain data, so that it builds and is tested on every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// A rectangle of the screen buffer, its edges included (SMALL_RECT).
struct BufferRect {
  int left = 0;
  int top = 0;
  int right = 79;
  int bottom = 24;
};

// The text screen: the visible window of the screen buffer, cut to what the BIOS counts hold.
struct TextScreen {
  int left = 0;  // the buffer's column and row of the screen's row 1, column 1
  int top = 0;
  uint8_t columns = 80;
  uint8_t rows = 25;
  bool operator==(const TextScreen&) const = default;
};

// The text screen of a window whose buffer has the cursor on row cursorRow: a window that the
// cursor has left (a shrink that kept the top) is taken up to the cursor's row, so that the
// program goes on where the cursor stands.
TextScreen textScreenOf(const BufferRect& window, int cursorRow);

// The screen with the cursor at a position of the buffer, counted from 1 within the screen.
ScreenInformation screenWithCursor(const TextScreen& screen, int cursorColumn, int cursorRow);

// The screen changed under the program: the console reported a new buffer size, or the window
// now shows another part or size of the buffer (a change of the window's height alone inside a
// taller buffer comes without a report).
bool screenChanged(const TextScreen& shown, const TextScreen& now, bool bufferResized);

// The console's attribute for the text screen's light grey on black: the console's own colours
// as it had them at start (reverse video and underscore too), without the marks that belong to
// single cells (the halves of a double-width character, grid lines).
uint16_t normalAttribute(uint16_t attributesAtStart);

// Console input modes (the values of wincon.h).
inline constexpr uint32_t kEnableWindowInput = 0x0008;
inline constexpr uint32_t kEnableInsertMode = 0x0020;
inline constexpr uint32_t kEnableQuickEditMode = 0x0040;
inline constexpr uint32_t kEnableExtendedFlags = 0x0080;

// The input mode of the raw keyboard, whatever mode a program before this one left: key events
// as they are and window events, nothing processed, echoed or translated into sequences; the
// user's choices of quick edit and insert kept as found.
uint32_t rawInputMode(uint32_t modeAtStart);

// A failure's end waits for a key where the console is the program's alone (started from the
// desktop, its window closes as the program ends), so that its last lines can be read.
bool waitsBeforeEnd(Outcome outcome, uint32_t consoleProcesses);

// The directory as a name for the file functions that takes it as it is: no length limit, no
// trailing dot or blank dropped, "\\?\" in front ("\\?\UNC\" for a share), backslashes, no
// trailing backslash.
std::wstring extendedPath(std::wstring_view directory);

}  // namespace platform
