// The built program on a real terminal emulator: what the user sees on the rows and where the
// cursor stands, key by key, and how the terminal is left when the program ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/terminal_session.h"

namespace terminal_test {
namespace {

using velmora_test::kConfig;

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The rows a text of whole lines fills, as the screen shows them: blanks at the ends dropped.
std::vector<std::string> rowsOf(const std::string& text) {
  std::vector<std::string> rows;
  for (size_t at = 0, end = 0; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    rows.push_back(trimmed(text.substr(at, end - at)));
  }
  return rows;
}

const std::string kNetPrompt = trimmed(velmora_test::kNetPrompt);
const std::string kNodePrompt = trimmed(velmora_test::kNodePrompt);
const std::string kSpeedPrompt = trimmed(velmora_test::kSpeedPrompt);
const std::string kAccessPrompt = trimmed(velmora_test::kAccessPrompt);
const std::string kPhonePrompt = trimmed(velmora_test::kPhonePrompt);
constexpr int kPhoneEntryColumn = 44;

const std::vector<std::string> kBanner = rowsOf(velmora_test::kBanner);
const std::vector<std::string> kHelpScreen = rowsOf(velmora_test::kHelpScreen);

// One typical pass as the rows show it, from the empty row before the first prompt.
const std::vector<std::string> kPassValues = {"13", "19", "12", "NJNEW", "5551234"};
const std::vector<std::string> kPassRows =
    rowsOf(velmora_test::pass(kPassValues, " 13/ 19", "000D0013.SCR"));
const std::string kPassAnswers = velmora_test::answers(kPassValues);

std::vector<std::string> operator+(std::vector<std::string> rows,
                                   const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

void expectRows(const Terminal& terminal, int first, const std::vector<std::string>& rows) {
  const std::vector<std::string> screen = terminal.screen();
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t row = static_cast<size_t>(first - 1) + i;  // from 0
    EXPECT_EQ(screen.at(row), rows[i]) << "row " << row + 1;
  }
}

// The program has gone with the exit status and left the terminal as it found it: its modes, a
// scroll region of the whole screen, a visible cursor, the cursor keys and the keypad in their
// normal modes.
void expectGivenBack(const Terminal& terminal, int exitStatus = 0) {
  EXPECT_EQ(terminal.waitForEnd(), exitStatus);
  EXPECT_TRUE(terminal.modesRestored());
  EXPECT_EQ(terminal.format("#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} "
                            "#{keypad_cursor_flag} #{keypad_flag}"),
            "0 " + std::to_string(terminal.screen().size() - 1) + " 1 0 0");
}

// The same, and the shell going on at the given place.
void expectEndedAt(const Terminal& terminal, Cursor shellGoesOn, int exitStatus = 0) {
  expectGivenBack(terminal, exitStatus);
  EXPECT_EQ(terminal.endMark(), shellGoesOn);
}

// The cursor shape last sent: the steady underline (4) or block (2), or the default (0).
char lastCursorShape(const std::string& log) {
  for (size_t at = log.rfind("\x1b["); at != std::string::npos && at > 0;
       at = log.rfind("\x1b[", at - 1)) {
    if (log.compare(at + 3, 2, " q") == 0) return log[at + 2];
  }
  return '?';
}

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool showsRow(const Terminal& terminal, const std::string& text) {
  const std::vector<std::string> rows = terminal.screen();
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}

TEST(TmuxTerminalTest, NormalPassThenBreakAtTheNextPrompt) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  EXPECT_EQ(terminal.format("#{cursor_flag}"), "1");
  expectRows(terminal, 1, kBanner);
  terminal.type(kPassAnswers);
  ASSERT_TRUE(terminal.waitForRowAndCursor(19, kNetPrompt, {19, 34}));
  expectRows(terminal, 1, kBanner + kPassRows + std::vector<std::string>{"", kNetPrompt});
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
  EXPECT_EQ(lastCursorShape(terminal.log()), '4');  // overwrite mode: an underline

  terminal.keys({"C-c"});
  ASSERT_TRUE(terminal.waitForRow(20, "Hit any key to return to system"));
  EXPECT_EQ(terminal.row(19), kNetPrompt + " *Break*");
  terminal.pressKeyUntilEnded("q");
  expectEndedAt(terminal, {21, 1});
  EXPECT_EQ(terminal.row(25), "");
}

TEST(TmuxTerminalTest, BreakAfterTyping12ShowsTheKeyPromptAndEndsOnOneKey) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type("12");
  terminal.keys({"Home", "C-c"});
  ASSERT_TRUE(terminal.waitForRow(11, "Hit any key to return to system"));
  EXPECT_EQ(terminal.row(10), kNetPrompt + " 12*Break*");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(terminal.dir / ".status"));  // waits for the key
  terminal.pressKeyUntilEnded("x");
  expectEndedAt(terminal, {12, 1});  // after the line end that follows the key, not echoed
  for (const auto& entry : fs::directory_iterator(terminal.dir)) {
    EXPECT_NE(entry.path().extension(), ".SCR");
  }
}

// Ctrl-C typed while a pass is written waits for the next prompt: the pass completes, then the
// run stops right after that prompt's text.
TEST(TmuxTerminalTest, CtrlCTypedDuringOutputStopsAtTheNextPrompt) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type(kPassAnswers);
  terminal.keys({"C-c"});
  ASSERT_TRUE(terminal.waitForRow(20, "Hit any key to return to system"));
  expectRows(terminal, 10, std::vector<std::string>(kPassRows.begin() + 1, kPassRows.end()));
  EXPECT_EQ(terminal.row(19), kNetPrompt + " *Break*");
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
  terminal.pressKeyUntilEnded("Enter");
  expectEndedAt(terminal, {21, 1});
}

TEST(TmuxTerminalTest, RefusedLinesAskAgainWithTheRedoRequest) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type("13abc\r");
  ASSERT_TRUE(terminal.waitForRowAndCursor(13, kNetPrompt, {13, 34}));
  terminal.type("1E39\r");
  ASSERT_TRUE(terminal.waitForRowAndCursor(17, kNetPrompt, {17, 34}));
  expectRows(terminal, 10,
             {kNetPrompt + " 13abc", "", "Redo from start", kNetPrompt + " 1E39", "", "Overflow",
              "Redo from start", kNetPrompt, ""});
}

// A sequence of presses: tmux key names, literal text, raw bytes, or a pause long enough that
// an Esc before it is the Esc key rather than Alt with the next key.
struct Press {
  enum class Kind { name, text, raw, pause } kind;
  std::string value;
};
Press key(const std::string& name) { return {Press::Kind::name, name}; }
Press text(const std::string& characters) { return {Press::Kind::text, characters}; }
Press raw(const std::string& bytes) { return {Press::Kind::raw, bytes}; }
Press pause() { return {Press::Kind::pause, {}}; }

void press(const Terminal& terminal, const std::vector<Press>& presses) {
  for (const Press& p : presses) {
    if (p.kind == Press::Kind::name) terminal.keys({p.value});
    if (p.kind == Press::Kind::text) terminal.type(p.value);
    if (p.kind == Press::Kind::raw) terminal.bytes(p.value);
    if (p.kind == Press::Kind::pause) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

struct KeyCase {
  const char* name;
  std::vector<Press> presses;
  std::string shown;    // what the row shows after the prompt
  int cursor;           // where the cursor stands, as an index into the line
  std::string entered;  // the text the phone number entry gives, as the script holds it
  int beeps = 0;
  char shape = '4';  // the cursor: an underline, or a block in insert mode
};

// Answers the first four prompts of the pass for this net number, each once it is shown, and
// waits for the phone number prompt; the row it is on.
int reachThePhonePrompt(const Terminal& terminal, int net) {
  const std::string prompts[] = {kNetPrompt, kNodePrompt, kSpeedPrompt, kAccessPrompt,
                                 kPhonePrompt};
  const std::string answers[] = {std::to_string(net), "1", "12", "NJNEW"};
  for (size_t i = 0; i < std::size(prompts); ++i) {
    const int column = static_cast<int>(prompts[i].size()) + 2;
    EXPECT_TRUE(terminal.waitUntil(
        [&] {
          return terminal.cursor().column == column &&
                 terminal.row(terminal.cursor().row) == prompts[i];
        },
        "the prompt \"" + prompts[i] + "\""));
    if (i < std::size(answers)) terminal.type(answers[i] + "\r");
  }
  return terminal.cursor().row;
}

// The phone number in the script of the pass for this net number, once the pass reports it.
std::string enteredPhoneNumber(const Terminal& terminal, int net) {
  char fileName[16];
  std::snprintf(fileName, sizeof fileName, "%04X0001.SCR", net);
  if (!terminal.waitUntil([&] { return showsRow(terminal, std::string(fileName) + " Done!"); },
                          "the script file")) {
    return "(no script)";
  }
  const std::string script = readFile(terminal.dir / fileName);
  const size_t from = script.find("|*|D") + 4;
  return script.substr(from, script.find("\r\n|DIALING") - from);
}

// The phone number prompt of one pass after another: the keys of each case, then Enter; the
// row and the cursor before Enter, the beeps, and the phone number in the pass's script file.
TEST(TmuxTerminalTest, EveryKeyOfTheKeyTable) {
  const KeyCase cases[] = {
      {"characters", {text("a b~é░")}, "a b~é░", 6, "a b~\x82\xb0"},
      {"a character the code page lacks beeps", {text("a€b")}, "ab", 2, "ab", 1},
      {"control characters entered as symbols",
       {key("C-a"), key("C-d"), key("C-o"), key("C-p"), key("C-q"), key("C-s"), key("C-v"),
        key("C-w"), key("C-x"), key("C-y"), key("C-z")},
       "☺♦☼►◄‼▬↨↑↓→",
       11,
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"},
      {"Backspace", {text("abc"), key("BSpace")}, "ab", 2, "ab"},
      {"Ctrl-H", {text("abc"), raw("\x08")}, "ab", 2, "ab"},
      {"Backspace at position 0", {text("abc"), key("Home"), key("BSpace")}, "bc", 0, "bc"},
      {"Del", {text("abc"), key("Left"), key("DC")}, "ab", 2, "ab"},
      {"Del at the end", {text("abc"), key("DC")}, "abc", 3, "abc"},
      {"Left, then overwrite", {text("ab"), key("Left"), text("X")}, "aX", 2, "aX"},
      {"Ctrl-] is Left", {text("ab"), raw("\x1d"), text("X")}, "aX", 2, "aX"},
      {"Right at the end enters a blank", {text("ab"), key("Right"), text("c")}, "ab c", 4, "ab c"},
      {"Ctrl-\\ is Right", {text("ab"), key("Home"), raw("\x1c"), text("X")}, "aX", 2, "aX"},
      {"Home", {text("abc"), key("Home")}, "abc", 0, "abc"},
      {"Ctrl-K is Home", {text("abc"), key("C-k"), text("X")}, "Xbc", 1, "Xbc"},
      {"End", {text("abc"), key("Home"), key("End"), text("X")}, "abcX", 4, "abcX"},
      {"Ctrl-N is End", {text("abc"), key("Home"), key("C-n"), text("X")}, "abcX", 4, "abcX"},
      {"Ctrl-Left", {text("ab. cd"), key("C-Left")}, "ab. cd", 4, "ab. cd"},
      {"Ctrl-B is Ctrl-Left", {text("ab. cd"), key("C-b"), key("C-b")}, "ab. cd", 0, "ab. cd"},
      {"Ctrl-Right", {text("ab. cd"), key("Home"), key("C-Right")}, "ab. cd", 4, "ab. cd"},
      {"Ctrl-F is Ctrl-Right",
       {text("ab. cd"), key("Home"), key("C-f"), key("C-f")},
       "ab. cd",
       6,
       "ab. cd"},
      {"Ctrl-End",
       {text("abcdef"), key("Home"), key("Right"), key("Right"), key("C-End")},
       "ab",
       2,
       "ab"},
      {"Ctrl-E is Ctrl-End", {text("abcdef"), key("Home"), key("Right"), key("C-e")}, "a", 1, "a"},
      {"Esc", {text("abc"), key("Escape"), pause(), text("d")}, "d", 1, "d"},
      {"Ctrl-U is Esc", {text("abc"), key("C-u")}, "", 0, ""},
      {"Tab at 3", {text("abc"), key("Tab"), text("x")}, "abc     x", 9, "abc     x"},
      {"Ctrl-I at 8",
       {text("abcdefgh"), key("C-i"), text("x")},
       "abcdefgh        x",
       17,
       "abcdefgh        x"},
      {"Ins inserts", {text("abc"), key("Home"), key("IC"), text("X")}, "Xabc", 1, "Xabc", 0, '2'},
      {"Ctrl-R inserts",
       {text("abc"), key("Home"), key("C-r"), text("X")},
       "Xabc",
       1,
       "Xabc",
       0,
       '2'},
      {"Ins twice overwrites",
       {text("abc"), key("Home"), key("IC"), key("IC"), text("X")},
       "Xbc",
       1,
       "Xbc"},
      {"Home ends insert mode", {text("abc"), key("IC"), key("Home"), text("X")}, "Xbc", 1, "Xbc"},
      {"function keys are ignored",
       {text("a"), key("F1"), key("F5"), key("F10"), key("F11"), key("F12"), text("b")},
       "ab",
       2,
       "ab"},
      {"keys that beep",
       {text("a"), key("Up"), key("Down"), key("C-Home"), key("C-NPage"), key("C-g"), key("C-l"),
        raw("\x1e"), raw("\x1f"), key("M-x"), key("S-F1"), key("C-F2"), key("M-F12")},
       "a",
       1,
       "a",
       12},
      {"more keys that beep",
       {text("a"), key("PPage"), key("NPage"), key("BTab"), key("C-PPage"), key("M-1"), key("M-0"),
        key("M--"), key("M-="), raw(std::string(1, '\0'))},
       "a",
       1,
       "a",
       9},
      {"other keys without a character are ignored",
       {text("a"), key("C-DC"), key("M-Up"), key("M-Home"), text("b")},
       "ab",
       2,
       "ab"},
      {"Alt with a key that gives no character is ignored, never Esc",
       {text("5551234"), raw("\x1b\r"), raw("\x1b\x7f"), raw("\x1b."), raw("\x1b\x15")},
       "5551234",
       7,
       "5551234"},
      {"Esc twice is Esc twice", {text("abc"), raw("\x1b\x1b"), pause(), text("d")}, "d", 1, "d"},
      {"the keypad in application mode",
       {raw("\x1bOu\x1bOp\x1bOw"), raw("\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo\x1bOX")},
       "507*+-./=",
       9,
       "507*+-./="},
  };
  Terminal terminal(80, 25, kConfig);
  int net = 0;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int promptRow = reachThePhonePrompt(terminal, ++net);
    const int beepsBefore = terminal.beeps();
    press(terminal, c.presses);
    EXPECT_TRUE(terminal.waitUntil(
        [&] {
          return terminal.row(promptRow) == trimmed(kPhonePrompt + " " + c.shown) &&
                 terminal.cursor() == Cursor{promptRow, kPhoneEntryColumn + c.cursor} &&
                 lastCursorShape(terminal.log()) == c.shape;
        },
        "the row \"" + c.shown + "\" with the cursor at " + std::to_string(c.cursor)));
    terminal.keys({"Enter"});
    EXPECT_EQ(enteredPhoneNumber(terminal, net), c.entered);
    EXPECT_EQ(terminal.beeps() - beepsBefore, c.beeps);
  }
}

// Keypad Enter ends the entry as Enter does, in the keypad's application mode that the program
// sets and in numeric mode, where terminals send a line feed (tmux, alacritty), as Ctrl-J does.
TEST(TmuxTerminalTest, KeypadEnterHandsTheAnswerOver) {
  Terminal terminal(80, 25, kConfig);
  reachThePhonePrompt(terminal, 1);
  terminal.bytes("\x1bOu\x1bOu\x1bOu\x1bOq\x1bOr\x1bOs\x1bOt\x1bOM");
  EXPECT_EQ(enteredPhoneNumber(terminal, 1), "5551234");
  reachThePhonePrompt(terminal, 2);
  terminal.bytes("5551234\n");
  EXPECT_EQ(enteredPhoneNumber(terminal, 2), "5551234");
  reachThePhonePrompt(terminal, 3);
  terminal.type("5551234");
  terminal.keys({"C-j"});
  EXPECT_EQ(enteredPhoneNumber(terminal, 3), "5551234");
  // tmux's own key, as a user of tmux sends it.
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.row(terminal.cursor().row) == kNetPrompt; },
                                 "the net prompt"));
  terminal.keys({"13", "KPEnter"});
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.row(terminal.cursor().row) == kNodePrompt; },
                                 "the node prompt after 13 and keypad Enter"));
  EXPECT_TRUE(showsRow(terminal, kNetPrompt + " 13"));
}

// While the program runs, the cursor keys and the keypad are in application mode. (tmux does
// not report modes, so a mode found set is tested on a pseudo-terminal and in the emulators.)
TEST(TmuxTerminalTest, TheKeysApplicationModesLastForTheRunOnly) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  EXPECT_EQ(terminal.format("#{keypad_cursor_flag} #{keypad_flag}"), "1 1");
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  expectGivenBack(terminal);
}

// Whether the terminal takes UTF-8 is asked of the terminal, so in the C locale on a UTF-8
// terminal a typed character is entered as its PC byte and shown as its glyph. In line mode the
// locale decides: with UTF-8 a typed character is its PC byte too, one without a PC glyph is
// refused with a beep, and escape sequences are removed from the line; in the C locale the bytes
// stay as typed.
TEST(TmuxTerminalTest, TypedCharactersAndSequencesAsTheTerminalAndTheLocaleGiveThem) {
  struct Case {
    const char* name;
    std::string before;  // the shell's settings for the program
    std::string typed;   // at the phone number prompt, then Enter
    std::string shown;   // the row of the prompt after the entry
    std::string entered;
    int beeps;
  };
  // clang-format off
  const Case cases[] = {
      {"full screen, C locale", "unset LC_ALL; export LANG=C", "NJ\xc3\x9c\xc3\x9cW",
       velmora_test::kPhonePrompt + "NJÜÜW", "NJ\x9a\x9aW", 0},
      {"full screen, a character without a PC glyph", "unset LC_ALL; export LANG=C",
       "1\xe2\x82\xacz", velmora_test::kPhonePrompt + "1z", "1z", 1},
      {"line mode, an arrow key and others in the line", "export TERM=dumb",
       "555\x1b[D12\x1bOD3\x1b[1;5C4\x1b[3~",
       velmora_test::kPhonePrompt + "555^[[D12^[OD3^[[1;5C4^[[3~", "5551234", 0},
      {"line mode, UTF-8", "export TERM=dumb", "\xc3\xa9\xe2\x82\xacz",
       velmora_test::kPhonePrompt + "é€z", "\x82z", 1},
      {"line mode, C locale", "export TERM=dumb LC_ALL=C", "\xc3\xa9z",
       velmora_test::kPhonePrompt + "éz", "\xc3\xa9z", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.before = c.before;
    Terminal terminal(80, 25, kConfig, launch);
    const int promptRow = reachThePhonePrompt(terminal, 1);
    terminal.bytes(c.typed + "\r");
    EXPECT_EQ(enteredPhoneNumber(terminal, 1), c.entered);
    EXPECT_EQ(terminal.row(promptRow), c.shown);
    EXPECT_EQ(terminal.beeps(), c.beeps);
  }
}

// Waits for the phone number prompt of the first pass, on row 14.
void answerTheFirstFourPrompts(const Terminal& terminal) {
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type("13\r19\r12\rNJNEW\r");
  ASSERT_TRUE(terminal.waitForRowAndCursor(14, kPhonePrompt, {14, kPhoneEntryColumn}));
}

TEST(TmuxTerminalTest, The256thCharacterIsRefusedWithABeep) {
  Terminal terminal(80, 25, kConfig);
  answerTheFirstFourPrompts(terminal);
  // 255 characters from column 44: 37 on row 14, 80 on rows 15 and 16, 58 on row 17.
  terminal.type(std::string(255, 'x'));
  ASSERT_TRUE(terminal.waitForRowAndCursor(17, std::string(58, 'x'), {17, 59}));
  terminal.type("y");
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.beeps() == 1; }, "a beep"));
  expectRows(terminal, 14,
             {kPhonePrompt + " " + std::string(37, 'x'), std::string(80, 'x'), std::string(80, 'x'),
              std::string(58, 'x'), ""});
  EXPECT_EQ(terminal.cursor(), (Cursor{17, 59}));
  terminal.keys({"BSpace"});
  ASSERT_TRUE(terminal.waitForRowAndCursor(17, std::string(57, 'x'), {17, 58}));
  terminal.keys({"Enter"});
  ASSERT_TRUE(terminal.waitForRow(20, "000D0013.SCR Done!"));
  EXPECT_NE(readFile(terminal.dir / "000D0013.SCR").find("|*|D" + std::string(254, 'x') + "\r\n"),
            std::string::npos);
}

TEST(TmuxTerminalTest, EchoWrapsAtColumn80AndMovesBackUpFromColumn1) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  // 47 characters fill the row from column 34: the cursor stays on column 80.
  terminal.type(std::string(47, 'a'));
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt + " " + std::string(47, 'a'), {10, 80}));
  EXPECT_EQ(terminal.row(11), "");
  terminal.type("bc");
  ASSERT_TRUE(terminal.waitForRowAndCursor(11, "bc", {11, 3}));
  terminal.keys({"Left", "Left"});
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursor() == Cursor{11, 1}; }, "column 1"));
  terminal.keys({"Left"});
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursor() == Cursor{10, 80}; }, "column 80"));
  terminal.keys({"Home"});
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursor() == Cursor{10, 34}; }, "Home"));
  terminal.keys({"End"});
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursor() == Cursor{11, 3}; }, "End"));
  terminal.keys({"BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(terminal.waitForRowAndCursor(11, "", {10, 80}));
  EXPECT_EQ(terminal.row(10), kNetPrompt + " " + std::string(46, 'a'));
  // A row filled to column 80, then Enter: the line end moves on one row, no empty row between.
  terminal.type("a\r");
  ASSERT_TRUE(terminal.waitForRowAndCursor(13, kNetPrompt, {13, 34}));
  expectRows(terminal, 10,
             {kNetPrompt + " " + std::string(47, 'a'), "", "Redo from start", kNetPrompt, ""});
}

// Five passes scroll rows 1 to 24; the key-label line of Ctrl-T stays on row 25 until a second
// Ctrl-T blanks it, and neither moves the cursor.
TEST(TmuxTerminalTest, KeyLabelLineOnRow25StaysWhileTheWindowScrolls) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  const std::string labels =
      "1       2       3       4       5       6       7       8       9       10";
  terminal.keys({"C-t"});
  ASSERT_TRUE(terminal.waitForRow(25, labels));
  EXPECT_EQ(terminal.cursor(), (Cursor{10, 34}));
  for (int pass = 0; pass < 5; ++pass) terminal.type(kPassAnswers);
  // Once the window is full every pass ends with its prompt on row 24: the screen is awaited
  // only after the fifth script is reported.
  ASSERT_TRUE(terminal.waitUntil([&] { return occurrences(terminal.log(), "Done!") == 5; },
                                 "the fifth script"));
  // 5 passes of 9 rows from row 10: the prompt of the sixth is on row 24 after 30 scrolls.
  ASSERT_TRUE(terminal.waitForRowAndCursor(24, kNetPrompt, {24, 34}));
  expectRows(terminal, 1,
             std::vector<std::string>(kPassRows.end() - 4, kPassRows.end()) + kPassRows +
                 kPassRows + std::vector<std::string>{"", kNetPrompt, labels});
  terminal.keys({"C-t"});
  ASSERT_TRUE(terminal.waitForRow(25, ""));
  EXPECT_EQ(terminal.cursor(), (Cursor{24, 34}));
  terminal.keys({"C-t"});
  ASSERT_TRUE(terminal.waitForRow(25, labels));
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  // The end blanks row 25, the key-label line with it.
  expectEndedAt(terminal, {24, 1});
  EXPECT_EQ(terminal.row(25), "");
  expectRows(terminal, 22, {kNetPrompt + " *Break*", "Hit any key to return to system"});
}

TEST(TmuxTerminalTest, StartOnTheLastRowScrollsOnceAndLeavesRow25Alone) {
  Launch launch;
  launch.before = "i=1; while [ $i -le 24 ]; do echo L$i; i=$((i+1)); done; printf L25";
  Terminal terminal(80, 25, kConfig, launch);
  // The cursor was on row 25, column 4: the window scrolls once, then the output begins at
  // column 4 of row 24 with the banner's first line end.
  ASSERT_TRUE(terminal.waitForRowAndCursor(24, kNetPrompt, {24, 34}));
  expectRows(terminal, 1,
             {"L11", "L12", "L13", "L14", "L15", "L16", "L17", "L18", "L19", "L20", "L21", "L22",
              "L23", "L24"});
  expectRows(terminal, 15, kBanner + std::vector<std::string>{"", kNetPrompt, "L25"});
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  expectEndedAt(terminal, {24, 1});
  expectRows(terminal, 22,
             {kNetPrompt + " *Break*", "Hit any key to return to system", "[END]", ""});
}

TEST(TmuxTerminalTest, WithoutCredentialsTheHelpScreenEndsTheRunWithoutAKeyPrompt) {
  Terminal terminal(80, 25, "");
  // The banner and the help screen are 28 lines: the window has scrolled five times.
  expectEndedAt(terminal, {24, 1}, 1);
  EXPECT_TRUE(terminal.errors().starts_with("velmora: config.qx: not found in "))
      << terminal.errors();
  expectRows(terminal, 1, {kBanner[5], kBanner[6], kBanner[7]});
  expectRows(terminal, 4, kHelpScreen);
  EXPECT_EQ(terminal.row(25), "");
}

TEST(TmuxTerminalTest, AnswersFromAFileShowTheDialogueOnTheScreen) {
  Launch launch;
  launch.redirections = "< answers";
  launch.answers = "13\r19\r";
  Terminal terminal(80, 25, kConfig, launch);
  // The input ends at the speed prompt: the help screen follows, then the end, with no key.
  expectEndedAt(terminal, {24, 1}, 1);
  EXPECT_EQ(terminal.errors(), "velmora: the answers ended inside a pass: 2 answers and no 3rd\n");
  expectRows(terminal, 1,
             {"", kNetPrompt + " 13", kNodePrompt + " 19", kSpeedPrompt, "", kHelpScreen[2]});
  EXPECT_FALSE(fs::exists(terminal.dir / "000D0013.SCR"));
}

TEST(TmuxTerminalTest, DialogueToAFileWhileTheEntriesAreTypedOnTheScreen) {
  Launch launch;
  launch.redirections = "> out";
  Terminal terminal(80, 25, kConfig, launch);
  const std::string firstPrompt = kNetPrompt + " ";
  auto written = [&] { return readFile(terminal.dir / "out"); };
  ASSERT_TRUE(terminal.waitUntil([&] { return written().ends_with(firstPrompt); },
                                 "the first prompt in the file"));
  terminal.type(kPassAnswers);
  ASSERT_TRUE(terminal.waitUntil([&] { return written().ends_with("\r\n" + firstPrompt); },
                                 "the second pass in the file"));
  // Only the echo is on the screen, each entry on a row of its own; the terminal may show it a
  // little after the file has the next prompt.
  terminal.waitUntil([&] { return terminal.cursor() == Cursor{6, 1}; }, "the echo of the pass");
  expectRows(terminal, 1, {"13", "19", "12", "NJNEW", "5551234", ""});
  EXPECT_EQ(terminal.cursor(), (Cursor{6, 1}));
  terminal.type("7");
  terminal.keys({"C-c"});
  // The break goes to the file after the prompt; the run ends at once, without the key prompt.
  expectEndedAt(terminal, {6, 2});
  EXPECT_EQ(terminal.row(6), "7[END]");
  std::string dialogue;
  for (const std::string& line : kBanner) dialogue += line + "\r\n";
  for (const std::string& line : kPassRows) dialogue += line + "\r\n";
  // The typed 7 went to the screen only: the line reaches the file at Enter.
  EXPECT_EQ(written(), dialogue + "\r\n" + firstPrompt + "*Break*");
}

// The lines as rows of the given width: a line of exactly that many characters fills one row.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, size_t width) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    size_t at = 0;
    do {
      rows.push_back(trimmed(line.substr(at, width)));
      at += width;
    } while (at < line.size());
  }
  return rows;
}

// The text window is as wide and as high as the terminal; the key-label line has a field of
// eight columns for each function key that fits, up to F10.
TEST(TmuxTerminalTest, WindowTakesTheSizeOfTheTerminal) {
  struct Case {
    int columns;
    int rows;
    std::string labels;
  };
  const Case cases[] = {
      {40, 25, "1       2       3       4       5"},
      {100, 30, "1       2       3       4       5       6       7       8       9       10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal terminal(c.columns, c.rows, kConfig);
    const std::vector<std::string> stream =
        wrapped(kBanner + kPassRows + std::vector<std::string>{"", kNetPrompt},
                static_cast<size_t>(c.columns));
    // The window shows the last rows of the stream when it holds more than fit.
    const size_t window = static_cast<size_t>(c.rows - 1);
    const size_t first = stream.size() > window ? stream.size() - window : 0;
    const int promptRow = static_cast<int>(stream.size() - first);
    ASSERT_TRUE(terminal.waitUntil([&] { return terminal.cursor().column == 34; }, "the prompt"));
    terminal.type(kPassAnswers);
    ASSERT_TRUE(terminal.waitUntil(
        [&] {
          return terminal.row(promptRow) == kNetPrompt &&
                 terminal.cursor() == Cursor{promptRow, 34};
        },
        "the second pass"));
    expectRows(terminal, 1,
               std::vector<std::string>(stream.begin() + static_cast<std::ptrdiff_t>(first),
                                        stream.end()));
    terminal.keys({"C-t"});
    ASSERT_TRUE(terminal.waitForRow(c.rows, c.labels));
    terminal.keys({"C-c"});
    terminal.pressKeyUntilEnded("Enter");
    expectEndedAt(terminal, {std::min(promptRow + 2, c.rows - 1), 1});
    EXPECT_EQ(terminal.row(c.rows), "");
  }
}

// A termination signal during an entry ends the run through the common end, the terminal given
// back and what was typed left standing, and then the process by that signal; at the key prompt
// the run was ending already, after a break, with exit status 0.
TEST(TmuxTerminalTest, TerminationSignalsEndTheRunAndGiveTheTerminalBack) {
  struct Case {
    int signal;
    bool atKeyPrompt;
    std::string row10;  // with the shell's mark where it went on
  };
  const Case cases[] = {
      {SIGTERM, false, kNetPrompt + " 12[END]"},
      {SIGHUP, false, kNetPrompt + " 12[END]"},
      {SIGTERM, true, kNetPrompt + " 12*Break*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signal << (c.atKeyPrompt ? " at the key prompt" : ""));
    Terminal terminal(80, 25, kConfig);
    ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
    terminal.type("12");
    terminal.keys({"Home"});
    ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt + " 12", {10, 34}));
    if (c.atKeyPrompt) {
      terminal.keys({"C-c"});
      ASSERT_TRUE(terminal.waitForRow(11, "Hit any key to return to system"));
    }
    kill(terminal.programPid(), c.signal);
    expectEndedAt(terminal, c.atKeyPrompt ? Cursor{12, 1} : Cursor{10, 36},
                  c.atKeyPrompt ? 0 : 128 + c.signal);
    EXPECT_EQ(terminal.errors(), "");
    EXPECT_EQ(terminal.row(10), c.row10);
  }
}

// With the answers from a pipe the terminal keeps its signal keys: Ctrl-C while the program
// waits for input ends the run through the common end, and then the process by SIGINT, so that a
// calling shell stops as well.
TEST(TmuxTerminalTest, CtrlCWhileWaitingForRedirectedInputEndsTheRun) {
  Launch launch;
  launch.before = "mkfifo answers; sleep 600 > answers &";
  launch.redirections = "< answers";
  Terminal terminal(80, 25, kConfig, launch);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.keys({"C-c"});
  expectEndedAt(terminal, {10, 34}, 128 + SIGINT);
  EXPECT_EQ(terminal.errors(), "");
}

TEST(TmuxTerminalTest, ResizingTheWindowDoesNotDisturbTheRun) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type("13\r19\r");
  ASSERT_TRUE(terminal.waitForRowAndCursor(12, kSpeedPrompt, {12, 28}));
  terminal.resize(60, 20);
  terminal.type("12\rNJNEW\r");
  terminal.resize(80, 25);
  terminal.type("5551234\r");
  ASSERT_TRUE(terminal.waitUntil([&] { return fs::exists(terminal.dir / "000D0013.SCR"); },
                                 "the script file"));
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  EXPECT_EQ(terminal.waitForEnd(), 0);
  EXPECT_TRUE(terminal.modesRestored());
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
}

// The row on which the screen shows this text, or 0.
int rowShowing(const Terminal& terminal, const std::string& text) {
  const std::vector<std::string> rows = terminal.screen();
  const auto found = std::find(rows.begin(), rows.end(), text);
  return found == rows.end() ? 0 : static_cast<int>(found - rows.begin() + 1);
}

// Ends the run with Ctrl-C at a prompt and the key, then has the shell note how it ended.
void breakAndFinishInTheShell(const Terminal& terminal) {
  terminal.keys({"C-c"});
  ASSERT_TRUE(terminal.waitUntil(
      [&] { return rowShowing(terminal, "Hit any key to return to system") != 0; },
      "the key prompt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  terminal.keys({"Enter"});
  ASSERT_TRUE(terminal.waitForTheShellsPrompt());
  terminal.finishInTheShell();
}

// Answers typed right after the command, before the program has the terminal, reach the
// prompts as typed: each Enter ends its entry.
TEST(TmuxTerminalTest, KeysTypedBeforeTheProgramStartsKeepTheirEnterKeys) {
  Launch launch;
  launch.jobControl = true;
  Terminal terminal(80, 25, kConfig, launch);
  terminal.startFromTheShell(kPassAnswers + "7");
  ASSERT_TRUE(
      terminal.waitUntil([&] { return terminal.row(terminal.cursor().row) == kNetPrompt + " 7"; },
                         "the second pass with the 7 typed ahead"));
  EXPECT_NE(rowShowing(terminal, "000D0013.SCR Done!"), 0);
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
  EXPECT_EQ(rowShowing(terminal, "Redo from start"), 0);
  breakAndFinishInTheShell(terminal);
  expectGivenBack(terminal);
}

// While the program is stopped, the shell has the terminal in the modes it had before.
void expectTheShellsModesWhileStopped(const Terminal& terminal) {
  terminal.type("stty -g > .modes-stopped\r");
  ASSERT_TRUE(terminal.waitUntil([&] { return !readFile(terminal.dir / ".modes-stopped").empty(); },
                                 "the modes while stopped"));
  EXPECT_EQ(readFile(terminal.dir / ".modes-stopped"), readFile(terminal.dir / ".modes-before"));
}

// A stop from outside gives the terminal back while the program is stopped; after fg the
// program takes it again, draws the entry in progress anew and goes on with it.
TEST(TmuxTerminalTest, StoppedAndContinuedFromAShellTheEntryGoesOn) {
  Launch launch;
  launch.jobControl = true;
  launch.before = "i=1; while [ $i -le 30 ]; do echo L$i; i=$((i+1)); done";
  Terminal terminal(80, 25, kConfig, launch);
  terminal.startFromTheShell();
  ASSERT_TRUE(terminal.waitUntil([&] { return rowShowing(terminal, kNetPrompt) == 24; },
                                 "the first prompt"));
  const int entryColumn = static_cast<int>(kAccessPrompt.size()) + 2;
  terminal.type("13\r19\r12\rNJ");
  ASSERT_TRUE(terminal.waitForRowAndCursor(24, kAccessPrompt + " NJ", {24, entryColumn + 2}));
  terminal.keys({"C-t", "IC"});
  const std::string labels =
      "1       2       3       4       5       6       7       8       9       10";
  ASSERT_TRUE(terminal.waitForRow(25, labels));

  kill(terminal.programPid(), SIGTSTP);
  ASSERT_TRUE(terminal.waitForTheShellsPrompt());
  EXPECT_EQ(terminal.format("#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} "
                            "#{keypad_cursor_flag} #{keypad_flag}"),
            "0 24 1 0 0");
  EXPECT_EQ(lastCursorShape(terminal.log()), '0');
  expectTheShellsModesWhileStopped(terminal);

  terminal.type("fg\r");
  // The entry goes on on the row below the shell's, in insert mode, with the key-label line.
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        const Cursor at = terminal.cursor();
        return at.column == entryColumn + 2 && terminal.row(at.row) == kAccessPrompt + " NJ" &&
               terminal.row(25) == labels && lastCursorShape(terminal.log()) == '2';
      },
      "the entry drawn again"));
  terminal.keys({"Home"});
  terminal.type("NJNEW\r5551234\r");
  ASSERT_TRUE(terminal.waitUntil([&] { return rowShowing(terminal, "000D0013.SCR Done!") != 0; },
                                 "the script file"));
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
  EXPECT_EQ(terminal.row(25), labels);
  breakAndFinishInTheShell(terminal);
  expectGivenBack(terminal);
}

// Started as a background job, the program is stopped at its first use of the terminal, which
// stays as the shell has it; after fg the program takes it, draws its start once, and the
// dialogue goes on.
TEST(TmuxTerminalTest, StartedInTheBackgroundItGoesOnAfterFg) {
  Launch launch;
  launch.jobControl = true;
  Terminal terminal(80, 25, kConfig, launch);
  terminal.startInTheBackground();
  const std::string stat = "/proc/" + std::to_string(terminal.programPid()) + "/stat";
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        const std::string fields = readFile(stat);
        const size_t name = fields.rfind(')');
        return name != std::string::npos && fields.compare(name + 1, 3, " T ") == 0;
      },
      "the job to be stopped"));
  expectTheShellsModesWhileStopped(terminal);

  terminal.type("fg\r");
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        return terminal.row(terminal.cursor().row) == kNetPrompt && terminal.cursor().column == 34;
      },
      "the first prompt"));
  const std::vector<std::string> rows = terminal.screen();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), kNetPrompt), 1);
  terminal.type(kPassAnswers);
  ASSERT_TRUE(terminal.waitUntil([&] { return rowShowing(terminal, "000D0013.SCR Done!") != 0; },
                                 "the script file"));
  EXPECT_EQ(readFile(terminal.dir / "000D0013.SCR").size(), 158u);
  EXPECT_EQ(rowShowing(terminal, "Redo from start"), 0);
  breakAndFinishInTheShell(terminal);
  expectGivenBack(terminal);
}

// Every other signal that would end the process gives the terminal back: the ones a run takes
// as a request to end through the common end, and then by the signal, and the faults, which end
// the process as the signal does once the terminal is back. The run has scrolled, so a scroll
// region is set, and waits in insert mode, so the cursor has another shape.
TEST(TmuxTerminalTest, EverySignalThatEndsTheRunGivesTheTerminalBack) {
  struct Case {
    int signal;
    int status;
  };
  const Case cases[] = {
      {SIGINT, 130},       {SIGQUIT, 131}, {SIGUSR1, 138}, {SIGUSR2, 140}, {SIGALRM, 142},
      {SIGVTALRM, 154},    {SIGPROF, 155}, {SIGXCPU, 152}, {SIGIO, 157},   {SIGPWR, 158},
      {SIGRTMIN + 3, 165}, {SIGSEGV, 139}, {SIGBUS, 135},  {SIGILL, 132},  {SIGFPE, 136},
      {SIGABRT, 134},      {SIGSYS, 159},  {SIGTRAP, 133},
  };
  Launch launch;
  launch.before = "ulimit -c 0; i=1; while [ $i -le 30 ]; do echo L$i; i=$((i+1)); done";
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Terminal terminal(80, 25, kConfig, launch);
    ASSERT_TRUE(terminal.waitForRowAndCursor(24, kNetPrompt, {24, 34}));
    terminal.type("12");
    terminal.keys({"IC"});
    ASSERT_TRUE(
        terminal.waitUntil([&] { return lastCursorShape(terminal.log()) == '2'; }, "insert mode"));
    kill(terminal.programPid(), c.signal);
    EXPECT_EQ(terminal.waitForEnd(), c.status);
    EXPECT_TRUE(terminal.modesRestored());
    EXPECT_EQ(terminal.format("#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} "
                              "#{keypad_cursor_flag} #{keypad_flag}"),
              "0 24 1 0 0");
    EXPECT_EQ(lastCursorShape(terminal.log()), '0');
  }
}

// On a terminal wider than the console's column count holds, the window is as wide as that
// count allows: an entry wraps there, and the break after it shows.
TEST(TmuxTerminalTest, WideTerminalsWrapAtTheWidestColumnTheConsoleHolds) {
  for (const int columns : {255, 300}) {
    SCOPED_TRACE(columns);
    Terminal terminal(columns, 25, kConfig);
    ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
    terminal.type(std::string(222, 'x'));
    ASSERT_TRUE(terminal.waitForRowAndCursor(11, "x", {11, 2}));
    EXPECT_EQ(terminal.row(10), kNetPrompt + " " + std::string(221, 'x'));
    terminal.keys({"C-c"});
    ASSERT_TRUE(terminal.waitForRow(12, "Hit any key to return to system"));
    EXPECT_EQ(terminal.row(11), "x*Break*");
    terminal.pressKeyUntilEnded("Enter");
    expectEndedAt(terminal, {13, 1});
  }
}

// The program takes each new size of the window at once: the entry in progress is drawn again
// at the new width, the key-label line moves to the new last row, and later output wraps and
// scrolls in the new size.
TEST(TmuxTerminalTest, ANewWindowSizeIsTakenAtOnce) {
  Terminal terminal(80, 25, kConfig);
  answerTheFirstFourPrompts(terminal);
  const std::string entry = std::string(30, '1') + std::string(30, '2');
  terminal.type(entry);
  terminal.keys({"C-t"});
  ASSERT_TRUE(terminal.waitForRowAndCursor(15, std::string(23, '2'), {15, 24}));

  // 43 columns of prompt and 60 of entry at a width of 50: 50, 50 and 3.
  terminal.resize(50, 15);
  const std::string labels50 = "1       2       3       4       5       6";
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        const Cursor at = terminal.cursor();
        return at.column == 4 && at.row >= 3 && terminal.row(at.row) == std::string(3, '2') &&
               terminal.row(at.row - 1) == std::string(23, '1') + std::string(27, '2') &&
               terminal.row(at.row - 2) == kPhonePrompt + " " + std::string(7, '1') &&
               terminal.row(15) == labels50;
      },
      "the entry at a width of 50 and the key-label line on row 15"));
  for (int row = terminal.cursor().row + 1; row < 15; ++row) EXPECT_EQ(terminal.row(row), "");
  terminal.type("3\r");
  // The file exists from its creation on; its phone number comes with the whole script.
  EXPECT_TRUE(terminal.waitUntil(
      [&] {
        return readFile(terminal.dir / "000D0013.SCR").find("|*|D" + entry + "3\r\n") !=
               std::string::npos;
      },
      "the script file with the phone number"));
  // The report and the next prompt scroll rows 1 to 14; row 15 keeps the key-label line.
  ASSERT_TRUE(terminal.waitForRowAndCursor(14, kNetPrompt, {14, 34}));
  EXPECT_EQ(terminal.row(12), "000D0013.SCR Done!");
  EXPECT_EQ(terminal.row(15), labels50);

  terminal.type("12");
  terminal.resize(100, 30);
  const std::string labels100 =
      "1       2       3       4       5       6       7       8       9       10";
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        const Cursor at = terminal.cursor();
        return at.column == 36 && terminal.row(at.row) == kNetPrompt + " 12" &&
               terminal.row(30) == labels100;
      },
      "the entry at a width of 100 and the key-label line on row 30"));
  terminal.type(std::string(70, 'x'));
  ASSERT_TRUE(terminal.waitUntil(
      [&] {
        const Cursor at = terminal.cursor();
        return at == Cursor{at.row, 6} && terminal.row(at.row) == std::string(5, 'x') &&
               terminal.row(at.row - 1) == kNetPrompt + " 12" + std::string(65, 'x');
      },
      "the entry wrapping at column 100"));
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  EXPECT_EQ(terminal.waitForEnd(), 0);
  EXPECT_TRUE(terminal.modesRestored());
}

// A window shrunk while an answer wraps and grown back shows what it showed before: the window
// is drawn again whole after each new size, the rows above the prompt from what the program drew.
TEST(TmuxTerminalTest, AWindowShrunkAndGrownBackShowsWhatItShowedBefore) {
  Terminal terminal(80, 25, kConfig);
  answerTheFirstFourPrompts(terminal);
  const std::string entry = std::string(50, 'a') + std::string(10, 'b');
  terminal.type(entry);
  ASSERT_TRUE(
      terminal.waitForRowAndCursor(15, std::string(13, 'a') + std::string(10, 'b'), {15, 24}));
  const std::vector<std::string> before = terminal.screen();

  // 43 columns of prompt and 60 of entry at a width of 30: four rows from row 14 on.
  terminal.resize(30, 25);
  ASSERT_TRUE(
      terminal.waitForRowAndCursor(17, std::string(3, 'a') + std::string(10, 'b'), {17, 14}));
  EXPECT_EQ(terminal.row(16), std::string(30, 'a'));
  EXPECT_EQ(terminal.row(13), kAccessPrompt.substr(0, 30));
  EXPECT_EQ(terminal.row(10), kNetPrompt.substr(0, 30));
  for (int row = 18; row < 25; ++row) EXPECT_EQ(terminal.row(row), "") << row;

  terminal.resize(80, 25);
  ASSERT_TRUE(terminal.waitUntil([&] { return terminal.screen() == before; },
                                 "the screen as it was before the shrinking"));
  EXPECT_EQ(terminal.cursor(), (Cursor{15, 24}));
  terminal.type("\r");
  EXPECT_TRUE(terminal.waitUntil(
      [&] {
        return readFile(terminal.dir / "000D0013.SCR").find("|*|D" + entry + "\r\n") !=
               std::string::npos;
      },
      "the script file with the phone number"));
  terminal.keys({"C-c"});
  terminal.pressKeyUntilEnded("Enter");
  expectGivenBack(terminal);
}

// What reaches the terminal while the user types: a character typed at the end of the line is
// that character alone, and a group typed faster than it is shown is placed and drawn at once.
TEST(TmuxTerminalTest, TypingSendsTheFewestBytes) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt, {10, 34}));
  terminal.type("0123456789");
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt + " 0123456789", {10, 44}));
  size_t before = terminal.log().size();
  terminal.type("x");
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt + " 0123456789x", {10, 45}));
  EXPECT_TRUE(terminal.waitForSent(before, "x"));

  terminal.keys({"Home", "IC"});
  ASSERT_TRUE(
      terminal.waitUntil([&] { return lastCursorShape(terminal.log()) == '2'; }, "insert mode"));
  before = terminal.log().size();
  terminal.type("abcd");
  ASSERT_TRUE(terminal.waitForRowAndCursor(10, kNetPrompt + " abcd0123456789x", {10, 38}));
  ASSERT_TRUE(terminal.waitUntil(
      [&] { return terminal.log().find("abcd0123456789x", before) != std::string::npos; },
      "the group drawn"));
  const std::string sent = terminal.log().substr(before);
  EXPECT_NE(sent.find("abcd0123456789x"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("0123456789x"), sent.rfind("0123456789x")) << sent;  // drawn once
}

// Sessions of the program on a pseudo-terminal that the test plays at random, from a fixed seed:
// sizes from 1x1 to 300x100, cursor reports right, absent and absurd, stops and goings on, new
// sizes, and keys typed or pasted at random moments. Whatever happens, the run ends as asked,
// without a broken promise or a sanitizer's report, and leaves the terminal's modes as found.
// VELMORA_SESSIONS and VELMORA_SESSION_SEED change the count and the seed.
class TerminalPlayer {
 public:
  TerminalPlayer(unsigned seed, const fs::path& dir) : random_(seed) {
    winsize size = randomSize();
    if (openpty(&master_, &device_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "no pty";
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(device_, F_SETFD, FD_CLOEXEC);
    tcgetattr(device_, &modesBefore_);
    const int policy = pick(4);
    answersModes_ = policy != 0;
    found_ = {pick(2) == 1, pick(2) == 1, pick(3)};
    start(dir);
  }
  ~TerminalPlayer() {
    if (pid_ > 0) {
      signal(SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(device_);
    close(master_);
  }
  TerminalPlayer(const TerminalPlayer&) = delete;
  TerminalPlayer& operator=(const TerminalPlayer&) = delete;

  // One random event; false once the program has ended.
  bool act() {
    switch (pick(9)) {
      case 0:
      case 1:
      case 2:
        type(randomKeys());
        break;
      case 3:
        type(randomPaste());
        break;
      case 4: {
        winsize size = randomSize();
        ioctl(master_, TIOCSWINSZ, &size);
        break;
      }
      case 5:
      case 6:
        signal(pick(2) == 0 ? SIGSTOP : SIGTSTP);
        play(pick(50));
        signal(SIGCONT);
        break;
      default:
        break;
    }
    play(pick(40));
    return !ended();
  }

  // Ends the run with Ctrl-C and a key, or with a termination request; the exit status.
  int finish() {
    const bool terminate = pick(4) == 0;
    if (terminate) signal(SIGTERM);
    // Ctrl-C right after a lone Esc is Alt with Ctrl-C, which does nothing: it is typed again
    // after a pause, and a key for the key prompt after each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      signal(SIGCONT);
      play(100);
      if (!terminate) type("\x03");
      play(300);
      if (!terminate) type("x");
    }
    if (!ended()) {
      ADD_FAILURE() << "the program did not end";
      return -1;
    }
    received_ += velmora_test::everythingWritten(master_, device_);
    return exitStatus_;
  }

  // Reads what the program writes for about so many milliseconds, and answers its requests:
  // the modes once, as the session found them, if it answers them, and each cursor request.
  void play(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
      pollfd readable{master_, POLLIN, 0};
      if (poll(&readable, 1, 2) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return;
      received_.append(chunk, static_cast<size_t>(n));
      for (size_t at = received_.find("\x1b[6n", answered_); at != std::string::npos;
           at = received_.find("\x1b[6n", answered_)) {
        answered_ = at + 4;
        std::string answer;
        if (answersModes_ && !modesAnswered_ &&
            received_.rfind("\x1b[?1$p", at) != std::string::npos) {
          modesAnswered_ = true;
          answer += std::string("\x1b[?1;") + (found_.cursorKeys ? "1" : "2") + "$y";
          answer += std::string("\x1b[?66;") + (found_.keypad ? "1" : "2") + "$y";
          if (found_.style > 0) answer += "\x1bP1$r" + std::to_string(found_.style) + " q\x1b\\";
        }
        answer += cursorAnswer();
        type(answer);
      }
    } while (std::chrono::steady_clock::now() < until);
  }

  const std::string& received() const { return received_; }
  bool modesAsBefore() const {
    termios after{};
    tcgetattr(device_, &after);
    return after.c_iflag == modesBefore_.c_iflag && after.c_oflag == modesBefore_.c_oflag &&
           after.c_cflag == modesBefore_.c_cflag && after.c_lflag == modesBefore_.c_lflag &&
           std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(modesBefore_.c_cc));
  }
  // The modes that the program's sequences leave on the terminal, as the test found them.
  struct Modes {
    bool cursorKeys = false;
    bool keypad = false;
    int altSaved = 0;  // saves of xterm's Alt less its restores
    bool cursorVisible = true;
    bool fullRegion = true;
    bool autowrap = true;
    int cursorStyle = 0;
    bool operator==(const Modes&) const = default;
  };
  Modes modesFound() const {
    if (!answersModes_) return {};
    return {found_.cursorKeys, found_.keypad, 0, true, true, true, found_.style};
  }
  Modes modesLeft() const {
    Modes modes = modesFound();
    for (size_t at = received_.find('\x1b'); at != std::string::npos;
         at = received_.find('\x1b', at + 1)) {
      const std::string_view rest = std::string_view(received_).substr(at);
      if (rest.starts_with("\x1b[?1h")) modes.cursorKeys = true;
      if (rest.starts_with("\x1b[?1l")) modes.cursorKeys = false;
      if (rest.starts_with("\x1b=")) modes.keypad = true;
      if (rest.starts_with("\x1b>")) modes.keypad = false;
      if (rest.starts_with("\x1b[?1036s")) ++modes.altSaved;
      if (rest.starts_with("\x1b[?1036r")) --modes.altSaved;
      if (rest.starts_with("\x1b[?25h")) modes.cursorVisible = true;
      if (rest.starts_with("\x1b[?25l")) modes.cursorVisible = false;
      if (rest.starts_with("\x1b[?7h")) modes.autowrap = true;
      if (rest.starts_with("\x1b[?7l")) modes.autowrap = false;
      if (rest.starts_with("\x1b[r")) modes.fullRegion = true;
      int first = 0, second = 0, length = 0;
      char final = 0;
      const std::string sequence(rest.substr(0, 16));
      if (std::sscanf(sequence.c_str(), "\x1b[%d;%d%c", &first, &second, &final) == 3 &&
          final == 'r') {
        modes.fullRegion = false;
      }
      if (std::sscanf(sequence.c_str(), "\x1b[%d q%n", &first, &length) == 1 && length > 0) {
        modes.cursorStyle = first;
      }
    }
    return modes;
  }

 private:
  struct Found {
    bool cursorKeys;
    bool keypad;
    int style;  // 0: no style reported
  };

  // Only the program's own process, while it runs.
  void signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }

  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  winsize randomSize() {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(1 + pick(300));
    size.ws_row = static_cast<unsigned short>(1 + pick(100));
    columns_ = size.ws_col;
    rows_ = size.ws_row;
    return size;
  }

  std::string randomKeys() {
    static const char* const kKeys[] = {
        "1",      "3",       "13",       "x",      "\r",        "\n",          "\x7f",    "\t",
        "\x1b",   "\x1b[A",  "\x1b[D",   "\x1bOD", "\x1b[H",    "\x1b[4~",     "\x1b[2~", "\x1b[3~",
        "\x1bOd", "\x1b[8^", "\x1b[P",   "\x1bOM", "\x1b[1;5D", "\x05",        "\x14",    "\x12",
        "\x15",   "\x1bx",   "\xc3\xa9", "\xe9",   "\x1b[M",    "\x1b[99;99R", "NJNEW",   "5551234",
    };
    std::string keys;
    for (int count = 1 + pick(5); count > 0; --count) keys += kKeys[pick(std::size(kKeys))];
    return keys;
  }

  std::string randomPaste() {
    std::string paste;
    for (int count = 1 + pick(300); count > 0; --count) {
      paste += pick(20) == 0 ? '\r' : static_cast<char>('0' + pick(10));
    }
    return paste;
  }

  // The answer to a cursor request: right, on the last row past column 1, absurd, or none.
  std::string cursorAnswer() {
    switch (pick(6)) {
      case 0:
        return "";
      case 1:
        return "\x1b[9999;9999R";
      case 2:
        return "\x1b[0;0R";
      case 3:
        return "\x1b[" + std::to_string(rows_) + ";" + std::to_string(1 + pick(columns_)) + "R";
      default:
        return "\x1b[" + std::to_string(1 + pick(rows_)) + ";" +
               std::to_string(1 + pick(columns_)) + "R";
    }
  }

  void start(const fs::path& dir) {
    const std::string program = velmora_test::programUnderTest();
    const std::string directory = dir.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<std::string> variables = {"TERM=xterm-256color", "LC_ALL=C.UTF-8",
                                          "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        variables.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(device_, TIOCSCTTY, 0);
      dup2(device_, 0);
      dup2(device_, 1);
      dup2(device_, 2);
      if (chdir(directory.c_str()) != 0) _exit(126);
      execve(argv[0], argv, environment.data());
      _exit(127);
    }
  }

  void type(const std::string& bytes) {
    if (!bytes.empty() && write(master_, bytes.data(), bytes.size()) < 0) return;
  }

  bool ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  std::mt19937 random_;
  int master_ = -1;
  int device_ = -1;
  termios modesBefore_{};
  int columns_ = 80;
  int rows_ = 25;
  bool answersModes_ = false;
  bool modesAnswered_ = false;
  Found found_{};
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  std::string received_;
  size_t answered_ = 0;
};

unsigned environmentNumber(const char* name, unsigned otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::stoul(value)) : otherwise;
}

TEST(TmuxTerminalSessionsTest, RandomSessionsEndAsAskedAndGiveTheTerminalBack) {
  // The program under another architecture's emulator is slower: fewer sessions.
  const bool emulated = std::getenv("VELMORA_PROGRAM") != nullptr;
  if (velmora_test::programUnderTest().ends_with("velmora-wine"))
    GTEST_SKIP() << "no Linux terminal";
  const unsigned sessions = environmentNumber("VELMORA_SESSIONS", emulated ? 20 : 200);
  const unsigned seed = environmentNumber("VELMORA_SESSION_SEED", 20270104);
  std::atomic<unsigned> next = 0;
  auto player = [&] {
    for (unsigned session = next++; session < sessions; session = next++) {
      SCOPED_TRACE("session " + std::to_string(session) + " of seed " + std::to_string(seed));
      const velmora_test::TemporaryDirectory dir("velmora-session");
      writeFile(dir.path() / "config.qx", kConfig);
      TerminalPlayer terminal(seed + session, dir.path());
      terminal.play(100);
      for (int events = 0; events < 12 && terminal.act(); ++events) {
      }
      const int status = terminal.finish();
      const std::string& received = terminal.received();
      const std::string tail = testing::PrintToString(
          received.substr(received.size() - std::min<size_t>(received.size(), 600)));
      // Ctrl-C typed while a stop had given the terminal back is SIGINT; an answer too large for
      // its field ends the run with the help screen and a line that says why.
      const bool causeLine = received.find("velmora: ") != std::string::npos;
      EXPECT_TRUE(status == 0 || (status == 1 && causeLine) || status == 128 + SIGINT ||
                  status == 128 + SIGTERM)
          << "exit status " << status << ", the end of what the terminal received: " << tail;
      EXPECT_EQ(received.find("Sanitizer"), std::string::npos) << tail;
      EXPECT_EQ(received.find("runtime error"), std::string::npos) << tail;
      EXPECT_TRUE(terminal.modesAsBefore());
      EXPECT_EQ(terminal.modesLeft(), terminal.modesFound()) << tail;
    }
  };
  std::vector<std::thread> players;
  for (int i = 0; i < 8; ++i) players.emplace_back(player);
  for (std::thread& thread : players) thread.join();
}

}  // namespace
}  // namespace terminal_test
