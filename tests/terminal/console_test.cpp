// The program on a terminal, checked only by what the rows show, so that the same tests hold for
// the Linux program and for the Windows program on the console that Wine makes of the terminal
// (VELMORA_PROGRAM): a pass, the editing keys, Ctrl-C at a prompt, and the screen's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/terminal_session.h"

namespace terminal_test {
namespace {

using velmora_test::kConfig;

const std::string kNetPrompt = "Enter net number: (Ctl-C to end)";
constexpr int kFirstPromptRow = 10;  // after the banner, from a fresh pane
constexpr int kEntryColumn = 34;

std::string promptWith(const std::string& entry) { return kNetPrompt + " " + entry; }

// Waits for the first prompt and for the terminal to stop echoing: Wine's console takes the
// terminal into raw mode only when the program first waits for a key, and keys typed before
// that are echoed by the terminal itself.
bool waitForFirstPrompt(const Terminal& terminal) {
  const std::string tty = terminal.format("#{pane_tty}");
  return terminal.waitForRow(kFirstPromptRow, kNetPrompt) &&
         terminal.waitUntil(
             [&] {
               return run({"stty", "-F", tty, "-a"}).find(" -echo ") != std::string::npos;
             },
             "the terminal to stop echoing");
}

// Ends the run at a prompt: Ctrl-C, the key prompt, a key; the exit status. Wine's console
// sends Ctrl-C as a control event, which may overtake keys typed just before it: callers wait
// until those keys show.
int breakAndEnd(const Terminal& terminal, int row, const std::string& entered) {
  terminal.keys({"C-c"});
  terminal.waitForRow(row, promptWith(entered) + "*Break*");
  terminal.waitForRow(row + 1, "Hit any key to return to system");
  terminal.pressKeyUntilEnded("q");
  return terminal.waitForEnd();
}

TEST(ConsoleTest, APassWritesItsScriptAndCtrlCEndsAtTheNextPrompt) {
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(waitForFirstPrompt(terminal));
  EXPECT_EQ(terminal.row(3), "Velmora - v. 0.02");
  for (const char* answer : {"13", "19", "12", "NJNEW", "5551234"}) {
    terminal.type(answer);
    terminal.keys({"Enter"});
  }
  ASSERT_TRUE(terminal.waitForRow(17, "000D0013.SCR Done!"));
  EXPECT_EQ(terminal.row(16), "Generating Script for  13/ 19");
  EXPECT_EQ(terminal.row(14), "Enter 7 digit phone number (no area code): 5551234");
  EXPECT_EQ(velmora_test::readFile(terminal.dir / "000D0013.SCR"),
            velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  ASSERT_TRUE(terminal.waitForRowAndCursor(19, kNetPrompt, {19, kEntryColumn}));
  terminal.type("12");
  ASSERT_TRUE(terminal.waitForRow(19, promptWith("12")));
  EXPECT_EQ(breakAndEnd(terminal, 19, "12"), 0);
  EXPECT_FALSE(fs::exists(terminal.dir / "000C0000.SCR"));
}

struct EditCase {
  const char* name;
  std::vector<std::string> keys;  // tmux key names, or raw bytes as "hex:..."
  std::string entry;              // after "abc def", the keys and an X
};

// Each case edits "abc def" at the first prompt, types X and shows the line; Ctrl-U clears it
// for the next. Only keys that the console under Wine delivers as keys are used.
TEST(ConsoleTest, EditingKeysChangeTheEntryLine) {
  const EditCase cases[] = {
      {"Left", {"Left"}, "abc deX"},
      {"Home as CSI H", {"hex:1b5b48"}, "Xbc def"},
      {"Home as SS3 H", {"hex:1b4f48"}, "Xbc def"},
      {"End after Home", {"hex:1b5b48", "hex:1b5b46"}, "abc defX"},
      {"Ctrl-Left", {"C-Left"}, "abc Xef"},
      {"Ctrl-Right", {"C-Left", "C-Left", "C-Right"}, "abc Xef"},
      {"Del", {"Left", "Left", "Delete"}, "abc dX"},
      {"Ins", {"Left", "Left", "Left", "Insert"}, "abc Xdef"},
      {"Ctrl-End", {"Left", "Left", "C-End"}, "abc dX"},
      {"Backspace", {"BSpace"}, "abc deX"},
      {"Tab", {"Tab"}, "abc def X"},
      {"F1 is ignored", {"F1"}, "abc defX"},
      {"Up only beeps", {"Up"}, "abc defX"},
      {"Ctrl-K", {"C-k"}, "Xbc def"},
      {"Ctrl-B", {"C-b"}, "abc Xef"},
      {"Ctrl-E", {"Left", "C-e"}, "abc deX"},
      {"Ctrl-R", {"Left", "Left", "Left", "C-r"}, "abc Xdef"},
      {"Right at the end", {"Right"}, "abc def X"},
  };
  Terminal terminal(80, 25, kConfig);
  ASSERT_TRUE(waitForFirstPrompt(terminal));
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    terminal.type("abc def");
    for (const std::string& key : c.keys) {
      if (key.rfind("hex:", 0) == 0) {
        std::string raw;
        for (size_t at = 4; at + 1 < key.size(); at += 2) {
          raw.push_back(static_cast<char>(std::stoi(key.substr(at, 2), nullptr, 16)));
        }
        terminal.bytes(raw);
      } else {
        terminal.keys({key});
      }
    }
    terminal.type("X");
    EXPECT_TRUE(terminal.waitForRow(kFirstPromptRow, promptWith(c.entry)));
    terminal.keys({"C-u"});
    EXPECT_TRUE(
        terminal.waitForRowAndCursor(kFirstPromptRow, kNetPrompt, {kFirstPromptRow, kEntryColumn}));
  }
  EXPECT_EQ(breakAndEnd(terminal, kFirstPromptRow, ""), 0);
}

struct SizeCase {
  int columns;
  int rows;
  std::string keyLine;  // the key-label line: one field of eight columns per function key
};

// The screen is the terminal's size: a long entry wraps at its last column, and the key-label
// line stands on its last row.
TEST(ConsoleTest, TheScreenTakesTheTerminalsSize) {
  const SizeCase cases[] = {
      {80, 25, "1       2       3       4       5       6       7       8       9       10"},
      {100, 30, "1       2       3       4       5       6       7       8       9       10"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal terminal(c.columns, c.rows, kConfig);
    ASSERT_TRUE(waitForFirstPrompt(terminal));
    const std::string entry(120, '7');
    terminal.type(entry);
    const size_t firstRowPart =
        static_cast<size_t>(c.columns) - static_cast<size_t>(kEntryColumn) + 1;
    EXPECT_TRUE(terminal.waitForRow(kFirstPromptRow + 1, entry.substr(firstRowPart)));
    EXPECT_EQ(terminal.row(kFirstPromptRow), promptWith(entry.substr(0, firstRowPart)));
    terminal.keys({"C-t"});
    EXPECT_TRUE(terminal.waitForRow(c.rows, c.keyLine));
    terminal.keys({"C-t"});
    EXPECT_TRUE(terminal.waitForRow(c.rows, ""));
    terminal.keys({"C-u"});
    EXPECT_TRUE(
        terminal.waitForRowAndCursor(kFirstPromptRow, kNetPrompt, {kFirstPromptRow, kEntryColumn}));
    EXPECT_EQ(breakAndEnd(terminal, kFirstPromptRow, ""), 0);
  }
}

}  // namespace
}  // namespace terminal_test
