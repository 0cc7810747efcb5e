#include "platform/windows/windows_console.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct WindowCase {
  const char* name;
  BufferRect window;
  int cursorRow;
  TextScreen screen;
};

// The text screen of each window: cut to the BIOS counts, and taken down to the cursor where a
// shrink left the cursor below the window.
TEST(WindowsConsoleTest, TheTextScreenIsTheWindowCutToTheBiosCounts) {
  const WindowCase cases[] = {
      {"80 by 25 at the top", {0, 0, 79, 24}, 3, {0, 0, 80, 25}},
      {"scrolled down a tall buffer", {0, 270, 119, 299}, 299, {0, 270, 120, 30}},
      {"scrolled right", {10, 0, 89, 24}, 0, {10, 0, 80, 25}},
      {"300 columns", {0, 0, 299, 24}, 0, {0, 0, 254, 25}},
      {"a single row", {0, 5, 79, 5}, 5, {0, 5, 80, 2}},
      {"a height shrink that kept the top", {0, 100, 79, 119}, 130, {0, 111, 80, 20}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textScreenOf(c.window, c.cursorRow), c.screen);
  }
}

TEST(WindowsConsoleTest, TheCursorIsCountedWithinTheScreen) {
  const TextScreen screen{0, 270, 120, 30};
  const ScreenInformation at = screenWithCursor(screen, 33, 279);
  EXPECT_EQ(at.columns, 120);
  EXPECT_EQ(at.rows, 30);
  EXPECT_EQ(at.cursorRow, 10);
  EXPECT_EQ(at.cursorColumn, 34);
  const ScreenInformation outside = screenWithCursor(screen, 500, 10);
  EXPECT_EQ(outside.cursorRow, 1);
  EXPECT_EQ(outside.cursorColumn, 120);
}

// A narrower or lower window, one moved over the buffer, or a report of a new buffer size (the
// window can keep its size while the rows under it are wrapped anew) is a change; the same
// window without a report is none.
TEST(WindowsConsoleTest, AScreenChangeIsANewWindowOrABufferReport) {
  const TextScreen shown{0, 0, 80, 25};
  EXPECT_FALSE(screenChanged(shown, shown, false));
  EXPECT_TRUE(screenChanged(shown, shown, true));
  EXPECT_TRUE(screenChanged(shown, {0, 0, 60, 25}, false));
  EXPECT_TRUE(screenChanged(shown, {0, 0, 80, 20}, false));
  EXPECT_TRUE(screenChanged(shown, {0, 3, 80, 25}, false));
}

// The colours found at start are the screen's; the marks of single cells are dropped.
TEST(WindowsConsoleTest, TheNormalAttributeIsTheConsolesLookAtStart) {
  const struct {
    uint16_t atStart;
    uint16_t normal;
  } cases[] = {
      {0x0007, 0x0007},  // grey on black
      {0x001F, 0x001F},  // white on blue
      {0x00F0, 0x00F0},  // black on white
      {0x4007, 0x4007},  // reverse video
      {0x8056, 0x8056},  // underscored
      {0x0117, 0x0017},  // the leading half of a double-width character
      {0x1C2E, 0x002E},  // the trailing half, grid lines
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalAttribute(c.atStart), c.normal) << std::hex << c.atStart;
  }
}

TEST(WindowsConsoleTest, TheRawInputModeKeepsOnlyQuickEditAndInsert) {
  constexpr uint32_t kEverything = 0x03FF;  // processed to virtual-terminal input
  EXPECT_EQ(rawInputMode(kEverything),
            kEnableExtendedFlags | kEnableWindowInput | kEnableQuickEditMode | kEnableInsertMode);
  EXPECT_EQ(rawInputMode(0), kEnableExtendedFlags | kEnableWindowInput);
  EXPECT_EQ(rawInputMode(0x0207), kEnableExtendedFlags | kEnableWindowInput);
}

// Only a failure on a console that no other process shares (a window opened for the program)
// waits; from a command prompt the console has the shell too, and without one there is none.
TEST(WindowsConsoleTest, OnlyAFailureOnAConsoleOfItsOwnWaits) {
  EXPECT_TRUE(waitsBeforeEnd(Outcome::failure, 1));
  EXPECT_FALSE(waitsBeforeEnd(Outcome::failure, 2));
  EXPECT_FALSE(waitsBeforeEnd(Outcome::failure, 0));
  EXPECT_FALSE(waitsBeforeEnd(Outcome::success, 1));
  EXPECT_FALSE(waitsBeforeEnd(Outcome::terminated, 1));
}

TEST(WindowsConsoleTest, TheDirectoryIsNamedWithoutWin32sNormalisation) {
  const struct {
    const wchar_t* directory;
    const wchar_t* path;
  } cases[] = {
      {L"C:\\Users\\ann\\mail", L"\\\\?\\C:\\Users\\ann\\mail"},
      {L"C:\\", L"\\\\?\\C:"},
      {L"C:\\Users\\ann\\mail.", L"\\\\?\\C:\\Users\\ann\\mail."},
      {L"\\\\server\\share\\mail", L"\\\\?\\UNC\\server\\share\\mail"},
      {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\?\\C:\\mail", L"\\\\?\\C:\\mail"},
      {L"C:/Users/ann", L"\\\\?\\C:\\Users\\ann"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extendedPath(c.directory), c.path);
  }
}

}  // namespace
}  // namespace platform
