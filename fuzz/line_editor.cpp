// The line editor fed keys on a fake PC, against a model of the entry line kept here from the
// key table. Before every key the editor waits for: the line holds at most 255 bytes and the
// cursor stands in it; the text window shows exactly the line from where the entry started and
// blanks everywhere else; the screen cursor stands at the line's cursor, an underline or the
// lower half by the mode; the key-label line is as Ctrl-T left it; the beeps are the model's.
// At Enter the editor returns the model's line and leaves the cursor behind it.
//
// Input: a byte for the screen size, one each for the row and column the entry starts at, then
// one key a byte: a character or control character as typed, except 0 (the typist pauses before
// the next key), 3 (the next byte picks a key without a character) and 13, 224 and 240 (keys of
// their own, since Enter, Ctrl-C and Ctrl-Break would end the entry). Enter follows the last key.
#include "textio/line_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/fake_platform.h"
#include "textio/failure.h"
#include "textio/process.h"

namespace {

using platform::CursorShape;
using platform::Key;

enum class Action : uint8_t {
  character,
  backspace,
  del,
  left,
  right,
  home,
  end,
  wordLeft,
  wordRight,
  deleteToEnd,
  deleteLine,
  tab,
  switchInsertMode,
  switchKeyLine,
  ignore,
  beep,
};

struct Rule {
  Action action;
  bool endsInsertMode = false;
};

constexpr Rule kBeep{Action::beep};
constexpr Rule kIgnore{Action::ignore};

// The control characters that are typed here, by the key table.
Rule controlRule(uint8_t c) {
  switch (c) {
    case 2:
      return {Action::wordLeft, true};
    case 5:
      return {Action::deleteToEnd, true};
    case 6:
      return {Action::wordRight, true};
    case 7:
    case 12:
    case 30:
    case 31:
      return kBeep;
    case 8:
      return {Action::backspace};
    case 9:
      return {Action::tab};
    case 10:
      return {Action::ignore, true};
    case 11:
      return {Action::home, true};
    case 14:
      return {Action::end, true};
    case 18:
      return {Action::switchInsertMode};
    case 20:
      return {Action::switchKeyLine};
    case 21:
    case 27:
      return {Action::deleteLine, true};
    case 28:
      return {Action::right, true};
    case 29:
      return {Action::left, true};
    default:
      return {Action::character};  // 1, 4, 15 to 17, 19, 22 to 26
  }
}

struct NamedKey {
  Key key;
  Rule rule;
};
// Keys without a character, grey (224) and from the numeric keypad or function keys (0).
constexpr NamedKey kNamedKeys[] = {
    {{224, 0x4B}, {Action::left, true}},         // Left
    {{0, 0x4B}, {Action::left, true}},           // Left, keypad
    {{224, 0x4D}, {Action::right, true}},        // Right
    {{0, 0x4D}, {Action::right, true}},          // Right, keypad
    {{224, 0x47}, {Action::home, true}},         // Home
    {{224, 0x4F}, {Action::end, true}},          // End
    {{224, 0x52}, {Action::switchInsertMode}},   // Ins
    {{224, 0x53}, {Action::del}},                // Del
    {{0, 0x53}, {Action::del}},                  // Del, keypad
    {{224, 0x73}, {Action::wordLeft, true}},     // Ctrl-Left
    {{224, 0x74}, {Action::wordRight, true}},    // Ctrl-Right
    {{224, 0x75}, {Action::deleteToEnd, true}},  // Ctrl-End
    {{224, 0x48}, kBeep},                        // Up
    {{224, 0x50}, kBeep},                        // Down
    {{224, 0x49}, kBeep},                        // PgUp
    {{224, 0x51}, kBeep},                        // PgDn
    {{224, 0x77}, kBeep},                        // Ctrl-Home
    {{224, 0x76}, kBeep},                        // Ctrl-PgDn
    {{224, 0x84}, kBeep},                        // Ctrl-PgUp
    {{0, 0x0F}, kBeep},                          // Shift-Tab
    {{0, 0x72}, kBeep},                          // Ctrl-PrtSc
    {{0, 0x03}, kBeep},                          // Ctrl-2
    {{0, 0x1E}, kBeep},                          // Alt-A
    {{0, 0x32}, kBeep},                          // Alt-M
    {{0, 0x10}, kBeep},                          // Alt-Q
    {{0, 0x78}, kBeep},                          // Alt-1
    {{0, 0x83}, kBeep},                          // Alt-equals
    {{0, 0x54}, kBeep},                          // Shift-F1
    {{0, 0x71}, kBeep},                          // Alt-F10
    {{0, 0x8C}, kBeep},                          // Alt-F12
    {{0, 0x3B}, kIgnore},                        // F1
    {{0, 0x44}, kIgnore},                        // F10
    {{0, 0x85}, kIgnore},                        // F11
    {{0, 0x86}, kIgnore},                        // F12
    {{224, 0x8D}, kIgnore},                      // Ctrl-Up
    {{224, 0x91}, kIgnore},                      // Ctrl-Down
    {{0, 0x98}, kIgnore},                        // Alt-Up
    {{0, 0x01}, kIgnore},                        // Alt-Esc
    {{10, 0x1C}, {Action::ignore, true}},        // Ctrl-Enter
};
constexpr size_t kLeftKey = 0, kRightKey = 2, kDelKey = 7;

struct Typed {
  Key key;
  Rule rule;
  bool afterPause = false;
};

bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The entry line as the key table says the keys change it.
struct Model {
  std::string text;
  size_t cursor = 0;
  bool insertMode = false;
  std::string pending;
  bool keyLineShown = false;
  int beeps = 0;

  void place(std::string_view group) {
    if (group.empty()) return;
    const size_t length =
        insertMode ? text.size() + group.size() : std::max(text.size(), cursor + group.size());
    if (length > textio::kMaxEntryLength) {
      ++beeps;
      return;
    }
    if (insertMode) {
      text.insert(cursor, group);
    } else {
      text.resize(length);
      text.replace(cursor, group.size(), group);
    }
    cursor += group.size();
  }

  // One key; nextWaiting: the next key is already typed when this one has been taken.
  void apply(const Typed& typed, bool nextWaiting) {
    if (typed.rule.action == Action::character) {
      pending += static_cast<char>(typed.key.character);
      if (pending.size() == 16 || !nextWaiting) placePending();
      return;
    }
    placePending();
    if (typed.rule.endsInsertMode) insertMode = false;
    switch (typed.rule.action) {
      case Action::character:
      case Action::ignore:
        break;
      case Action::backspace:
        if (text.empty()) break;
        if (cursor > 0) --cursor;
        text.erase(cursor, 1);
        break;
      case Action::del:
        if (cursor < text.size()) text.erase(cursor, 1);
        break;
      case Action::left:
        if (cursor > 0) --cursor;
        break;
      case Action::right:
        if (cursor < text.size()) {
          ++cursor;
        } else {
          place(" ");
        }
        break;
      case Action::home:
        cursor = 0;
        break;
      case Action::end:
        cursor = text.size();
        break;
      case Action::wordLeft:
        while (cursor > 0 && !isWordCharacter(text[cursor - 1])) --cursor;
        while (cursor > 0 && isWordCharacter(text[cursor - 1])) --cursor;
        break;
      case Action::wordRight:
        while (cursor < text.size() && isWordCharacter(text[cursor])) ++cursor;
        while (cursor < text.size() && !isWordCharacter(text[cursor])) ++cursor;
        break;
      case Action::deleteToEnd:
        text.resize(cursor);
        break;
      case Action::deleteLine:
        text.clear();
        cursor = 0;
        break;
      case Action::tab:
        place(std::string(8 - cursor % 8, ' '));
        break;
      case Action::switchInsertMode:
        insertMode = !insertMode;
        break;
      case Action::switchKeyLine:
        keyLineShown = !keyLineShown;
        break;
      case Action::beep:
        ++beeps;
        break;
    }
  }

  void placePending() {
    place(pending);
    pending.clear();
  }
};

// A fake PC that lets the check run before every key the editor waits for, and counts scrolls.
class ObservedPc : public platform::FakePlatform {
 public:
  void (*beforeKey)() = nullptr;
  int scrolls = 0;

  Key readKey() override {
    beforeKey();
    return FakePlatform::readKey();
  }
  void scrollUp(uint8_t top, uint8_t bottom) override {
    FakePlatform::scrollUp(top, bottom);
    ++scrolls;
  }
};

struct Run {
  ObservedPc pc;
  std::vector<Typed> keys;  // Enter last
  size_t keysTaken = 0;
  Model model;
  int startRow = 0, startColumn = 0, scrollsAtStart = 0;
  std::string entered;
};
Run* run = nullptr;

// The screen position of index in the line, as a linear cell number (row 1, column 1 is 0);
// negative once the row has scrolled off the top.
long linearOf(size_t index) {
  const long width = run->pc.screenAtStart.columns;
  const long row = run->startRow - (run->pc.scrolls - run->scrollsAtStart);
  return (row - 1) * width + (run->startColumn - 1) + static_cast<long>(index);
}

void checkScreen() {
  const Model& model = run->model;
  const platform::FakePlatform& pc = run->pc;
  const size_t width = pc.screenAtStart.columns, height = pc.screenAtStart.rows;
  FUZZ_CHECK(model.text.size() <= textio::kMaxEntryLength && model.cursor <= model.text.size());

  // The text window as it should be, row after row, and the key-label line below it.
  static std::string expected;
  expected.assign(width * height, ' ');
  const long start = linearOf(0);
  const long window = static_cast<long>(width * (height - 1));
  const long first = std::max(0L, -start);
  const long last = std::min(static_cast<long>(model.text.size()), window - start);
  if (first < last) {
    expected.replace(static_cast<size_t>(start + first), static_cast<size_t>(last - first),
                     model.text, static_cast<size_t>(first), static_cast<size_t>(last - first));
  }
  for (size_t key = 1; model.keyLineShown && key <= width / 8; ++key) {
    const std::string label = std::to_string(key);
    expected.replace(static_cast<size_t>(window) + (key - 1) * 8, label.size(), label);
  }
  for (size_t row = 1; row <= height; ++row) {
    const char* cells = expected.data() + (row - 1) * width;
    if (std::memcmp(cells, pc.screen[row - 1].data(), width) != 0) {
      std::fprintf(stderr, "row %zu shows \"%s\" for \"%.*s\"\n", row,
                   pc.screenRow(static_cast<uint8_t>(row)).c_str(), static_cast<int>(width), cells);
      FUZZ_CHECK(!"the screen shows the line");
    }
  }
}

// The screen cursor at index of the line.
void checkCursorAt(size_t index) {
  const long width = run->pc.screenAtStart.columns;
  const long place = linearOf(index);
  // At the end of a line that fills its last row, the cursor may stand in the last column of
  // that row instead of the first of the next.
  const bool fullRow = index == run->model.text.size() && place % width == 0 &&
                       run->startColumn - 1 + static_cast<long>(index) > 0;
  // A place on a row that has scrolled off the top cannot be shown.
  if (place < 0 || (fullRow && place == 0)) return;
  const long shown = (run->pc.cursorRow - 1) * width + (run->pc.cursorColumn - 1);
  FUZZ_CHECK(shown == place || (fullRow && shown == place - 1));
}

void beforeKey() {
  Run& r = *run;
  if (r.keysTaken == 0) {
    r.startRow = r.pc.cursorRow;
    r.startColumn = r.pc.cursorColumn;
    r.scrollsAtStart = r.pc.scrolls;
  } else {
    r.model.apply(r.keys[r.keysTaken - 1], !r.keys[r.keysTaken].afterPause);
  }
  ++r.keysTaken;
  checkScreen();
  checkCursorAt(r.model.cursor);
  FUZZ_CHECK(r.pc.cursorShape ==
             (r.model.insertMode ? CursorShape::lowerHalf : CursorShape::underline));
  FUZZ_CHECK(r.pc.beeps == r.model.beeps);
}

void enterOneLine(textio::Process& process) {
  run->entered = textio::readEntryLine(process.console, process.pool).bytes();
  textio::endProgram(process);
}

std::vector<Typed> keysOf(const uint8_t* data, size_t size) {
  std::vector<Typed> keys;
  bool pause = false;
  const auto add = [&](Key key, Rule rule) {
    keys.push_back({key, rule, pause});
    pause = false;
  };
  const auto named = [&](size_t index) { add(kNamedKeys[index].key, kNamedKeys[index].rule); };
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (byte == 0) {
      pause = true;
    } else if (byte == 3) {
      if (++i < size) named(data[i] % std::size(kNamedKeys));
    } else if (byte == 13) {
      named(kLeftKey);
    } else if (byte == 224) {
      named(kRightKey);
    } else if (byte == 240) {
      named(kDelKey);
    } else {
      add({byte, 0}, byte < 32 ? controlRule(byte) : Rule{Action::character});
    }
  }
  add({13, 0x1C}, {});  // Enter
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Run state;
  run = &state;
  constexpr uint8_t kWidths[] = {80, 40, 20, 79};
  const uint8_t columns = kWidths[data[0] & 3];
  const uint8_t rows = (data[0] & 4) != 0 ? 25 : static_cast<uint8_t>(2 + (data[0] >> 3) % 8);
  state.pc.screenAtStart = {columns, rows, static_cast<uint8_t>(1 + data[1] % rows),
                            static_cast<uint8_t>(1 + data[2] % columns)};
  state.keys = keysOf(data + 3, size - 3);
  for (const Typed& typed : state.keys) {
    if (typed.afterPause) state.pc.pauseTyping(1);
    state.pc.typeKeys({typed.key});
  }
  state.pc.beforeKey = beforeKey;

  textio::Process process(state.pc);
  FUZZ_CHECK(textio::runProcess(process, [&process] { enterOneLine(process); }) == 0);
  FUZZ_CHECK(state.keysTaken == state.keys.size());
  state.model.placePending();  // Enter places what is pending
  FUZZ_CHECK(state.entered == state.model.text);
  FUZZ_CHECK(state.pc.beeps == state.model.beeps);
  state.model.keyLineShown = false;  // the end of the run blanks the key-label line
  checkScreen();
  checkCursorAt(state.model.text.size());
  FUZZ_CHECK(state.pc.cursorShape == CursorShape::original);
  fuzz::checkTextPoolEmpty(process.pool);
  return 0;
}
