// The line editor on the fake platform: what each key of the key table does to the entry line,
// what the screen row shows, and where the cursor is left.
#include "textio/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "textio/process.h"

namespace {

using platform::FakePlatform;
using platform::Key;

std::string entered;

// The program of these runs: one entry line, then the normal end.
void readOneLine(textio::Process& process) {
  entered = std::string(textio::readEntryLine(process.console, process.pool).bytes());
  textio::endProgram(process);
}

// Runs program as a process on fake; its exit status.
int runOn(FakePlatform& fake, void (*program)(textio::Process&)) {
  textio::Process process(fake, fake.machine);
  return textio::runProcess(process, [&process, program] { program(process); });
}

Key ch(char c) { return {static_cast<uint8_t>(c), 0}; }
Key scan(uint8_t code) { return {0, code}; }
Key grey(uint8_t code) { return {224, code}; }

const Key kEnter = ch('\r');
const Key kBackspace{8, 0x0E};
const Key kLeft = scan(0x4B), kRight = scan(0x4D), kHome = scan(0x47), kEnd = scan(0x4F);
const Key kIns = scan(0x52), kDel = scan(0x53), kCtrlLeft = scan(0x73), kCtrlRight = scan(0x74);
const Key kCtrlEnd = scan(0x75), kEsc = ch(27), kTab = ch(9), kUp = scan(0x48);

std::vector<Key> keys(const std::string& text, std::vector<Key> after = {}) {
  std::vector<Key> result;
  for (char c : text) result.push_back(ch(c));
  result.insert(result.end(), after.begin(), after.end());
  return result;
}

struct Entry {
  std::string line;
  std::string row;  // screen row 1, trailing blanks removed
  int beeps;
};

Entry enter(std::vector<Key> typed) {
  FakePlatform fake;
  typed.push_back(kEnter);
  fake.typeKeys(typed);
  entered.clear();
  EXPECT_EQ(runOn(fake, &readOneLine), 0);
  std::string row = fake.screenRow(1);
  row.erase(row.find_last_not_of(' ') + 1);
  return {entered, row, fake.beeps};
}

struct KeyCase {
  const char* name;
  std::vector<Key> keys;
  std::string line;
};

TEST(LineEditorTest, KeysActOnTheLine) {
  const KeyCase cases[] = {
      {"characters", keys("a b~\xe9"), "a b~\xe9"},
      {"Backspace", keys("abc", {kBackspace}), "ab"},
      {"Ctrl-H", keys("abc\x08"), "ab"},
      {"Backspace at position 0", keys("abc", {kHome, kBackspace}), "bc"},
      {"Backspace on an empty line", {kBackspace, ch('x')}, "x"},
      {"Del", keys("abc", {kLeft, kDel}), "ab"},
      {"Del at the end", keys("abc", {kDel}), "abc"},
      {"Right at the end enters a blank", keys("ab", {kRight, ch('c')}), "ab c"},
      {"Right inside", keys("ab", {kHome, kRight, ch('X')}), "aX"},
      {"Ctrl-backslash is Right", keys("ab", {kHome, ch(28), ch('X')}), "aX"},
      {"Ctrl-] is Left", keys("ab", {ch(29), ch('X')}), "aX"},
      {"Left at 0", keys("ab", {kHome, kLeft, ch('X')}), "Xb"},
      {"overwrite after Home", keys("abc", {kHome, ch('X'), ch('Y')}), "XYc"},
      {"Ins inserts", keys("abc", {kHome, kIns, ch('X')}), "Xabc"},
      {"Ctrl-R inserts", keys("abc", {kHome, ch(18), ch('X')}), "Xabc"},
      {"Ins twice overwrites", keys("abc", {kHome, kIns, kIns, ch('X')}), "Xbc"},
      {"Left ends insert mode", keys("abc", {kIns, kHome, ch('X')}), "Xbc"},
      {"Home, Ctrl-K", keys("abc", {ch(11), ch('X')}), "Xbc"},
      {"End, Ctrl-N", keys("abc", {kHome, ch(14), ch('X')}), "abcX"},
      {"End", keys("abc", {kHome, kEnd, ch('X')}), "abcX"},
      {"Ctrl-Left", keys("abc def", {kCtrlLeft, ch('X')}), "abc Xef"},
      {"Ctrl-Left over separators",
       keys("abc, def", {kLeft, kLeft, kLeft, kLeft, kCtrlLeft, ch('X')}), "Xbc, def"},
      {"Ctrl-B", keys("abc def\x02X"), "abc Xef"},
      {"Ctrl-Right", keys("abc, def", {kHome, kCtrlRight, ch('X')}), "abc, Xef"},
      {"Ctrl-Right at the last word", keys("abc", {kHome, kCtrlRight, ch('X')}), "abcX"},
      {"Ctrl-F", keys("abc def", {kHome, ch(6), ch('X')}), "abc Xef"},
      {"Ctrl-End", keys("abcdef", {kHome, kRight, kRight, kCtrlEnd}), "ab"},
      {"Ctrl-E", keys("abcdef", {kHome, kRight, ch(5)}), "a"},
      {"Esc", keys("abc", {kEsc, ch('d')}), "d"},
      {"Ctrl-U", keys("abc\025d"), "d"},
      {"Tab at 3", keys("abc", {kTab, ch('x')}), "abc     x"},
      {"Tab at 8", keys("abcdefgh", {kTab, ch('x')}), "abcdefgh        x"},
      {"Tab in insert mode", keys("ab", {kHome, kIns, kTab}), "        ab"},
      {"Ctrl-J is ignored", keys("a\nb"), "ab"},
      {"Ctrl-J ends insert mode", keys("ab", {kHome, kIns, ch(10), ch('X')}), "Xb"},
      {"F1 and F12 are ignored", keys("a", {scan(0x3B), scan(0x86), ch('b')}), "ab"},
      {"symbols of Ctrl-A and Ctrl-Z", keys("\x01\x1a\x11"), "\x01\x1a\x11"},
      {"enhanced grey Left", keys("ab", {grey(0x4B), ch('X')}), "aX"},
      {"enhanced grey Del", keys("ab", {grey(0x47), grey(0x53)}), "b"},
      {"Up beeps and changes nothing", keys("ab", {kUp, ch('c')}), "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Entry entry = enter(c.keys);
    EXPECT_EQ(entry.line, c.line);
    EXPECT_EQ(entry.row, c.line);  // the row shows exactly the line
  }
}

// With the enhanced keyboard functions, 224 and 240 mark keys without a character, which act by
// their scan code; without them both are characters like any other.
TEST(LineEditorTest, CodesThatMarkKeysWithoutACharacter) {
  struct Case {
    bool enhanced;
    std::vector<Key> keys;
    std::string line;
  };
  const Case cases[] = {
      {true, keys("ab", {Key{224, 0x4B}, ch('X')}), "aX"},        // grey Left
      {true, keys("ab", {Key{240, 0x47}, Key{240, 0x53}}), "b"},  // Home, Del
      {true, keys("ab", {Key{240, 0x3B}, ch('c')}), "abc"},       // F1: ignored
      {false, keys("ab", {Key{224, 0x4B}, Key{240, 0x47}}), "ab\xe0\xf0"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.machine.enhancedKeyboard = c.enhanced;
    std::vector<Key> typed = c.keys;
    typed.push_back(kEnter);
    fake.typeKeys(typed);
    entered.clear();
    runOn(fake, &readOneLine);
    EXPECT_EQ(entered, c.line) << c.enhanced;
  }
}

TEST(LineEditorTest, KeysThatBeep) {
  const Key beeping[] = {kUp,        scan(0x50), scan(0x49), scan(0x51), ch(7),      ch(12),
                         ch(30),     ch(31),     scan(0x1E), scan(0x54), scan(0x0F), scan(0x77),
                         scan(0x76), scan(0x84), scan(0x72), scan(0x78), scan(0x03), scan(0x87)};
  for (const Key key : beeping) {
    SCOPED_TRACE(testing::Message() << int(key.character) << "/" << int(key.scanCode));
    const Entry entry = enter({ch('a'), key});
    EXPECT_EQ(entry.line, "a");
    EXPECT_EQ(entry.beeps, 1);
  }
}

TEST(LineEditorTest, The256thCharacterIsRefusedWithABeep) {
  FakePlatform fake;
  fake.typeKeys(keys(std::string(255, 'x')));
  fake.pauseTyping(1);
  fake.typeKeys({ch('y'), kBackspace, kEnter});
  entered.clear();
  runOn(fake, &readOneLine);
  EXPECT_EQ(entered, std::string(254, 'x'));
  EXPECT_EQ(fake.beeps, 1);
}

TEST(LineEditorTest, GroupOfTypedCharactersThatWouldPassTheLimitIsRefusedWhole) {
  FakePlatform fake;
  std::vector<Key> typed = keys(std::string(250, 'x'));
  fake.typeKeys(typed);
  fake.pauseTyping(1);
  fake.typeKeys(keys("abcdefgh\r"));  // one group of eight, typed faster than shown
  entered.clear();
  runOn(fake, &readOneLine);
  EXPECT_EQ(entered, std::string(250, 'x'));
  EXPECT_EQ(fake.beeps, 1);
}

TEST(LineEditorTest, EchoWrapsAtTheRowEndAndBackspaceGoesBackUp) {
  FakePlatform fake;
  fake.typeKeys(keys(std::string(80, 'a') + "bc", {kBackspace, kBackspace, kBackspace, kEnter}));
  entered.clear();
  runOn(fake, &readOneLine);
  EXPECT_EQ(entered, std::string(79, 'a'));
  std::string second = fake.screenRow(2);
  EXPECT_EQ(second.find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(fake.screenRow(1), std::string(79, 'a') + " ");
}

FakePlatform* running = nullptr;
std::vector<std::string> labelRows;

// Two entry lines, noting the last screen row after each.
void readTwoLines(textio::Process& process) {
  for (int i = 0; i < 2; ++i) {
    textio::readEntryLine(process.console, process.pool);
    labelRows.push_back(running->screenRow(running->screenAtStart.rows));
  }
  textio::endProgram(process);
}

TEST(LineEditorTest, CtrlTShowsAndRemovesTheKeyLabelLine) {
  struct Case {
    uint8_t columns;
    std::string labels;
  };
  const Case cases[] = {
      {80, "1       2       3       4       5       6       7       8       9       10      "},
      {40, "1       2       3       4       5       "},
      {100, "1       2       3       4       5       6       7       8       9       10      " +
                std::string(20, ' ')},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.screenAtStart.columns = c.columns;
    fake.typeKeys({ch(20), ch('a'), kEnter, ch(20), kEnter});
    running = &fake;
    labelRows.clear();
    runOn(fake, &readTwoLines);
    ASSERT_EQ(labelRows.size(), 2u);
    EXPECT_EQ(labelRows[0], c.labels);
    EXPECT_EQ(labelRows[1], std::string(c.columns, ' '));
    EXPECT_EQ(fake.cursorRow, 1);  // the label line does not move the cursor
  }
}

TEST(LineEditorTest, CtrlBreakAndCtrlCEndTheRunAfterTheEnteredCharacters) {
  for (const Key breakKey : {Key{0, 0}, ch(3)}) {
    FakePlatform fake;
    fake.typeKeys(keys("12", {kHome, breakKey}));
    fake.pauseTyping(1);
    fake.typeKeys({ch('z')});
    entered = "unchanged";
    EXPECT_EQ(runOn(fake, &readOneLine), 0);
    EXPECT_EQ(entered, "unchanged");
    std::string row1 = fake.screenRow(1);
    row1.erase(row1.find_last_not_of(' ') + 1);
    EXPECT_EQ(row1, "12*Break*");
    std::string row2 = fake.screenRow(2);
    row2.erase(row2.find_last_not_of(' ') + 1);
    EXPECT_EQ(row2, "Hit any key to return to system");
    EXPECT_EQ(fake.cursorRow, 3);
    EXPECT_EQ(fake.cursorColumn, 1);
  }
}

TEST(LineEditorTest, RedirectedInputBytes) {
  struct Case {
    std::string input;
    std::string line;
  };
  const Case cases[] = {
      {"ab\r", "ab"},         {"\nab\r", "ab"},    {std::string("a\0b\r", 4), "a\376b"},
      {"a\032b\r", "a\032b"}, {"abc\x08\r", "ab"}, {"\xe0\xf0\r", "\xe0\xf0"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.redirectInput(c.input);
    fake.redirectOutput();
    entered.clear();
    runOn(fake, &readOneLine);
    EXPECT_EQ(entered, c.line);
    EXPECT_EQ(fake.outputBytes, c.line);  // the line reaches standard output at Enter
  }
}

TEST(LineEditorTest, EndOfRedirectedInputIsFailure62) {
  FakePlatform fake;
  fake.redirectInput("ab");
  fake.redirectOutput();
  entered = "unchanged";
  runOn(fake, &readOneLine);
  EXPECT_EQ(entered, "unchanged");
  EXPECT_TRUE(fake.outputBytes.starts_with("\r\nInput past end of file in line No line number"));
}

}  // namespace
