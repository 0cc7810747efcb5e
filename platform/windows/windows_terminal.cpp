/*
 * Plays the PC's screen and keyboard on a Windows console. Rows and columns count from 1 within
 * textScreen_, the window as the program last knew it, and cell turns them into buffer
 * coordinates. Console events pass through collectKeys into the queue keys_, from which readKey
 * takes them, together with the Ctrl-C and Break keys that the signals hold. The constructor
 * records the cursor and input mode that giveBack restores. Without a console the handles stay
 * null, and the methods then do without screen or keyboard.
 */
#include "platform/windows/windows_terminal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/glyphs.h"
#include "platform/windows/windows_handles.h"
#include "platform/windows/windows_host_text.h"
#include "platform/windows/windows_keys.h"

namespace platform {
namespace {

constexpr DWORD kUnderlineSize = 25;  // cursor heights in percent of the cell
constexpr DWORD kLowerHalfSize = 50;
constexpr int kKeyPromptPauseMs = 100;  // before the key prompt of a window held at the end

TranslatedKey translate(const KEY_EVENT_RECORD& key) {
  // The values are matched to the fields of ConsoleKeyEvent by position, so their order must
  // follow that struct.
  return translateKeyEvent({key.bKeyDown != FALSE, key.wVirtualKeyCode, key.wVirtualScanCode,
                            static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState});
}

// Waits for one key pressed on the console: a modifier alone is no key.
void awaitKey(HANDLE keyboard) {
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    // A failed read ends the wait, as no key could come any more.
    if (!ReadConsoleInputW(keyboard, &record, 1, &read) || read == 0) return;
    // A refused character counts as well: any key will do here.
    if (record.EventType == KEY_EVENT &&
        translate(record.Event.KeyEvent).kind != TranslatedKey::Kind::none) {
      return;
    }
  }
}

}  // namespace

WindowsTerminal::WindowsTerminal(WindowsStandardStreams& streams, WindowsSignals& signals)
    : streams_(streams), signals_(signals) {
  if (streams_.isConsole(kStandardInput)) {
    keyboard_ = streams_.find(kStandardInput)->host;
    DWORD mode = 0;
    if (GetConsoleMode(keyboard_, &mode)) inputModeAtStart_ = mode;
  }
  // With output redirected but the keyboard on the console, the screen is opened by name. Only
  // that handle is owned and closed here; the standard one belongs to the process.
  if (streams_.isConsole(kStandardOutput)) {
    screen_ = streams_.find(kStandardOutput)->host;
  } else if (keyboard_ != nullptr) {
    screen_ = openConsole(L"CONOUT$");
    ownScreenHandle_ = screen_ != nullptr;
  }
  const std::optional<TextScreen> textScreen = readTextScreen();
  // Without a usable text screen screen_ becomes null, which the drawing methods check, and
  // textScreen_ keeps its initial size for screenInformation.
  if (!textScreen) {
    if (ownScreenHandle_) CloseHandle(screen_);
    ownScreenHandle_ = false;
    screen_ = nullptr;
    return;
  }
  textScreen_ = *textScreen;
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(screen_, &cursor)) cursorAtStart_ = cursor;
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (GetConsoleScreenBufferInfo(screen_, &buffer))
    attribute_ = normalAttribute(buffer.wAttributes);
}

WindowsTerminal::~WindowsTerminal() {
  // The cursor is restored through screen_, so this comes before the handle is closed.
  giveBack();
  if (ownScreenHandle_) CloseHandle(screen_);
}

// --- Modes ------------------------------------------------------------------------------------

bool WindowsTerminal::breakChecking() const {
  DWORD mode = 0;
  // Without a console keyboard there is no mode to ask, and checking counts as on.
  if (keyboard_ == nullptr || !GetConsoleMode(keyboard_, &mode)) return true;
  return (mode & ENABLE_PROCESSED_INPUT) != 0;
}

void WindowsTerminal::setBreakChecking(bool on) {
  // The mode is known only if keyboard_ is a console, so this covers a null keyboard too.
  if (!inputModeAtStart_) return;
  // On means the whole mode found at the start, not just the one flag, so breakChecking then
  // answers as it did at the start.
  SetConsoleMode(keyboard_, on ? *inputModeAtStart_ : rawInputMode(*inputModeAtStart_));
}

void WindowsTerminal::giveBack() {
  // The end of the process and the destructor both come here; the modes are restored only the
  // first time.
  if (!givenBack_) {
    givenBack_ = true;
    streams_.flush();
    if (screen_ != nullptr && cursorAtStart_) SetConsoleCursorInfo(screen_, &*cursorAtStart_);
    if (inputModeAtStart_) SetConsoleMode(keyboard_, *inputModeAtStart_);
  }
  // Comes last, since it lets the handler of a close return, after which the system may end the
  // process.
  signals_.consoleGivenBack();
}

void WindowsTerminal::holdWindow(std::string_view line) {
  // A redirected stream leaves its member null, so the console is opened by name for the prompt
  // alone and closed again below.
  const HANDLE screen = screen_ != nullptr ? screen_ : openConsole(L"CONOUT$");
  const HANDLE keyboard = keyboard_ != nullptr ? keyboard_ : openConsole(L"CONIN$");
  if (screen != nullptr) {
    if (!line.empty()) writeConsoleText(screen, line);
    writeToConsole(screen, "\r\nHit any key to return to system");
  }
  if (keyboard != nullptr) {
    // Keys typed before the prompt get time to arrive and are then dropped, so that they do not
    // close the window unread.
    Sleep(kKeyPromptPauseMs);
    FlushConsoleInputBuffer(keyboard);
    awaitKey(keyboard);
  }
  if (screen != nullptr) writeToConsole(screen, "\r\n");
  if (screen != nullptr && screen != screen_) CloseHandle(screen);
  if (keyboard != nullptr && keyboard != keyboard_) CloseHandle(keyboard);
}

// --- Screen -----------------------------------------------------------------------------------

std::optional<TextScreen> WindowsTerminal::readTextScreen(COORD* cursor) const {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (screen_ == nullptr || !GetConsoleScreenBufferInfo(screen_, &buffer)) return std::nullopt;
  if (cursor != nullptr) *cursor = buffer.dwCursorPosition;
  const SMALL_RECT& window = buffer.srWindow;
  return textScreenOf({window.Left, window.Top, window.Right, window.Bottom},
                      buffer.dwCursorPosition.Y);
}

ScreenInformation WindowsTerminal::screenInformation() const {
  COORD cursor{};
  // Without a screen the last known size is given, with the cursor at row 1, column 1.
  if (!readTextScreen(&cursor)) return {textScreen_.columns, textScreen_.rows, 1, 1};
  return screenWithCursor(textScreen_, cursor.X, cursor.Y);
}

// The window as it is now, if it changed since the last look; the program then draws on it.
std::optional<ScreenChange> WindowsTerminal::takeScreenChange() {
  COORD cursor{};
  const std::optional<TextScreen> now = readTextScreen(&cursor);
  // The resize flag is cleared once the screen could be read, even if nothing changed; if the
  // reading failed it stays for the next look.
  if (!now || !screenChanged(textScreen_, *now, std::exchange(bufferResized_, false))) {
    return std::nullopt;
  }
  textScreen_ = *now;
  return ScreenChange{screenWithCursor(textScreen_, cursor.X, cursor.Y), false};
}

COORD WindowsTerminal::cell(uint8_t row, uint8_t column) const {
  // With the window's left at 0 and top at 100, row 25 and column 80 give the buffer cell 79, 124.
  expects(row >= 1 && row <= textScreen_.rows && column >= 1 && column <= textScreen_.columns);
  return {static_cast<SHORT>(textScreen_.left + column - 1),
          static_cast<SHORT>(textScreen_.top + row - 1)};
}

// The cells of a run go on from the end of a row to the start of the next, within the screen.
void WindowsTerminal::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  const size_t count = characters.size();
  const COORD start = cell(row, column);
  // On a screen of 25 rows and 80 columns, 10 characters at row 25, column 71 just fit: 24 * 80 +
  // 70 + 10 = 2000.
  expects((row - 1) * size_t{textScreen_.columns} + column - 1 + count <=
          size_t{textScreen_.rows} * textScreen_.columns);
  if (screen_ == nullptr || count == 0) return;
  std::wstring glyphs(count, L' ');
  std::transform(characters.begin(), characters.end(), glyphs.begin(),
                 [](uint8_t byte) { return static_cast<wchar_t>(glyphOf(byte)); });
  // Characters and attributes are written by separate calls, so each cell needs its attribute
  // here; neither call moves the cursor.
  const std::vector<WORD> attributes(count, attribute_);
  DWORD done = 0;
  WriteConsoleOutputCharacterW(screen_, glyphs.data(), static_cast<DWORD>(count), start, &done);
  WriteConsoleOutputAttribute(screen_, attributes.data(), static_cast<DWORD>(count), start, &done);
}

void WindowsTerminal::scrollUp(uint8_t top, uint8_t bottom) {
  const COORD from = cell(top, 1);
  const COORD to = cell(bottom, textScreen_.columns);
  expects(top <= bottom);
  if (screen_ == nullptr) return;
  const SMALL_RECT rows{from.X, from.Y, to.X, to.Y};
  const SMALL_RECT source{from.X, static_cast<SHORT>(from.Y + 1), to.X, to.Y};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = attribute_;
  // For top 5 and bottom 10, rows 6 to 10 move to 5 to 9 and row 10 is filled with blanks. The
  // clip rectangle keeps the rows outside untouched.
  ScrollConsoleScreenBufferW(screen_, &source, &rows, from, &blank);
}

void WindowsTerminal::setCursorPosition(uint8_t row, uint8_t column) {
  const COORD position = cell(row, column);
  if (screen_ != nullptr) SetConsoleCursorPosition(screen_, position);
}

void WindowsTerminal::setCursorShape(CursorShape shape) {
  if (screen_ == nullptr || !cursorAtStart_) return;
  // Starting from the cursor of the start makes original a plain restore, and leaves hidden with a
  // valid size, which Windows demands even for an invisible cursor.
  CONSOLE_CURSOR_INFO cursor = *cursorAtStart_;
  switch (shape) {
    case CursorShape::hidden:
      cursor.bVisible = FALSE;
      break;
    case CursorShape::underline:
      cursor = {kUnderlineSize, TRUE};
      break;
    case CursorShape::lowerHalf:
      cursor = {kLowerHalfSize, TRUE};
      break;
    case CursorShape::original:
      break;
  }
  SetConsoleCursorInfo(screen_, &cursor);
}

// --- Keyboard ---------------------------------------------------------------------------------

// Takes the key events that wait, or with wait the next ones to come, as keys; the Ctrl-C and
// Break keys of control events join them.
void WindowsTerminal::collectKeys(bool wait) {
  // Stays 0 without a keyboard, so that only the keys of control events are collected and nothing
  // waits.
  DWORD waiting = 0;
  if (keyboard_ != nullptr && GetNumberOfConsoleInputEvents(keyboard_, &waiting) && waiting == 0 &&
      wait) {
    const HANDLE events[] = {keyboard_, signals_.wakeEvent()};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // The wake event may have ended the wait with no input there, so the events are counted again:
    // ReadConsoleInputW would block on an empty buffer.
    GetNumberOfConsoleInputEvents(keyboard_, &waiting);
  }
  if (waiting > 0) {
    // Events beyond 64 stay in the console's buffer for the next call.
    INPUT_RECORD records[64];
    DWORD read = 0;
    if (ReadConsoleInputW(keyboard_, records, std::min<DWORD>(waiting, 64), &read)) {
      for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) bufferResized_ = true;
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& record = records[i].Event.KeyEvent;
        const TranslatedKey translated = translate(record);
        // A key held down can come as one event: a repeat count of 3 gives three keys, and 0 still
        // gives one.
        for (WORD n = 0; n < std::max<WORD>(record.wRepeatCount, 1); ++n) {
          if (translated.kind == TranslatedKey::Kind::key) keys_.push_back(translated.key);
          if (translated.kind == TranslatedKey::Kind::refused) streams_.writeCharacter(kBell);
        }
      }
    }
  }
  // Ctrl-C has character 3 and the scan code of the C key; Break is all zeros. Each is a flag, so
  // several events between two calls give one key.
  if (signals_.takeCtrlC()) keys_.push_back({3, 0x2E});
  if (signals_.takeBreak()) keys_.push_back({0, 0});
}

bool WindowsTerminal::keyWaiting() {
  if (keys_.empty()) collectKeys(false);
  if (!keys_.empty()) return true;
  // A program that polls for a key may be waiting for an answer, so its output has to be visible
  // by now.
  streams_.flush();
  return false;
}

Key WindowsTerminal::readKey() {
  streams_.flush();
  for (;;) {
    // Keys already collected are handed out before a termination request is looked at.
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // With no keyboard and no control key waiting, no key can ever come, so the run is asked to
    // end instead of looping here.
    if (keyboard_ == nullptr && !signals_.breakKeysWaiting()) signals_.requestTermination();
    if (signals_.terminationRequested()) return {};
    collectKeys(true);
  }
}

std::optional<ScreenChange> WindowsTerminal::waitForKey() {
  streams_.flush();
  for (;;) {
    // Waiting events are taken first without blocking, so that a resize among them is noticed
    // before the wait below. A key found stays in the queue for readKey.
    if (keys_.empty()) collectKeys(false);
    if (!keys_.empty() || signals_.terminationRequested() || keyboard_ == nullptr) {
      return std::nullopt;
    }
    if (std::optional<ScreenChange> change = takeScreenChange()) return change;
    // This can return without a key, for instance after a key release or a resize, so the loop
    // checks everything again.
    collectKeys(true);
  }
}

void WindowsTerminal::flushTypeAhead() {
  // Keys can wait in three places: the queue, the flags of the control events and the console's
  // own buffer.
  keys_.clear();
  signals_.dropBreakKeys();
  if (keyboard_ != nullptr) FlushConsoleInputBuffer(keyboard_);
}

}  // namespace platform
