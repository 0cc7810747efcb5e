// The built program in ordinary Unix situations: closed standard streams, FIFOs and devices in
// place of files, output nobody reads, resource limits, two instances writing the same files,
// and a working directory that is moved or whose path is too long to name. Each run ends with
// exit status 0 in good time, shows the help screen where something fails and loses no script
// it reported done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/passthrough_mount.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_session.h"

namespace {

using namespace velmora_test;
using namespace std::chrono_literals;

const std::vector<std::string> kFirstPass = {"13", "19", "12", "NJNEW", "5551234"};
const std::string kFirstScript = script("NJNEW/12", "ABC123", "SECRET99", "5551234");
const std::string kFirstPassShown = pass(kFirstPass, " 13/ 19", "000D0013.SCR");

// Standard output up to and including the report line of a pass whose file cannot be written.
std::string reportOfFailingPass(const std::vector<std::string>& answers, const std::string& label) {
  std::string shown = pass(answers, label, "");
  return shown.substr(0, shown.rfind(" Done!\r\n"));
}

// One program started with standard input and output on pipes of the test's own (or closed),
// answers given and output read as the test goes; standard error goes to a file.
class Program {
 public:
  struct Options {
    bool inputClosed = false;
    bool outputClosed = false;
    std::vector<std::string> wrapper;  // such as prlimit with its options
    int directoryFd = -1;              // the directory to start in, instead of dir
  };
  Program(const fs::path& dir, const Options& options) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    input_ = input[1];
    output_ = output[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch_.path() / "errors").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.directoryFd >= 0) {
      posix_spawn_file_actions_addfchdir_np(&actions, options.directoryFd);
    } else {
      posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    if (options.inputClosed) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    if (options.outputClosed) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    }
    // Only the standard streams go to the program, whatever this process inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> words = options.wrapper;
    words.push_back(VELMORA_BINARY);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
  }
  ~Program() {
    endInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0 && !waited_) waitForExit(pid_, 1s);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Answers a program that has ended no longer takes are lost; what it shows tells.
  void give(const std::string& bytes) {
    if (write(input_, bytes.data(), bytes.size()) < 0) return;
  }
  void endInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Reads the output until it holds text count times, or the end of the output, or 10 seconds
  // have passed; whether it came.
  bool waitFor(const std::string& text, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (occurrences(text) < count) {
      if (std::chrono::steady_clock::now() > deadline || !readSome(50)) return false;
    }
    return true;
  }
  // The exit status once the output has ended; kTimedOut after killing a program that would
  // not end within limit. A closed standard output ends at once, while the program still runs
  // (under an emulator, a while).
  int exitStatus(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && readSome(50)) {
    }
    waited_ = true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return waitForExit(pid_, std::max(left, std::chrono::milliseconds(100)));
  }
  const std::string& output() const { return output_bytes_; }
  std::string errors() const { return readFile(scratch_.path() / "errors"); }

 private:
  int occurrences(const std::string& text) const {
    int found = 0;
    for (size_t at = output_bytes_.find(text); at != std::string::npos;
         at = output_bytes_.find(text, at + 1)) {
      ++found;
    }
    return found;
  }
  // False at the end of the output.
  bool readSome(int timeoutMs) {
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_bytes_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  TemporaryDirectory scratch_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool waited_ = false;
  std::string output_bytes_;
};

// A user's name as the system gives it, or the number.
std::string userName(uid_t user) {
  const passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

class UnixSituationsTest : public ::testing::Test {
 protected:
  UnixSituationsTest() {
    signal(SIGPIPE, SIG_IGN);  // answers for a program that has ended
    writeFile(dir() / "config.qx", kConfig);
  }
  fs::path dir() const { return directory_.path(); }
  std::vector<std::string> scriptFiles() const { return scriptFilesIn(dir()); }

 private:
  TemporaryDirectory directory_;
};

// A closed standard input gives no byte: the first prompt meets the end of the answers. A closed
// standard output takes everything. Nothing the program opens itself takes their place.
TEST_F(UnixSituationsTest, ClosedStandardStreams) {
  struct Case {
    const char* name;
    bool inputClosed;
    bool outputClosed;
    std::string shown;  // when standard output is open
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"input closed", true, false, kBanner + "\r\n" + kNetPrompt + kHelpScreen, {}},
      {"output closed", false, true, "", {"000D0013.SCR"}},
      {"both closed", true, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : scriptFiles()) fs::remove(dir() / name);
    Program program(dir(), {c.inputClosed, c.outputClosed, {}, -1});
    ASSERT_TRUE(program.started());
    if (!c.inputClosed) program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(5s), 0);
    EXPECT_EQ(program.output(), c.shown);
    EXPECT_EQ(scriptFiles(), c.scripts);
    if (!c.scripts.empty()) {
      EXPECT_EQ(readFile(dir() / c.scripts[0]), kFirstScript);
    }
    EXPECT_EQ(readFile(dir() / "config.qx"), kConfig);
  }
}

// FIFOs and devices where files are expected: nothing waits for the other end of a FIFO; a
// credentials FIFO without a writer is empty, one with a writer already there is read; a script
// name taken by a FIFO without a reader cannot be written.
TEST_F(UnixSituationsTest, FifosInPlaceOfFiles) {
  struct Case {
    const char* name;
    const char* fifo;
    bool writerThere;
    std::string shown;
    int exitStatus;
  };
  const Case cases[] = {
      {"credentials FIFO, nobody writing", "config.qx", false, kBanner + kHelpScreen, 1},
      {"credentials FIFO, a writer there", "config.qx", true,
       kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen, 0},
      {"script FIFO, nobody reading", "000D0013.SCR", false,
       kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir() / "config.qx");
    fs::remove(dir() / "000D0013.SCR");
    writeFile(dir() / "config.qx", kConfig);
    fs::remove(dir() / c.fifo);
    ASSERT_EQ(mkfifo((dir() / c.fifo).c_str(), 0600), 0);
    // Open at both ends, so that the credentials wait in the FIFO before the program comes.
    const int writer = c.writerThere ? open((dir() / c.fifo).c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (c.writerThere) {
      ASSERT_EQ(write(writer, kConfig.data(), kConfig.size()), 12 + 7);
    }
    Program program(dir(), {});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    const int status = program.exitStatus(5s);
    if (writer >= 0) close(writer);
    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(program.output(), c.shown);
    if (c.writerThere) {
      EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
    }
  }
}

// Credentials without end: a device of NUL bytes is a field too long, which ends in the help
// screen at once and fails the run; a FIFO whose writer never writes waits until a termination
// signal, which then ends the process.
TEST_F(UnixSituationsTest, CredentialsWithoutEnd) {
  fs::remove(dir() / "config.qx");
  fs::create_symlink("/dev/zero", dir() / "config.qx");
  {
    Program program(dir(), {});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exitStatus(5s), 1);
    EXPECT_EQ(program.output(), kBanner + kHelpScreen);
  }
  fs::remove(dir() / "config.qx");
  ASSERT_EQ(mkfifo((dir() / "config.qx").c_str(), 0600), 0);
  const int writer = open((dir() / "config.qx").c_str(), O_RDWR | O_CLOEXEC);
  Program program(dir(), {});
  ASSERT_TRUE(program.started());
  std::this_thread::sleep_for(300ms);
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.exitStatus(5s), 128 + SIGTERM);
  EXPECT_EQ(program.output(), kBanner);
  close(writer);
}

// A FIFO named by --config is waited for until its writer comes, however late, and the run then
// reads it; a termination request ends the wait. (config.qx found in the directory is never
// waited for: FifosInPlaceOfFiles.)
TEST_F(UnixSituationsTest, AFifoNamedByConfigIsWaitedForUntilItsWriterComes) {
  const fs::path fifo = dir() / "creds";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(300ms);
    std::ofstream(fifo, std::ios::binary) << kConfig;
  });
  const Outcome late = runProgram(dir(), answers(kFirstPass), {{}, {"--config=./creds"}});
  writer.join();
  EXPECT_EQ(late.exitStatus, 0) << late.errors;
  EXPECT_EQ(late.output, kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen);
  EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);

  fs::remove(dir() / "000D0013.SCR");
  for (const bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "CSV mode" : "dialogue");
    writeFile(dir() / "rows.csv", "13,19,12,NJNEW,5551234\r\n");
    std::vector<std::string> arguments = {"--config=./creds"};
    if (csv) arguments.insert(arguments.end(), {"--csv", "rows.csv"});
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output =
        open((dir() / "shown").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = startProgram(dir(), input, output, {{}, arguments});
    close(input);
    close(output);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run did not wait";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid, 5s), 128 + SIGTERM);
    EXPECT_EQ(readFile(dir() / "shown"), csv ? "" : kBanner);
    EXPECT_TRUE(scriptFiles().empty());
  }
}

// A termination signal ends every wait and every loop at once, here standard output into a pipe
// nobody reads any more. The run ends without the help screen, and then by the signal, and
// every script reported done is whole.
TEST_F(UnixSituationsTest, TerminationEndsWritesThatWouldNeverEnd) {
  writeFile(dir() / "config.qx", kConfig);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    for (const auto& name : scriptFiles()) fs::remove(dir() / name);
    // Far more output than a pipe holds, none of it read until the signal has come; the
    // answers fit in the pipe to standard input.
    Program program(dir(), {});
    ASSERT_TRUE(program.started());
    for (int node = 1; node <= 600; ++node) {
      program.give(answers({"1", std::to_string(node), "12", "NJNEW", "5551234"}));
    }
    std::this_thread::sleep_for(500ms);
    kill(program.pid(), signal);
    EXPECT_EQ(program.exitStatus(5s), 128 + signal);
    const std::string& shown = program.output();
    EXPECT_EQ(shown.find("ERROR"), std::string::npos);
    int done = 0;
    for (size_t at = shown.find(" Done!"); at != std::string::npos;
         at = shown.find(" Done!", at + 1)) {
      const std::string name = shown.substr(at - 12, 12);
      EXPECT_EQ(readFile(dir() / name), script("NJNEW/12", "ABC123", "SECRET99", "5551234"))
          << name;
      ++done;
    }
    EXPECT_GT(done, 0);
    EXPECT_LT(done, 600);
  }
}

// Resource limits: a write past the file-size limit stores fewer bytes, as on a full disk; an
// allocation that fails, here the listing of a directory of 100,000 names under an address
// space limit, is failure 7. Either shows the help screen and fails the run, and neither kills
// the program. The
// listing is read only for a name without an entry of its own case (the new script file), not
// for the credentials file, which is there as named.
// No end leaves a core file, which would hold the credentials: neither a fault nor a termination
// request whose signal dumps core, with core files allowed and named core in the directory.
TEST_F(UnixSituationsTest, NoEndLeavesACoreFile) {
  if (readFile("/proc/sys/kernel/core_pattern") != "core\n") {
    GTEST_SKIP() << "core files do not go to the directory here (kernel.core_pattern)";
  }
  for (const int signal : {SIGSEGV, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Program program(dir(), {false, false, {"prlimit", "--core=unlimited"}, -1});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor(kNetPrompt));
    kill(program.pid(), signal);
    EXPECT_EQ(program.exitStatus(5s), 128 + signal);
    for (const auto& entry : fs::directory_iterator(dir())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("core")) << entry.path();
    }
  }
}

TEST_F(UnixSituationsTest, ResourceLimits) {
  {
    SCOPED_TRACE("file size");
    Program program(dir(), {false, false, {"prlimit", "--fsize=100"}, -1});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_EQ(program.output(), kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen);
    // The script that did not fit is not put in place, and leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir() / "000D0013.SCR"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  for (const int names : {0, 100000}) {
    SCOPED_TRACE(std::to_string(names) + " names");
    for (int i = 0; i < names; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.TXT", i);
      close(open((dir() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    fs::remove(dir() / "000D0013.SCR");
    // Room for a run, but not for the listing of the 100,000 names.
    Program program(dir(), {false, false, {"prlimit", "--as=" + std::to_string(8 << 20)}, -1});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), names == 0 ? 0 : 1);
    EXPECT_EQ(program.output(),
              names == 0 ? kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen
                         : kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen);
  }
}

// Two instances writing the same script files at the same moment, pass by pass in step: neither
// fails, and every file is one whole script of one of them.
TEST_F(UnixSituationsTest, TwoInstancesWriteTheSameFiles) {
  Program first(dir(), {});
  Program second(dir(), {});
  ASSERT_TRUE(first.started() && second.started());
  constexpr int kPasses = 1000;
  for (int node = 1; node <= kPasses; ++node) {
    const std::string number = std::to_string(node);
    first.give(answers({"13", number, "3", "NY", "1"}));
    second.give(answers({"13", number, "24", "NYNYC", "5559876"}));
    ASSERT_TRUE(first.waitFor(" Done!", node))
        << first.output().substr(first.output().size() - 600);
    ASSERT_TRUE(second.waitFor(" Done!", node))
        << second.output().substr(second.output().size() - 600);
  }
  first.endInput();
  second.endInput();
  EXPECT_EQ(first.exitStatus(), 0);
  EXPECT_EQ(second.exitStatus(), 0);
  const std::string firstScript = script("NY/3", "ABC123", "SECRET99", "1");
  const std::string secondScript = script("NYNYC/24", "ABC123", "SECRET99", "5559876");
  int mixed = 0;
  for (const auto& name : scriptFiles()) {
    const std::string bytes = readFile(dir() / name);
    if (bytes != firstScript && bytes != secondScript) ++mixed;
  }
  EXPECT_EQ(scriptFiles().size(), static_cast<size_t>(kPasses));
  EXPECT_EQ(mixed, 0);
}

// Another process renames, removes and makes case variants of script files while the program
// runs in work, seeing them in behind: each pass writes the file its name stands for at that
// moment, never a second one beside a case variant.
void changeNamesWhileItRuns(const fs::path& work, const fs::path& behind) {
  const auto scriptFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(behind)) {
      if (entry.path().filename() != "config.qx") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  Program program(work, {});
  ASSERT_TRUE(program.started());
  int passes = 0;
  const auto writePass = [&](const std::string& node) {
    program.give(answers({"13", node, "12", "NJNEW", "5551234"}));
    return program.waitFor(" Done!", ++passes);
  };
  ASSERT_TRUE(writePass("19"));
  // Renamed to a case variant of the next name, which the next pass then replaces.
  fs::rename(behind / "000D0013.SCR", behind / "000d0014.scr");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000d0014.scr"});
  // Removed, and made anew in another case by another process.
  fs::remove(behind / "000d0014.scr");
  writeFile(behind / "000D0014.scr", "theirs");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0014.scr"});
  // Removed altogether: made anew under the name as resolved.
  fs::remove(behind / "000D0014.scr");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0014.SCR"});
  // The upper-case form wins over a lower-case one made beside it.
  writeFile(behind / "000d0014.scr", "theirs");
  ASSERT_TRUE(writePass("20"));
  program.endInput();
  EXPECT_EQ(program.exitStatus(), 0);
  EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"000D0014.SCR", "000d0014.scr"}));
  EXPECT_EQ(readFile(behind / "000d0014.scr"), "theirs");
  EXPECT_EQ(readFile(behind / "000D0014.SCR"), kFirstScript);
}

TEST_F(UnixSituationsTest, NamesChangedByAnotherProcessWhileItRuns) {
  changeNamesWhileItRuns(dir(), dir());
}

// The same on a FUSE file system whose backing directory another process changes behind the
// mount, as another machine changes a network file system: no change is notified.
TEST_F(UnixSituationsTest, NamesChangedElsewhereOnAFileSystemWithoutNotifications) {
  const fs::path backing = dir() / "backing";
  const fs::path point = dir() / "mount";
  fs::create_directory(backing);
  fs::create_directory(point);
  writeFile(backing / "config.qx", kConfig);
  const PassthroughMount mount(backing, point);
  if (!mount.mounted()) GTEST_SKIP() << mount.refusal();
  changeNamesWhileItRuns(point, backing);
}

// The working directory is the one the program stands in: moved while the program runs, with a
// new directory of the old name in its place, it still gets the scripts; a path longer than
// any path may be does not matter.
TEST_F(UnixSituationsTest, TheWorkingDirectoryItselfWhateverItsPath) {
  const fs::path work = dir() / "work";
  const fs::path moved = dir() / "moved";
  fs::create_directory(work);
  writeFile(work / "config.qx", kConfig);
  {
    Program program(work, {});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    ASSERT_TRUE(program.waitFor(" Done!"));
    fs::rename(work, moved);
    fs::create_directory(work);
    program.give(answers({"13", "20", "24", "NYNYC", "5559876"}));
    ASSERT_TRUE(program.waitFor(" Done!", 2));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_EQ(readFile(moved / "000D0013.SCR"), kFirstScript);
    EXPECT_EQ(readFile(moved / "000D0014.SCR"),
              script("NYNYC/24", "ABC123", "SECRET99", "5559876"));
    EXPECT_TRUE(fs::is_empty(work));
  }
  // Directories of 200 characters each, 25 deep: a path of more than 5000 characters.
  const std::string part(200, 'd');
  std::vector<int> levels = {open(dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(mkdirat(levels.back(), part.c_str(), 0700), 0);
    levels.push_back(openat(levels.back(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  const int deepest = levels.back();
  const int config = openat(deepest, "config.qx", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(write(config, kConfig.data(), kConfig.size()), static_cast<ssize_t>(kConfig.size()));
  close(config);
  Program program(dir(), {false, false, {}, deepest});
  ASSERT_TRUE(program.started());
  program.give(answers(kFirstPass));
  program.endInput();
  EXPECT_EQ(program.exitStatus(), 0);
  EXPECT_EQ(program.output(), kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen);
  std::string written(kFirstScript.size() + 1, '\0');
  const int scriptFd = openat(deepest, "000D0013.SCR", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(read(scriptFd, written.data(), written.size()),
            static_cast<ssize_t>(kFirstScript.size()));
  EXPECT_EQ(written.substr(0, kFirstScript.size()), kFirstScript);
  close(scriptFd);
  // Taken apart from the deepest up, as no path reaches down there.
  for (const char* name : {"config.qx", "000D0013.SCR"}) unlinkat(deepest, name, 0);
  for (size_t depth = levels.size() - 1; depth > 0; --depth) {
    close(levels[depth]);
    unlinkat(levels[depth - 1], part.c_str(), AT_REMOVEDIR);
  }
  close(levels[0]);
}

// --- Another user ------------------------------------------------------------------------------

// The second user, through whom a test as root runs commands and the program.
const std::vector<std::string> kAsOtherUser = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};

int runShell(const std::string& command, bool asOtherUser) {
  std::string line;
  for (const std::string& word : kAsOtherUser) line += word + ' ';
  return std::system(((asOtherUser ? line : "") + "sh -c '" + command + "'").c_str());
}

// A kernel protection of sticky directories set to 0 for as long as the object lives, where the
// test may set it: the program must not rely on it.
class ProtectionOff {
 public:
  explicit ProtectionOff(const char* name) : path_(std::string("/proc/sys/fs/") + name) {
    before_ = readFile(path_);
    std::ofstream(path_) << "0\n";
  }
  ~ProtectionOff() {
    if (!before_.empty()) std::ofstream(path_) << before_;
  }
  ProtectionOff(const ProtectionOff&) = delete;
  ProtectionOff& operator=(const ProtectionOff&) = delete;

 private:
  fs::path path_;
  std::string before_;
};

// As root in a sticky directory open to all, such as /tmp: another user's file, FIFO and
// symbolic link of the script's name get nothing of the password and stay as they are; the run
// ends in the help screen. An own file that others could read loses their permissions.
TEST_F(UnixSituationsTest, AsRootAnotherUsersFilesGetNoPassword) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a second user with setpriv";
  const ProtectionOff regular("protected_regular");
  const ProtectionOff fifos("protected_fifos");
  fs::permissions(dir(), fs::perms::all | fs::perms::sticky_bit);
  const TemporaryDirectory outside;
  const fs::path precious = outside.path() / "precious";
  writeFile(precious, "precious");
  const fs::path script = dir() / "000D0013.SCR";
  struct Case {
    const char* name;
    std::string made;  // by the other user, in dir
    bool theirs;
    std::string cause;
  };
  const std::string other = userName(65534);
  const Case cases[] = {
      {"their file", "umask 0; echo theirs > 000D0013.SCR", true,
       "owned by " + other + ", not by you: remove it or run as " + other},
      {"their FIFO, read by them", "mkfifo -m 0666 000D0013.SCR", true,
       "a FIFO, not a regular file: remove it"},
      {"their link", "ln -s " + precious.string() + " 000D0013.SCR", true,
       "a symbolic link owned by " + other + ", not by you: remove it or run as " + other},
      {"an own file that others may read", "", false, ""},
  };
  const std::string refused = kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(script);
    if (c.theirs) {
      ASSERT_EQ(runShell("cd " + dir().string() + " && " + c.made, true), 0);
    } else {
      writeFile(script, "old");
      fs::permissions(script, static_cast<fs::perms>(0644));
    }
    struct stat before {};
    lstat(script.c_str(), &before);
    // Their reader of the FIFO, which would get the password were the FIFO written.
    const fs::path got = outside.path() / "got";
    if (S_ISFIFO(before.st_mode)) {
      ASSERT_EQ(runShell("cat " + script.string() + " > " + got.string() + " &", false), 0);
    }
    Program program(dir(), {});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), c.theirs ? 1 : 0);
    EXPECT_EQ(program.errors(), c.theirs ? "velmora: 000D0013.SCR: " + c.cause + "\n" : "");
    struct stat after {};
    lstat(script.c_str(), &after);
    if (c.theirs) {
      EXPECT_EQ(program.output(), refused);
      EXPECT_EQ(after.st_uid, 65534u);
      EXPECT_EQ(after.st_mode, before.st_mode);
      if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(readFile(script), "theirs\n");
      }
    } else {
      EXPECT_EQ(program.output(), kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(readFile(script), kFirstScript);
    }
    EXPECT_EQ(readFile(precious), "precious");
    if (S_ISFIFO(before.st_mode)) {
      // The reader ends once nobody holds the FIFO open for writing.
      runShell("exec 3<>" + script.string() + "; sleep 0.2", false);
      EXPECT_EQ(readFile(got).find("SECRET99"), std::string::npos);
    }
  }
}

// An owner that /etc/passwd does not name is named by number, also where the host looks users up
// through other services: nsswitch.conf naming systemd, bound over the machine's own in a mount
// namespace of the run's own. The self-contained program reads /etc/passwd itself; one linked
// with the C library asks it.
TEST_F(UnixSituationsTest, AnOwnerWithoutANameIsNamedByNumber) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file away and to mount";
  constexpr uid_t kNoOne = 12345;
  if (getpwuid(kNoOne) != nullptr) GTEST_SKIP() << "uid 12345 has a name here";
  const TemporaryDirectory scratch;
  const fs::path nsswitch = scratch.path() / "nsswitch.conf";
  writeFile(nsswitch, "passwd: systemd files\ngroup: systemd files\n");
  const std::string machines = readFile("/etc/nsswitch.conf");
  const fs::path script = dir() / "000D0013.SCR";
  writeFile(script, "theirs");
  ASSERT_EQ(chown(script.c_str(), kNoOne, kNoOne), 0);
  Program program(dir(),
                  {false,
                   false,
                   {"unshare", "--mount", "sh", "-c",
                    "mount --bind \"$0\" /etc/nsswitch.conf && exec \"$@\"", nsswitch.string()},
                   -1});
  ASSERT_TRUE(program.started());
  program.give(answers(kFirstPass));
  program.endInput();
  EXPECT_EQ(program.exitStatus(), 1);
  EXPECT_EQ(
      program.errors(),
      "velmora: 000D0013.SCR: owned by uid 12345, not by you: remove it or run as uid 12345\n");
  EXPECT_EQ(program.output(), kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen);
  EXPECT_EQ(readFile(script), "theirs");
  EXPECT_EQ(readFile("/etc/nsswitch.conf"), machines);
}

// A directory that can be written but not listed, a drop box: new scripts are made, and an
// existing one of the name's lower-case form is replaced without a twin beside it.
TEST_F(UnixSituationsTest, ADirectoryThatCanBeWrittenButNotListed) {
  const bool asRoot = geteuid() == 0;  // who may list any directory: the program runs as another
  const fs::path box = dir() / "box";
  fs::create_directory(box);
  writeFile(box / "config.qx", kConfig);
  writeFile(box / "000d0014.scr", "old");
  if (asRoot) {
    fs::permissions(dir(), static_cast<fs::perms>(0711));
    for (const fs::path& path : {box, box / "config.qx", box / "000d0014.scr"})
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  fs::permissions(box, static_cast<fs::perms>(0311));
  Program program(box, {false, false, asRoot ? kAsOtherUser : std::vector<std::string>{}, -1});
  ASSERT_TRUE(program.started());
  program.give(answers(kFirstPass) + answers({"13", "20", "24", "NYNYC", "5559876"}));
  program.endInput();
  EXPECT_NE(program.exitStatus(), kTimedOut);
  fs::permissions(box, static_cast<fs::perms>(0700));
  EXPECT_EQ(program.output(),
            kBanner + kFirstPassShown +
                pass({"13", "20", "24", "NYNYC", "5559876"}, " 13/ 20", "000D0014.SCR") + "\r\n" +
                kNetPrompt + kHelpScreen);
  EXPECT_EQ(scriptFilesIn(box), std::vector<std::string>{"000D0013.SCR"});
  EXPECT_EQ(readFile(box / "000D0013.SCR"), kFirstScript);
  EXPECT_EQ(readFile(box / "000d0014.scr"), script("NYNYC/24", "ABC123", "SECRET99", "5559876"));
}

// A nearly full descriptor table: the change notifications give up their descriptor for the
// script files, and every pass is done.
TEST_F(UnixSituationsTest, ANearlyFullDescriptorTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer takes descriptors of its own at the start";
#endif
  writeFile(dir() / "000d0014.scr", "old");
  for (const int limit : {7, 8}) {
    SCOPED_TRACE(limit);
    fs::remove(dir() / "000D0013.SCR");
    Program program(dir(), {false, false, {"prlimit", "--nofile=" + std::to_string(limit)}, -1});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass) + answers({"13", "20", "24", "NYNYC", "5559876"}));
    program.endInput();
    EXPECT_NE(program.exitStatus(), kTimedOut);
    EXPECT_EQ(program.output(),
              kBanner + kFirstPassShown +
                  pass({"13", "20", "24", "NYNYC", "5559876"}, " 13/ 20", "000D0014.SCR") + "\r\n" +
                  kNetPrompt + kHelpScreen);
    EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
    EXPECT_EQ(readFile(dir() / "000d0014.scr"),
              script("NYNYC/24", "ABC123", "SECRET99", "5559876"));
  }
}

// Ctrl-C typed at the terminal while the credentials are read from a FIFO whose writer never
// writes, or while a FIFO named by --config waits for its writer, a wait that is no prompt: the
// run ends at once, without the help screen, and gives the terminal back, in full-screen mode
// and in line mode alike.
TEST(UnixSituationsTerminalTest, CtrlCEndsAWaitForCredentialsThatNeverCome) {
  const struct {
    const char* name;
    const char* fifo;
    const char* arguments;
  } waits[] = {
      // A writer holds the FIFO open and never writes.
      {"a writer that never writes", "mkfifo config.qx; sleep 600 3<>config.qx & sleep 0.2", ""},
      {"no writer", "mkfifo creds", "--config=./creds"},
  };
  for (const auto& wait : waits) {
    for (const char* mode : {"xterm-256color", "dumb"}) {
      SCOPED_TRACE(std::string(wait.name) + ", " + mode);
      terminal_test::Launch launch;
      launch.before = std::string("export TERM=") + mode + "; " + wait.fifo;
      launch.redirections = wait.arguments;
      terminal_test::Terminal terminal(80, 25, "", launch);
      ASSERT_TRUE(terminal.waitUntil(
          [&] { return terminal.log().find("Press Ctrl-C at a prompt") != std::string::npos; },
          "the banner"));
      terminal.programPid();
      std::this_thread::sleep_for(300ms);
      terminal.keys({"C-c"});
      terminal.waitForEnd();
      EXPECT_EQ(terminal.log().find("ERROR"), std::string::npos);
      EXPECT_TRUE(terminal.modesRestored());
    }
  }
}

}  // namespace
