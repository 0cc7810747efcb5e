// The console as screen and keyboard on its own, on the console Wine makes of a pseudo-terminal:
// the modes and cursor it gives back, the cells, scrolls and cursor in the window, the keys of
// the console's input events, and the promises of its callers.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_host_text.h"
#include "platform/windows/windows_terminal.h"
#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

class WindowsTerminalRoomTest : public ::testing::Test {
 protected:
  WindowsTerminalRoomTest()
      : keyboard_(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                              OPEN_EXISTING, 0, nullptr)),
        screen_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {
    GetConsoleMode(keyboard_, &modeAtStart_);
    GetConsoleCursorInfo(screen_, &cursorAtStart_);
  }
  ~WindowsTerminalRoomTest() override {
    SetConsoleMode(keyboard_, modeAtStart_);
    SetConsoleCursorInfo(screen_, &cursorAtStart_);
    CloseHandle(keyboard_);
    CloseHandle(screen_);
  }
  void SetUp() override {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(keyboard_, &mode)) << "no console: run under a terminal";
    FlushConsoleInputBuffer(keyboard_);
  }

  void typeKey(WORD virtualKey, wchar_t character, WORD repeat = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent = {TRUE, repeat, virtualKey, 0, {character}, 0};
    DWORD written = 0;
    WriteConsoleInputW(keyboard_, &record, 1, &written);
  }
  CONSOLE_SCREEN_BUFFER_INFO buffer() const {
    CONSOLE_SCREEN_BUFFER_INFO information{};
    GetConsoleScreenBufferInfo(screen_, &information);
    return information;
  }
  // The characters of a row of the window, as wide as the window.
  std::wstring windowRow(int row) const {
    const SMALL_RECT window = buffer().srWindow;
    std::wstring cells(static_cast<size_t>(window.Right - window.Left + 1), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_, cells.data(), static_cast<DWORD>(cells.size()),
                                {window.Left, static_cast<SHORT>(window.Top + row - 1)}, &read);
    return cells;
  }

  HANDLE keyboard_;
  HANDLE screen_;
  DWORD modeAtStart_ = 0;
  CONSOLE_CURSOR_INFO cursorAtStart_{};
};

// The raw keyboard and a hidden cursor last as long as the terminal; its end gives back the
// mode and cursor it found.
TEST_F(WindowsTerminalRoomTest, TheConsoleIsGivenBackAtTheEnd) {
  const DWORD found = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                      ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS;
  ASSERT_TRUE(SetConsoleMode(keyboard_, found));
  const CONSOLE_CURSOR_INFO cursorFound{40, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(screen_, &cursorFound));
  {
    WindowsStandardStreams streams(Streams::console);
    WindowsSignals signals(true);
    WindowsTerminal terminal(streams, signals);
    EXPECT_TRUE(terminal.breakChecking());
    terminal.setBreakChecking(false);
    EXPECT_FALSE(terminal.breakChecking());
    terminal.setCursorShape(CursorShape::hidden);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(screen_, &cursor);
    EXPECT_FALSE(cursor.bVisible);
    terminal.setCursorShape(CursorShape::lowerHalf);
    GetConsoleCursorInfo(screen_, &cursor);
    EXPECT_EQ(cursor.dwSize, 50U);
    EXPECT_TRUE(cursor.bVisible);
  }
  DWORD mode = 0;
  GetConsoleMode(keyboard_, &mode);
  EXPECT_EQ(mode, found);
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(screen_, &cursor);
  EXPECT_EQ(cursor.dwSize, cursorFound.dwSize);
  EXPECT_TRUE(cursor.bVisible);
}

// Rows and columns count from 1 within the window; a scroll takes the rows up over the full
// width and blanks the bottom one.
TEST_F(WindowsTerminalRoomTest, CellsScrollsAndTheCursorAreInTheWindow) {
  WindowsStandardStreams streams(Streams::console);
  WindowsSignals signals(true);
  WindowsTerminal terminal(streams, signals);
  const ScreenInformation screen = terminal.screenInformation();
  ASSERT_GE(screen.columns, 10);
  ASSERT_GE(screen.rows, 3);
  const std::wstring blankRow(screen.columns, L' ');
  for (uint8_t row = 1; row <= 2; ++row) {
    terminal.writeCells(row, 1, bytesOf(std::string(screen.columns, ' ')));
  }
  terminal.writeCells(2, 3, bytesOf("AB\x81"));
  EXPECT_EQ(windowRow(2).substr(0, 6), L"  AB\u00FC ");
  WORD attributes[3] = {};
  DWORD read = 0;
  const SMALL_RECT window = buffer().srWindow;
  ReadConsoleOutputAttribute(
      screen_, attributes, 3,
      {static_cast<SHORT>(window.Left + 2), static_cast<SHORT>(window.Top + 1)}, &read);
  EXPECT_EQ(attributes[0], 7);
  EXPECT_EQ(attributes[2], 7);

  terminal.scrollUp(1, 2);
  EXPECT_EQ(windowRow(1).substr(0, 6), L"  AB\u00FC ");
  EXPECT_EQ(windowRow(2), blankRow);

  terminal.setCursorPosition(2, 5);
  const COORD cursor = buffer().dwCursorPosition;
  EXPECT_EQ(cursor.X, window.Left + 4);
  EXPECT_EQ(cursor.Y, window.Top + 1);
  const ScreenInformation after = terminal.screenInformation();
  EXPECT_EQ(after.cursorRow, 2);
  EXPECT_EQ(after.cursorColumn, 5);
}

// On a console set to white on blue the cells, and the row a scroll blanks, are white on blue,
// and the console keeps its colours after the end.
TEST_F(WindowsTerminalRoomTest, TheScreenIsPaintedInTheConsolesColours) {
  constexpr WORD kWhiteOnBlue =
      BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
  const WORD found = buffer().wAttributes;
  ASSERT_TRUE(SetConsoleTextAttribute(screen_, kWhiteOnBlue));
  SMALL_RECT window{};
  {
    WindowsStandardStreams streams(Streams::console);
    WindowsSignals signals(true);
    WindowsTerminal terminal(streams, signals);
    const ScreenInformation screen = terminal.screenInformation();
    ASSERT_GE(screen.columns, 10);
    ASSERT_GE(screen.rows, 3);
    terminal.writeCells(2, 1, bytesOf("Zo\x89 "));
    terminal.scrollUp(1, 2);
    window = buffer().srWindow;
  }
  CHAR_INFO cells[2][4] = {};
  SMALL_RECT read{window.Left, window.Top, static_cast<SHORT>(window.Left + 3),
                  static_cast<SHORT>(window.Top + 1)};
  ASSERT_TRUE(ReadConsoleOutputW(screen_, &cells[0][0], {4, 2}, {0, 0}, &read));
  EXPECT_EQ(cells[0][2].Char.UnicodeChar, L'\u00EB');
  EXPECT_EQ(cells[1][0].Char.UnicodeChar, L' ');
  for (const auto& row : cells) {
    for (const CHAR_INFO& cell : row) EXPECT_EQ(cell.Attributes, kWhiteOnBlue);
  }
  EXPECT_EQ(buffer().wAttributes, kWhiteOnBlue);
  SetConsoleTextAttribute(screen_, found);
}

// A message on standard error that is the console shows every name as the user wrote it.
TEST_F(WindowsTerminalRoomTest, AMessageOnTheConsoleShowsEveryName) {
  const HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, screen_);
  const std::wstring message = L"velmora: Zoë Ταχυδρομείο Почта 郵便: not found";
  EXPECT_TRUE(writeErrorText("\n" + utf8OfWide(message) + "\n"));
  SetStdHandle(STD_ERROR_HANDLE, before);
  const CONSOLE_SCREEN_BUFFER_INFO now = buffer();
  std::wstring row(message.size() + 4, L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen_, row.data(), static_cast<DWORD>(row.size()),
                              {0, static_cast<SHORT>(now.dwCursorPosition.Y - 1)}, &read);
  EXPECT_EQ(now.dwCursorPosition.X, 0);
  EXPECT_EQ(row.substr(0, message.size()), message);
}

// A cell, row or cursor off the screen the program took is a fault of the caller.
TEST_F(WindowsTerminalRoomTest, APlaceOffTheScreenIsABrokenPromise) {
  WindowsStandardStreams streams(Streams::console);
  WindowsSignals signals(true);
  WindowsTerminal terminal(streams, signals);
  const ScreenInformation screen = terminal.screenInformation();
  const auto columns = screen.columns;
  const auto rows = screen.rows;
  EXPECT_DEATH(terminal.writeCells(static_cast<uint8_t>(rows + 1), 1, bytesOf("x")),
               "broken promise");
  EXPECT_DEATH(terminal.writeCells(rows, columns, bytesOf("xy")), "broken promise");
  EXPECT_DEATH(terminal.writeCells(1, 0, bytesOf("x")), "broken promise");
  EXPECT_DEATH(terminal.setCursorPosition(1, static_cast<uint8_t>(columns + 1)), "broken promise");
  EXPECT_DEATH(terminal.scrollUp(2, 1), "broken promise");
  EXPECT_DEATH(terminal.scrollUp(1, static_cast<uint8_t>(rows + 1)), "broken promise");
  terminal.writeCells(rows - 1, columns, bytesOf("xy"));  // on from the end of a row: allowed
}

// A key event is as many keys as it repeats; a character the PC cannot enter is a beep on
// standard output; flushed type-ahead takes what waits.
TEST_F(WindowsTerminalRoomTest, KeysComeFromTheConsolesEvents) {
  velmora_test::CurrentTemporaryDirectory directory;
  const HANDLE output =
      CreateFileW((directory.path() / "output").wstring().c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
  const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  {
    WindowsStandardStreams streams(Streams::console);
    WindowsSignals signals(true);
    WindowsTerminal terminal(streams, signals);
    terminal.setBreakChecking(false);
    typeKey('A', L'a', 3);
    EXPECT_TRUE(terminal.keyWaiting());
    for (int n = 0; n < 3; ++n) EXPECT_EQ(terminal.readKey(), (Key{'a', 0})) << n;
    EXPECT_FALSE(terminal.keyWaiting());

    typeKey(0, L'\u20AC');  // no character of code page 437
    EXPECT_FALSE(terminal.keyWaiting());
    EXPECT_EQ(velmora_test::fileContents(directory.path() / "output"), "\a");

    typeKey('B', L'b');
    typeKey('C', L'c');
    EXPECT_TRUE(terminal.keyWaiting());
    terminal.flushTypeAhead();
    EXPECT_FALSE(terminal.keyWaiting());
  }
  SetStdHandle(STD_OUTPUT_HANDLE, standardOutput);
  CloseHandle(output);
}

// Without a keyboard no key can come: the wait for one ends the run as a termination request.
TEST_F(WindowsTerminalRoomTest, WithoutAKeyboardAReadKeyIsATerminationRequest) {
  WindowsStandardStreams streams(Streams::none);
  WindowsSignals signals(false);
  WindowsTerminal terminal(streams, signals);
  EXPECT_EQ(terminal.waitForKey(), std::nullopt);
  EXPECT_FALSE(signals.terminationRequested());
  EXPECT_EQ(terminal.readKey(), Key{});
  EXPECT_TRUE(signals.terminationRequested());
}

}  // namespace
}  // namespace platform
