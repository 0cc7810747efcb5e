#include "textio/line_editor.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "platform/conventions.h"
#include "textio/console.h"
#include "textio/failure.h"

namespace textio {
namespace {

constexpr size_t kPendingLimit = 16;
constexpr int kKeyLineFields = 10;  // one field per function key, F1 to F10
constexpr int kKeyLineFieldWidth = 8;
constexpr size_t kTabWidth = 8;
// Byte 0 of redirected standard input is entered as this character.
constexpr uint8_t kCharacterForNul = 254;

bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct EntryLine {
  std::string text;
  size_t cursor = 0;
  bool insertMode = false;
  // Typed characters not yet placed, up to a group of kPendingLimit.
  std::array<char, kPendingLimit> pending{};
  size_t pendingCount = 0;
  bool entered = false;  // Enter ended the entry
};

struct ScreenPlace {
  int row;
  int column;
};

void drawKeyLine(Console& console) {
  std::string row(console.width, ' ');
  if (console.keyLineShown) {
    const int fields = std::min(console.width / kKeyLineFieldWidth, kKeyLineFields);
    for (int key = 1; key <= fields; ++key) {
      const std::string label = std::to_string(key);
      row.replace(static_cast<size_t>(key - 1) * kKeyLineFieldWidth, label.size(), label);
    }
  }
  console.screen.writeCells(console.height, 1, platform::bytesOf(row));
}

// The entry line's echo on the screen: where it starts, and how much of it is shown.
class Echo {
 public:
  explicit Echo(Console& console)
      : console_(console),
        shown_(!console.inputRedirected || !console.outputRedirected),
        startRow_(console.cursorRow),
        startColumn_(console.cursorColumn) {
    if (shown_) claimScreen(console);
  }

  Console& console() const { return console_; }

  // Redraws the line from index from on and blanks what is left of a longer line before.
  void refresh(const EntryLine& line, size_t from) {
    if (!shown_) return;
    std::string cells = line.text.substr(std::min(from, line.text.size()));
    if (shownLength_ > line.text.size()) cells.append(shownLength_ - line.text.size(), ' ');
    shownLength_ = line.text.size();
    draw(from, cells);
  }

  // The visible cursor for the next key: an underline, or the lower half in insert mode.
  void showCursor(const EntryLine& line) {
    if (!shown_) return;
    const ScreenPlace place = cursorPlace(line.cursor, line.cursor == line.text.size());
    console_.screen.setCursorPosition(
        static_cast<uint8_t>(std::max(place.row, 1)),
        static_cast<uint8_t>(std::min<int>(place.column, console_.width)));
    console_.screen.setCursorShape(line.insertMode ? platform::CursorShape::lowerHalf
                                                   : platform::CursorShape::underline);
  }

  // Draws the line again after the screen changed under it, with the prompt before it. After a
  // new size the whole window is drawn again from its record, the rows above the prompt as they
  // were, and the prompt and the line at the new width. After a stop others may have written to
  // the terminal: the prompt goes on a row of its own below what they wrote, and the record is
  // blank up to there.
  void redraw(const platform::ScreenChange& change, const EntryLine& line) {
    const std::string& before = console_.lineSoFar;
    int firstRow = 0;
    if (change.continued) {
      console_.width = change.screen.columns;
      console_.height = change.screen.rows;
      console_.window.clear();
      firstRow = change.screen.cursorRow + (change.screen.cursorColumn > 1 ? 1 : 0);
      const std::string blank(console_.width, ' ');
      for (int row = std::max(firstRow, 1); row < console_.height; ++row) {
        writeWindowCells(console_, row, 1, blank);
      }
    } else {
      const int promptWrapped = std::max(0, static_cast<int>(before.size()) - (startColumn_ - 1));
      const int promptRow = startRow_ - promptWrapped / console_.width;
      firstRow = resizeWindow(console_, change.screen.columns, change.screen.rows, promptRow);
    }
    drawKeyLine(console_);
    startAfter(firstRow, 0);
    while (startRow_ > console_.height - 1) {
      scrollWindow(console_);
      --startRow_;
    }
    draw(0, before + line.text);  // scrolling moves startRow_ up with the rows
    startAfter(startRow_, before.size());
    shownLength_ = line.text.size();
  }

  // Leaves the console's cursor behind the line, where the output goes on.
  void finish(const EntryLine& line) {
    if (!shown_) return;
    console_.screen.setCursorShape(platform::CursorShape::hidden);
    const ScreenPlace place = cursorPlace(line.text.size(), true);
    console_.cursorRow = static_cast<uint8_t>(std::max(place.row, 1));
    console_.cursorColumn = static_cast<uint8_t>(place.column);
  }

 private:
  // The entry starts after so many characters from column 1 of the row; like printText, after
  // characters that fill their last row it starts at column W+1 of that row.
  void startAfter(int row, size_t characters) {
    const int count = static_cast<int>(characters);
    const int width = console_.width;
    const bool filled = count > 0 && count % width == 0;
    startRow_ = row + count / width - (filled ? 1 : 0);
    startColumn_ = filled ? width + 1 : count % width + 1;
  }

  ScreenPlace placeOf(size_t index) const {
    const int linear = startColumn_ - 1 + static_cast<int>(index);
    return {startRow_ + linear / console_.width, linear % console_.width + 1};
  }

  // Like printText, a position just past a full row stays on that row, at column W+1.
  ScreenPlace cursorPlace(size_t index, bool atEnd) const {
    const int linear = startColumn_ - 1 + static_cast<int>(index);
    if (atEnd && linear > 0 && linear % console_.width == 0) {
      return {startRow_ + linear / console_.width - 1, console_.width + 1};
    }
    return placeOf(index);
  }

  void draw(size_t index, std::string_view cells) {
    while (!cells.empty()) {
      ScreenPlace place = placeOf(index);
      while (place.row > console_.height - 1) {
        scrollWindow(console_);
        --startRow_;
        place = placeOf(index);
      }
      const size_t run =
          std::min(cells.size(), static_cast<size_t>(console_.width + 1 - place.column));
      if (place.row >= 1) writeWindowCells(console_, place.row, place.column, cells.substr(0, run));
      cells.remove_prefix(run);
      index += run;
    }
  }

  Console& console_;
  bool shown_;
  int startRow_;
  int startColumn_;
  size_t shownLength_ = 0;
};

// Places a group of typed characters at the cursor in the line's text; false, with the text
// unchanged, for a group that would make the line longer than 255 bytes.
bool placeGroupInText(EntryLine& line, std::string_view group) {
  const size_t length = line.text.size();
  const size_t newLength =
      line.insertMode ? length + group.size() : std::max(length, line.cursor + group.size());
  if (newLength > kMaxEntryLength) return false;
  if (line.cursor == length) {
    line.text.append(group);  // at the end of the line both modes lengthen it
  } else if (line.insertMode) {
    line.text.insert(line.cursor, group);
  } else {
    line.text.replace(line.cursor, std::min(group.size(), length - line.cursor), group);
  }
  line.cursor += group.size();
  return true;
}

// A group refused is refused whole, with a beep.
void placeGroup(EntryLine& line, Echo& echo, std::string_view group) {
  if (group.empty()) return;
  const size_t from = line.cursor;
  if (!placeGroupInText(line, group)) {
    beep(echo.console());
    return;
  }
  echo.refresh(line, from);
}

// The line as it would stand with its pending characters placed, for the cause of a failed run.
std::string unfinishedText(EntryLine line) {
  placeGroupInText(line, std::string_view(line.pending.data(), line.pendingCount));
  return line.text;
}

void placePending(EntryLine& line, Echo& echo) {
  placeGroup(line, echo, std::string_view(line.pending.data(), line.pendingCount));
  line.pendingCount = 0;
}

// A termination request that ended the wait ends the run, with the cursor behind the line so
// that what was typed stays on the screen.
void endIfTerminated(const EntryLine& line, Echo& echo) {
  platform::HostProcess& host = echo.console().host;
  if (!host.terminationRequested()) return;
  echo.finish(line);
  endIfTerminationRequested(host);
}

// The edits of the entry line, one for each rule of the key tables below.
using Edit = void (*)(EntryLine& line, Echo& echo, platform::Key key);

void ignore(EntryLine&, Echo&, platform::Key) {}

// A typed character waits with others, to be placed as a group when no key follows at once.
void enterCharacter(EntryLine& line, Echo& echo, platform::Key key) {
  line.pending[line.pendingCount++] = static_cast<char>(key.character);
  const Console& console = echo.console();
  if (line.pendingCount == kPendingLimit ||
      (!console.inputRedirected && !console.keyboard.keyWaiting())) {
    placePending(line, echo);
  }
}

void endEntry(EntryLine& line, Echo& echo, platform::Key) {
  echo.finish(line);
  line.entered = true;
}

void breakEntry(EntryLine& line, Echo& echo, platform::Key) {
  echo.finish(line);
  breakProgram(echo.console());
}

void backspace(EntryLine& line, Echo& echo, platform::Key) {
  if (line.text.empty()) return;
  if (line.cursor > 0) --line.cursor;
  line.text.erase(line.cursor, 1);
  echo.refresh(line, line.cursor);
}

void deleteCharacter(EntryLine& line, Echo& echo, platform::Key) {
  if (line.cursor == line.text.size()) return;
  line.text.erase(line.cursor, 1);
  echo.refresh(line, line.cursor);
}

void cursorLeft(EntryLine& line, Echo&, platform::Key) {
  if (line.cursor > 0) --line.cursor;
}

// Past the end of the line, the cursor moves by entering a blank.
void cursorRight(EntryLine& line, Echo& echo, platform::Key) {
  if (line.cursor < line.text.size()) {
    ++line.cursor;
  } else {
    placeGroup(line, echo, " ");
  }
}

void cursorHome(EntryLine& line, Echo&, platform::Key) { line.cursor = 0; }

void cursorEnd(EntryLine& line, Echo&, platform::Key) { line.cursor = line.text.size(); }

void wordLeft(EntryLine& line, Echo&, platform::Key) {
  while (line.cursor > 0 && !isWordCharacter(line.text[line.cursor - 1])) --line.cursor;
  while (line.cursor > 0 && isWordCharacter(line.text[line.cursor - 1])) --line.cursor;
}

void wordRight(EntryLine& line, Echo&, platform::Key) {
  const size_t length = line.text.size();
  while (line.cursor < length && isWordCharacter(line.text[line.cursor])) ++line.cursor;
  while (line.cursor < length && !isWordCharacter(line.text[line.cursor])) ++line.cursor;
}

void deleteToEnd(EntryLine& line, Echo& echo, platform::Key) {
  line.text.resize(line.cursor);
  echo.refresh(line, line.cursor);
}

void deleteLine(EntryLine& line, Echo& echo, platform::Key) {
  line.text.clear();
  line.cursor = 0;
  echo.refresh(line, 0);
}

// Blanks up to the next tab stop.
void tab(EntryLine& line, Echo& echo, platform::Key) {
  placeGroup(line, echo, std::string(kTabWidth - line.cursor % kTabWidth, ' '));
}

void switchInsertMode(EntryLine& line, Echo&, platform::Key) { line.insertMode = !line.insertMode; }

void switchKeyLine(EntryLine&, Echo& echo, platform::Key) {
  Console& console = echo.console();
  console.keyLineShown = !console.keyLineShown;
  drawKeyLine(console);
}

void sound(EntryLine&, Echo& echo, platform::Key) { beep(echo.console()); }

// What a key does to the entry line, and whether it ends insert mode first.
struct KeyRule {
  Edit edit;
  bool endsInsertMode;
};

constexpr KeyRule kCharacter{enterCharacter, false};
constexpr KeyRule kBeep{sound, false};
constexpr KeyRule kIgnore{ignore, false};

// The rules of the control characters, 0 to 31, by code.
constexpr uint8_t kFirstPrintable = 32;
constexpr KeyRule kControlCharacterRules[kFirstPrintable] = {
    kIgnore,                    // 0: keys without a character go by scan code
    kCharacter,                 // Ctrl-A
    {wordLeft, true},           // Ctrl-B
    {breakEntry, true},         // Ctrl-C
    kCharacter,                 // Ctrl-D
    {deleteToEnd, true},        // Ctrl-E
    {wordRight, true},          // Ctrl-F
    kBeep,                      // Ctrl-G
    {backspace, false},         // Backspace, Ctrl-H
    {tab, false},               // Tab, Ctrl-I
    {ignore, true},             // Ctrl-J, Ctrl-Enter
    {cursorHome, true},         // Ctrl-K
    kBeep,                      // Ctrl-L
    {endEntry, true},           // Enter, Ctrl-M
    {cursorEnd, true},          // Ctrl-N
    kCharacter,                 // Ctrl-O
    kCharacter,                 // Ctrl-P
    kCharacter,                 // Ctrl-Q
    {switchInsertMode, false},  // Ctrl-R
    kCharacter,                 // Ctrl-S
    {switchKeyLine, false},     // Ctrl-T
    {deleteLine, true},         // Ctrl-U
    kCharacter,                 // Ctrl-V
    kCharacter,                 // Ctrl-W
    kCharacter,                 // Ctrl-X
    kCharacter,                 // Ctrl-Y
    kCharacter,                 // Ctrl-Z
    {deleteLine, true},         // Esc
    {cursorRight, true},        // Ctrl-backslash
    {cursorLeft, true},         // Ctrl-]
    kBeep,                      // Ctrl-^
    kBeep,                      // Ctrl-_
};

// Keys without a character, by ranges of scan codes; the rest are ignored.
struct ScanCodeRule {
  uint8_t first;
  uint8_t last;
  KeyRule rule;
};
constexpr ScanCodeRule kScanCodeKeys[] = {
    {0x00, 0x00, {breakEntry, true}},         // Ctrl-Break
    {0x03, 0x03, kBeep},                      // Ctrl-2
    {0x0F, 0x0F, kBeep},                      // Shift-Tab
    {0x10, 0x19, kBeep},                      // Alt-Q to Alt-P
    {0x1E, 0x26, kBeep},                      // Alt-A to Alt-L
    {0x2C, 0x32, kBeep},                      // Alt-Z to Alt-M
    {0x3B, 0x44, kIgnore},                    // F1 to F10
    {0x47, 0x47, {cursorHome, true}},         // Home
    {0x48, 0x48, kBeep},                      // Up
    {0x49, 0x49, kBeep},                      // PgUp
    {0x4B, 0x4B, {cursorLeft, true}},         // Left
    {0x4D, 0x4D, {cursorRight, true}},        // Right
    {0x4F, 0x4F, {cursorEnd, true}},          // End
    {0x50, 0x50, kBeep},                      // Down
    {0x51, 0x51, kBeep},                      // PgDn
    {0x52, 0x52, {switchInsertMode, false}},  // Ins
    {0x53, 0x53, {deleteCharacter, false}},   // Del
    {0x54, 0x71, kBeep},                      // Shift, Ctrl and Alt with F1 to F10
    {0x72, 0x72, kBeep},                      // Ctrl-PrtSc
    {0x73, 0x73, {wordLeft, true}},           // Ctrl-Left
    {0x74, 0x74, {wordRight, true}},          // Ctrl-Right
    {0x75, 0x75, {deleteToEnd, true}},        // Ctrl-End
    {0x76, 0x76, kBeep},                      // Ctrl-PgDn
    {0x77, 0x77, kBeep},                      // Ctrl-Home
    {0x78, 0x83, kBeep},                      // Alt with 1 to 9, 0, minus, equals
    {0x84, 0x84, kBeep},                      // Ctrl-PgUp
    {0x85, 0x86, kIgnore},                    // F11, F12
    {0x87, 0x8C, kBeep},                      // Shift, Ctrl and Alt with F11, F12
};

KeyRule ruleFor(platform::Key key, bool enhancedCodes) {
  const bool noCharacter =
      key.character == 0 || (enhancedCodes && platform::marksKeyWithoutCharacter(key.character));
  if (!noCharacter)
    return key.character < kFirstPrintable ? kControlCharacterRules[key.character] : kCharacter;
  for (const auto& entry : kScanCodeKeys) {
    if (key.scanCode >= entry.first && key.scanCode <= entry.last) return entry.rule;
  }
  return kIgnore;
}

// Redirected standard input's bytes that the platform has read ahead and hands out, taken here
// without a read each; they are told to the platform when the entry ends, however it ends, so
// that the input is left right after the last byte taken.
class ReadAhead {
 public:
  explicit ReadAhead(platform::Files& files) : files_(files) {}
  ~ReadAhead() { giveTaken(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next byte into byte; false when the platform holds none.
  bool take(uint8_t& byte) {
    if (taken_ == held_.size()) {
      giveTaken();
      held_ = files_.readAhead(platform::kStandardInput);
      if (held_.empty()) return false;
    }
    byte = held_[taken_++];
    return true;
  }

 private:
  void giveTaken() {
    if (taken_ > 0) files_.takeReadAhead(platform::kStandardInput, taken_);
    held_ = {};
    taken_ = 0;
  }

  platform::Files& files_;
  std::span<const uint8_t> held_;
  size_t taken_ = 0;  // of held_
};

platform::Key nextTypedKey(const EntryLine& line, Echo& echo) {
  Console& console = echo.console();
  echo.showCursor(line);
  while (const std::optional<platform::ScreenChange> change = console.keyboard.waitForKey()) {
    echo.redraw(*change, line);
    echo.showCursor(line);
  }
  const platform::Key key = console.keyboard.readKey();
  endIfTerminated(line, echo);
  return key;
}

// One byte a key; where none is read ahead, a read of one byte, which also sees a termination
// request.
platform::Key nextRedirectedKey(const EntryLine& line, Echo& echo, ReadAhead& readAhead) {
  Console& console = echo.console();
  uint8_t byte = 0;
  if (!readAhead.take(byte)) {
    const auto read =
        console.standardStreams.readFile(platform::kStandardInput, std::span(&byte, 1));
    endIfTerminated(line, echo);
    if (!read.status.done() || read.value == 0) {
      console.answerSoFar.unfinished = unfinishedText(line);
      console.answerSoFar.unreadable = !read.status.done();
      if (console.answerSoFar.unreadable) {
        raiseCallFailure(kInputPastEndOfFile, console.standardStreams.failureReason());
      }
      raiseFailure(kInputPastEndOfFile);
    }
  }
  if (byte != '\n') console.answerSoFar.started = true;
  return {byte == 0 ? kCharacterForNul : byte, 0};
}

}  // namespace

IntermediateText readEntryLine(Console& console, TextPool& pool) {
  EntryLine line;
  Echo echo(console);
  const bool enhancedCodes = console.enhancedKeyboard && !console.inputRedirected;
  ReadAhead readAhead(console.standardStreams);
  while (!line.entered) {
    const platform::Key key = console.inputRedirected ? nextRedirectedKey(line, echo, readAhead)
                                                      : nextTypedKey(line, echo);
    const KeyRule rule = ruleFor(key, enhancedCodes);
    if (rule.edit != enterCharacter) {
      placePending(line, echo);
      if (rule.endsInsertMode) line.insertMode = false;
    }
    rule.edit(line, echo, key);
  }
  if (console.outputRedirected) printText(console, std::string_view(line.text));
  return makeText(pool, line.text);
}

}  // namespace textio
