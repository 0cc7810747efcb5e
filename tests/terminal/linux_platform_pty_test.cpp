// The Linux platform's screen and keyboard on a pseudo-terminal whose other side the test plays:
// the size, the cursor position and the encoding learnt at start, and the keys typed meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "tests/support/pseudo_terminal.h"

namespace platform {
namespace {

using velmora_test::PseudoTerminal;

TEST(LinuxPlatformPtyTest, SizeAndCursorComeFromTheTerminalAndKeysTypedMeanwhileAreKept) {
  PseudoTerminal terminal(100, 30);
  LinuxPlatform os(terminal.device(), terminal.device(), "/tmp");
  // Keys typed before and after the report reaches the program.
  std::thread answer = terminal.answerCursorRequest("ab\x1b[12;40Rc\x1b[A");
  const ScreenInformation screen = os.screenInformation();
  answer.join();
  EXPECT_EQ(screen.columns, 100);
  EXPECT_EQ(screen.rows, 30);
  EXPECT_EQ(screen.cursorRow, 12);
  EXPECT_EQ(screen.cursorColumn, 40);
  os.setBreakChecking(false);
  for (const Key expected : {Key{'a', 0}, Key{'b', 0}, Key{'c', 0}, Key{224, 0x48}}) {
    EXPECT_EQ(os.readKey(), expected);
  }
  os.setBreakChecking(true);
}

// Enter typed before the program took the terminal, when its modes turned it into a line feed,
// and during the wait for the cursor position arrives as Enter, in the order typed.
TEST(LinuxPlatformPtyTest, KeysTypedBeforeAndDuringTheStartKeepTheirEnterKeys) {
  PseudoTerminal terminal(80, 25);
  terminal.type("13\r1");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LinuxPlatform os(terminal.device(), terminal.device(), "/tmp");
  std::thread answer = terminal.answerCursorRequest("9\r\x1b[5;1R2\r");
  os.screenInformation();
  answer.join();
  os.setBreakChecking(false);
  for (const char expected : std::string("13\r19\r2\r")) {
    EXPECT_EQ(os.readKey().character, static_cast<uint8_t>(expected));
  }
  os.setBreakChecking(true);
}

// A terminal that tells neither its size nor its cursor: 80 by 25, the cursor on the last row.
TEST(LinuxPlatformPtyTest, WithoutAnswersTheScreenIs80By25AndTheCursorOnTheLastRow) {
  PseudoTerminal terminal(0, 0);
  LinuxPlatform os(terminal.device(), terminal.device(), "/tmp");
  const ScreenInformation screen = os.screenInformation();
  EXPECT_EQ(screen.columns, 80);
  EXPECT_EQ(screen.rows, 25);
  EXPECT_EQ(screen.cursorRow, 25);
  EXPECT_EQ(screen.cursorColumn, 1);
}

// Sets an environment variable for the life of a test.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvironmentVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A UTF-8 character written between two cursor requests shows how the terminal takes bytes:
// one cell for UTF-8, two for a terminal of bytes. Its answer wins over the locale's; where the
// cursor stopped at the last column or no second answer comes, the locale decides. The probe
// cleans up after itself in the same write: nothing more is written for it.
TEST(LinuxPlatformPtyTest, TheTerminalsAnswerToTheProbeDecidesItsEncoding) {
  struct Case {
    const char* name;
    const char* locale;
    std::string answers;
    std::string typed;                // then Enter
    std::vector<uint8_t> characters;  // the keys typed, up to Enter
  };
  // clang-format off
  const Case cases[] = {
      {"a UTF-8 terminal in the C locale", "C", "\x1b[5;1R\x1b[5;2R",
       "\xc3\xa9\xe2\x96\x91", {130, 176}},
      {"a terminal of bytes in a UTF-8 locale", "C.UTF-8", "\x1b[7;10R\x1b[7;12R",
       "\xc3\xa9", {0xc3, 0xa9}},
      {"a terminal of bytes up to the last column", "C.UTF-8", "\x1b[7;78R\x1b[7;80R",
       "\xc3\xa9", {0xc3, 0xa9}},
      {"no second answer: the locale", "C.UTF-8", "\x1b[3;1R", "\xc3\xa9", {130}},
      {"stopped at the last column: the locale", "C", "\x1b[4;79R\x1b[4;80R",
       "\xc3\xa9", {0xc3, 0xa9}},
      {"stopped at the last column: the locale", "C.UTF-8", "\x1b[4;79R\x1b[4;80R",
       "\xc3\xa9", {130}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentVariable locale("LC_ALL", c.locale);
    PseudoTerminal terminal(80, 25);
    LinuxPlatform os(terminal.device(), terminal.device(), "/tmp");
    std::thread answer = terminal.answerCursorRequest(c.answers);
    os.screenInformation();
    answer.join();
    terminal.type(c.typed + "\r");
    os.setBreakChecking(false);
    std::vector<uint8_t> characters;
    for (Key key = os.readKey(); key.character != 13; key = os.readKey()) {
      characters.push_back(key.character);
    }
    os.setBreakChecking(true);
    EXPECT_EQ(characters, c.characters);
    // Nothing but the keys' modes for the run: the cursor keys, the keypad, xterm's Alt.
    EXPECT_EQ(terminal.received(), "\x1b[?1h\x1b=\x1b[?1036s\x1b[?1036h");
  }
}

// At start the modes that the run changes are asked for in the write of the cursor request, and
// the cursor keys, the keypad and xterm's Alt are set for the run. At the end each is given back as
// found: a mode found set stays set, the cursor style is the one reported, and where the terminal
// does not report it, the style that gives that emulator's default.
TEST(LinuxPlatformPtyTest, TheKeysModesAndTheCursorStyleAreGivenBackAsFound) {
  struct Case {
    const char* name;
    const char* term;
    std::string answers;  // before the two cursor reports
    std::string givenBack;
  };
  const Case cases[] = {
      {"nothing reported", "xterm-256color", "", "\x1b[0 q\x1b[?1l\x1b>\x1b[?1036r"},
      {"rxvt-unicode does not report", "rxvt-unicode-256color", "",
       "\x1b[2 q\x1b[?1l\x1b>\x1b[?1036r"},
      {"all reported, both modes reset", "xterm", "\x1b[?1;2$y\x1b[?66;2$y\x1bP1$r2 q\x1b\\",
       "\x1b[2 q\x1b[?1l\x1b>\x1b[?1036r"},
      {"both modes found set stay set", "xterm", "\x1b[?1;1$y\x1b[?66;1$y\x1bP1$r1 q\x1b\\",
       "\x1b[1 q\x1b[?1036r"},
      {"an unknown request", "xterm", "\x1b[?1;0$y\x1bP0$r\x1b\\",
       "\x1b[0 q\x1b[?1l\x1b>\x1b[?1036r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentVariable term("TERM", c.term);
    PseudoTerminal terminal(80, 25);
    std::string requested;
    {
      LinuxPlatform os(terminal.device(), terminal.device(), "/tmp");
      std::thread answer =
          terminal.answerCursorRequest(c.answers + "\x1b[5;1R\x1b[5;2R", &requested);
      os.screenInformation();
      answer.join();
      EXPECT_EQ(requested.substr(0, 25), "\x1b[?1$p\x1b[?66$p\x1bP$q q\x1b\\\x1b[6n");
      os.setBreakChecking(false);
      os.setCursorShape(CursorShape::underline);
      EXPECT_FALSE(os.keyWaiting());
      os.setBreakChecking(true);
    }
    const std::string sent = terminal.received();
    EXPECT_TRUE(sent.starts_with("\x1b[?1h\x1b=\x1b[?1036s\x1b[?1036h\x1b[4 q"))
        << testing::PrintToString(sent);
    EXPECT_TRUE(sent.ends_with(c.givenBack)) << testing::PrintToString(sent);
  }
}

}  // namespace
}  // namespace platform
