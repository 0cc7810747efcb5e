// Real faults on the built program, each in a temporary directory of its own: a disk that fills,
// a read-only file system, script names taken by a read-only file or a directory, a credentials
// file that cannot be read, standard input that gives nothing, standard output that goes away,
// and termination signals during an entry on a pseudo-terminal. Each shows the help screen where
// a failure occurs and keeps what was written before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using namespace velmora_test;

const std::vector<std::string> kFirstPass = {"13", "19", "12", "NJNEW", "5551234"};
const std::vector<std::string> kSecondPass = {"13", "20", "24", "NYNYC", "5559876"};
const std::string kFirstScript = script("NJNEW/12", "ABC123", "SECRET99", "5551234");
const std::string kSecondScript = script("NYNYC/24", "ABC123", "SECRET99", "5559876");

// Standard output up to and including the report line of a pass whose file cannot be written.
std::string reportOfFailingPass(const std::vector<std::string>& answers, const std::string& label) {
  std::string shown = "\r\n";
  const std::string prompts[] = {kNetPrompt, kNodePrompt, kSpeedPrompt, kAccessPrompt,
                                 kPhonePrompt};
  for (size_t i = 0; i < 5; ++i) shown += prompts[i] + answers[i] + "\r\n";
  return shown + "\r\nGenerating Script for " + label + "\r\n";
}

const std::vector<std::string> kUnprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups"};

// Mounting file systems and running the program as another user need root.
bool isRoot() { return geteuid() == 0; }

// Mounts of this process are its own: they vanish with it and are never seen outside.
bool privateMounts() {
  static const bool done =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

// A small tmpfs mounted on a directory for the time of a test.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where, const std::string& size)
      : where_(where),
        mounted_(isRoot() && privateMounts() &&
                 mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool makeReadOnly() const {
    return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_;
};

#define SKIP_UNLESS_MOUNTED(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mounts)"

class RealFaultsTest : public ::testing::Test {
 protected:
  fs::path dir() const { return directory_.path(); }
  std::vector<std::string> scriptFiles() const { return scriptFilesIn(dir()); }

 private:
  TemporaryDirectory directory_;
};

// The disk fills while the third script is written: its report line, then the help screen, and
// the cause of the failure; the two scripts before it are complete, and the third file is left
// empty.
TEST_F(RealFaultsTest, DiskFullWhileAScriptIsWritten) {
  // Four pages, each file taking at least one: config.qx, a filler, two scripts.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const SmallDisk disk(dir(), std::to_string(4 * page));
  SKIP_UNLESS_MOUNTED(disk);
  writeFile(dir() / "config.qx", kConfig);
  writeFile(dir() / "filler", std::string(page, 'f'));
  const std::vector<std::string> third = {"13", "21", "3", "NY", "1"};
  const Outcome result = runProgram(
      dir(), answers(kFirstPass) + answers(kSecondPass) + answers(third) + answers(kFirstPass));
  EXPECT_EQ(result.exitStatus, 1);
  // The short write is the failure, not the refusal of the open that found no file before it.
  EXPECT_EQ(result.errors, "velmora: 000D0015.SCR: Disk full\n");
  EXPECT_EQ(result.output, kBanner + pass(kFirstPass, " 13/ 19", "000D0013.SCR") +
                               pass(kSecondPass, " 13/ 20", "000D0014.SCR") +
                               reportOfFailingPass(third, " 13/ 21") + kHelpScreen);
  EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
  EXPECT_EQ(readFile(dir() / "000D0014.SCR"), kSecondScript);
  EXPECT_EQ(readFile(dir() / "000D0015.SCR"), "");
}

// On a read-only file system neither a new script nor the replacement of an old one can be
// written; the old one stays as it was.
TEST_F(RealFaultsTest, ReadOnlyFileSystem) {
  const SmallDisk disk(dir(), "64k");
  SKIP_UNLESS_MOUNTED(disk);
  writeFile(dir() / "config.qx", kConfig);
  writeFile(dir() / "000D0013.SCR", "an older script");
  ASSERT_TRUE(disk.makeReadOnly());
  for (const auto& [answers_, label] :
       {std::pair{kFirstPass, " 13/ 19"}, std::pair{kSecondPass, " 13/ 20"}}) {
    SCOPED_TRACE(label);
    const Outcome result = runProgram(dir(), answers(answers_));
    EXPECT_EQ(result.exitStatus, 1);
    expectCauseLine(result.errors, answers_ == kFirstPass ? "000D0013.SCR: " : "000D0014.SCR: ");
    EXPECT_EQ(result.output, kBanner + reportOfFailingPass(answers_, label) + kHelpScreen);
  }
  EXPECT_EQ(readFile(dir() / "000D0013.SCR"), "an older script");
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0013.SCR"});
}

// A script name taken by a read-only file or by a directory: the pass before it is written, the
// failing pass shows its report line and the help screen, and the obstacle is left as it was.
// The program runs as root and as an unprivileged user, for whom the permissions are the
// system's own.
TEST_F(RealFaultsTest, ScriptNameTakenByAReadOnlyFileOrADirectory) {
  if (!isRoot()) GTEST_SKIP() << "needs root, to run the program as another user";
  for (const bool unprivileged : {false, true}) {
    for (const bool directory : {false, true}) {
      SCOPED_TRACE(std::string(unprivileged ? "unprivileged, " : "root, ") +
                   (directory ? "a directory" : "a read-only file"));
      for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry);
      fs::permissions(dir(), fs::perms::all);  // the unprivileged user writes here too
      writeFile(dir() / "config.qx", kConfig);
      fs::permissions(dir() / "config.qx", fs::perms::owner_read | fs::perms::others_read);
      if (directory) {
        fs::create_directory(dir() / "000D0014.SCR");
        writeFile(dir() / "000D0014.SCR" / "inside", "kept");
      } else {
        writeFile(dir() / "000D0014.SCR", "read-only");
        fs::permissions(dir() / "000D0014.SCR", fs::perms::owner_read | fs::perms::others_read);
      }
      const Outcome result =
          runProgram(dir(), answers(kFirstPass) + answers(kSecondPass),
                     {unprivileged ? kUnprivileged : std::vector<std::string>{}, {}});
      EXPECT_EQ(result.exitStatus, 1);
      expectCauseLine(result.errors, "000D0014.SCR: ");
      EXPECT_EQ(result.output, kBanner + pass(kFirstPass, " 13/ 19", "000D0013.SCR") +
                                   reportOfFailingPass(kSecondPass, " 13/ 20") + kHelpScreen);
      EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
      if (directory) {
        EXPECT_EQ(readFile(dir() / "000D0014.SCR" / "inside"), "kept");
      } else {
        EXPECT_EQ(readFile(dir() / "000D0014.SCR"), "read-only");
      }
    }
  }
}

// A credentials file that cannot be read: the help screen right after the banner, no prompt.
TEST_F(RealFaultsTest, CredentialsFileThatIsADirectoryOrUnreadable) {
  if (!isRoot()) GTEST_SKIP() << "needs root, to run the program as another user";
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir() / "config.qx");
  Outcome result = runProgram(dir(), answers(kFirstPass));
  EXPECT_EQ(result.exitStatus, 1);
  expectCauseLine(result.errors, "config.qx: ");
  EXPECT_EQ(result.output, kBanner + kHelpScreen);

  fs::remove(dir() / "config.qx");
  writeFile(dir() / "config.qx", kConfig);
  fs::permissions(dir() / "config.qx", fs::perms::owner_read | fs::perms::owner_write);
  result = runProgram(dir(), answers(kFirstPass), {kUnprivileged, {}});
  EXPECT_EQ(result.exitStatus, 1);
  expectCauseLine(result.errors, "config.qx: ");
  EXPECT_EQ(result.output, kBanner + kHelpScreen);
  EXPECT_TRUE(scriptFiles().empty());
}

// Standard input that gives nothing at all is the end of the answers at the first prompt.
TEST_F(RealFaultsTest, StandardInputFromDevNull) {
  writeFile(dir() / "config.qx", kConfig);
  const Outcome result = runProgram(dir(), std::nullopt);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, kBanner + "\r\n" + kNetPrompt + kHelpScreen);
  EXPECT_TRUE(scriptFiles().empty());
}

// A reader of standard output that goes away after the first bytes: the run goes on without
// it, writes every script and ends with exit status 0.
TEST_F(RealFaultsTest, StandardOutputReaderGoesAway) {
  writeFile(dir() / "config.qx", kConfig);
  std::string input;
  for (int node = 1; node <= 200; ++node) {
    input += answers({"1", std::to_string(node), "12", "NJNEW", "5551234"});
  }
  const TemporaryDirectory scratch;
  writeFile(scratch.path() / "answers", input);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const int inputFd = open((scratch.path() / "answers").c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t pid = startProgram(dir(), inputFd, pipeFds[1]);
  close(inputFd);
  close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  char first[16];
  EXPECT_EQ(read(pipeFds[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
  close(pipeFds[0]);
  EXPECT_EQ(waitForExit(pid), 0);
  EXPECT_EQ(scriptFiles().size(), 200u);
  EXPECT_EQ(readFile(dir() / "000100C8.SCR"), script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
}

// The program on a pseudo-terminal, driven as a terminal emulator would: the cursor position
// report answered, keys typed, output read.
class Terminal {
 public:
  explicit Terminal(const fs::path& dir, const char* term = "xterm") {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    tcgetattr(slave_, &modesAtStart_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      close(slave_);
      close(master_);  // else the terminal never hangs up
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", term, 1);
      setenv("LANG", "C.UTF-8", 1);
      execl(VELMORA_BINARY, VELMORA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !waited_) waitForExit(pid_, std::chrono::seconds(5));
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the output until it holds text after from (answering cursor position requests), or
  // until the time is up; whether it came.
  bool waitFor(const std::string& text, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd readable{master_, POLLIN, 0};
      if (poll(&readable, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return false;
      output_.append(chunk, static_cast<size_t>(n));
      for (size_t at = 0; (at = output_.find("\x1b[6n", answered_)) != std::string::npos;) {
        answered_ = at + 4;
        type("\x1b[3;1R");
      }
    }
    return true;
  }
  void type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      ADD_FAILURE() << "typing failed";
    }
  }
  // The exit status, once the output left has been read.
  int exitStatus() {
    waited_ = true;
    const int status = waitForExit(pid_);
    for (pollfd readable{master_, POLLIN, 0}; master_ >= 0 && poll(&readable, 1, 100) > 0;) {
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      output_.append(chunk, static_cast<size_t>(n));
    }
    return status;
  }
  void hangUp() {
    close(master_);
    master_ = -1;
  }
  const std::string& output() const { return output_; }
  termios modesNow() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }
  const termios& modesAtStart() const { return modesAtStart_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  termios modesAtStart_{};
  std::string output_;
  size_t answered_ = 0;
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A termination signal, or the terminal hanging up, while 12 is typed at the second pass's first
// prompt: the run ends without the key prompt and then dies by that signal (a hang-up is
// SIGHUP), the terminal modes are set back, the first pass's script is complete and the second
// pass writes nothing.
TEST_F(RealFaultsTest, TerminationDuringAnEntryOnATerminal) {
  const std::pair<const char*, int> ends[] = {
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"hang-up", 0}};
  for (const auto& [name, signal] : ends) {
    SCOPED_TRACE(name);
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry);
    writeFile(dir() / "config.qx", kConfig);
    Terminal terminal(dir());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("Enter net number")) << terminal.output();
    terminal.type(answers(kFirstPass));
    ASSERT_TRUE(terminal.waitFor("Done!")) << terminal.output();
    const size_t prompt = terminal.output().find("Done!");
    ASSERT_TRUE(terminal.waitFor("Enter net number", prompt)) << terminal.output();
    terminal.type("12");
    ASSERT_TRUE(terminal.waitFor("12", terminal.output().find("Enter net number", prompt)))
        << terminal.output();
    if (signal != 0) {
      kill(terminal.pid(), signal);
    } else {
      terminal.hangUp();
    }
    EXPECT_EQ(terminal.exitStatus(), 128 + (signal != 0 ? signal : SIGHUP));
    if (signal != 0) {
      EXPECT_TRUE(sameModes(terminal.modesNow(), terminal.modesAtStart()));
      EXPECT_EQ(terminal.output().find("Hit any key"), std::string::npos);
      EXPECT_EQ(terminal.output().find("ERROR"), std::string::npos);
      EXPECT_GT(terminal.output().rfind("\x1b[?25h"), terminal.output().rfind("\x1b[?25l"))
          << "the cursor is left visible";
    }
    EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
    EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0013.SCR"});
  }
}

// A dumb terminal gets the dialogue as plain lines: no escape sequence at all, each answer read
// as a line that the terminal echoes (once), Ctrl-C the Break of the prompt, no key prompt, and
// the terminal's modes as they were.
TEST_F(RealFaultsTest, DumbTerminalGetsPlainLines) {
  writeFile(dir() / "config.qx", kConfig);
  Terminal terminal(dir(), "dumb");
  ASSERT_TRUE(terminal.started());
  const std::vector<std::string> prompts = {kNodePrompt,  kSpeedPrompt, kAccessPrompt,
                                            kPhonePrompt, kNetPrompt,   kNetPrompt};
  std::vector<std::string> lines = kFirstPass;
  lines.push_back("abc");
  ASSERT_TRUE(terminal.waitFor(kNetPrompt)) << terminal.output();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t typedAt = terminal.output().size();
    terminal.type(lines[i] + "\r");
    ASSERT_TRUE(terminal.waitFor(prompts[i], typedAt)) << terminal.output();
  }
  terminal.type("14");
  ASSERT_TRUE(terminal.waitFor("14", terminal.output().rfind(kNetPrompt))) << terminal.output();
  terminal.type("\x03");
  EXPECT_EQ(terminal.exitStatus(), 0);
  const std::string& output = terminal.output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  // The terminal makes each line end the program writes into CR CR LF, and echoes Enter as CR LF.
  EXPECT_NE(
      output.find(kNetPrompt + "13\r\n" + kNodePrompt + "19\r\n" + kSpeedPrompt + "12\r\n" +
                  kAccessPrompt + "NJNEW\r\n" + kPhonePrompt + "5551234\r\n\r\r\n" +
                  "Generating Script for  13/ 19\r\r\n000D0013.SCR Done!\r\r\n\r\r\n" + kNetPrompt +
                  "abc\r\n\r\r\nRedo from start\r\r\n" + kNetPrompt + "14^C*Break*\r\r\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(output.find("Hit any key"), std::string::npos);
  EXPECT_TRUE(sameModes(terminal.modesNow(), terminal.modesAtStart()));
  EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0013.SCR"});
}

}  // namespace
