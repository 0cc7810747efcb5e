// The Linux platform's screen and keyboard on a pseudo-terminal whose other side the test plays:
// the size, the cursor position and the encoding learnt at start, and the keys typed meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace platform {
namespace {

// A pseudo-terminal of the given size; the program's side is the terminal device.
class PseudoTerminal {
 public:
  PseudoTerminal(unsigned short columns, unsigned short rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    device_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(device_, 0);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(device_, TIOCSWINSZ, &size);
  }
  ~PseudoTerminal() {
    close(device_);
    close(master_);
  }
  int device() const { return device_; }
  int master() const { return master_; }
  // Keys typed on the terminal.
  void type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "no keys typed";
  }

  // Plays the terminal: once the cursor position is asked for, answers with these bytes.
  std::thread answerCursorRequest(const std::string& answer) const {
    return std::thread([this, answer] {
      std::string seen;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (seen.find("\x1b[6n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        pollfd readable{master_, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) seen.append(chunk, static_cast<size_t>(n));
      }
      if (write(master_, answer.data(), answer.size()) < 0) ADD_FAILURE() << "no answer sent";
    });
  }

 private:
  int master_ = -1;
  int device_ = -1;
};

TEST(LinuxTerminal, SizeAndCursorComeFromTheTerminalAndKeysTypedMeanwhileAreKept) {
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
TEST(LinuxTerminal, KeysTypedBeforeAndDuringTheStartKeepTheirEnterKeys) {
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
TEST(LinuxTerminal, WithoutAnswersTheScreenIs80By25AndTheCursorOnTheLastRow) {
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

// What the terminal received, read from its other side until nothing more comes.
std::string received(const PseudoTerminal& terminal) {
  std::string bytes;
  char chunk[256];
  for (pollfd readable{terminal.master(), POLLIN, 0}; poll(&readable, 1, 100) > 0;) {
    const ssize_t n = read(terminal.master(), chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// A UTF-8 character written between two cursor requests shows how the terminal takes bytes:
// one cell for UTF-8, two for a terminal of bytes. Its answer wins over the locale's; where the
// cursor stopped at the last column or no second answer comes, the locale decides. The probe
// cleans up after itself in the same write: nothing more is written for it.
TEST(LinuxTerminal, TheTerminalsAnswerToTheProbeDecidesItsEncoding) {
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
    EXPECT_EQ(received(terminal), "");
  }
}

}  // namespace
}  // namespace platform
