// The built program in ordinary Unix situations: closed standard streams, FIFOs and devices in
// place of files, output nobody reads, resource limits, two instances writing the same files,
// and a working directory that is moved or whose path is too long to name. Each run ends with
// exit status 0 in good time, shows the help screen where something fails and loses no script
// it reported done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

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
// answers given and output read as the test goes.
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

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool waited_ = false;
  std::string output_bytes_;
};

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
  };
  const Case cases[] = {
      {"credentials FIFO, nobody writing", "config.qx", false, kBanner + kHelpScreen},
      {"credentials FIFO, a writer there", "config.qx", true,
       kBanner + kFirstPassShown + "\r\n" + kNetPrompt + kHelpScreen},
      {"script FIFO, nobody reading", "000D0013.SCR", false,
       kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen},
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
    EXPECT_EQ(status, 0);
    EXPECT_EQ(program.output(), c.shown);
    if (c.writerThere) {
      EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript);
    }
  }
}

// A termination signal ends every wait and every loop at once: the credentials read from a
// device without end, and standard output into a pipe nobody reads any more. The run ends with
// exit status 0 and without the help screen, and every script reported done is whole.
TEST_F(UnixSituationsTest, TerminationEndsReadsAndWritesThatWouldNeverEnd) {
  fs::remove(dir() / "config.qx");
  fs::create_symlink("/dev/zero", dir() / "config.qx");
  {
    Program program(dir(), {});
    ASSERT_TRUE(program.started());
    std::this_thread::sleep_for(300ms);
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.exitStatus(5s), 0);
    EXPECT_EQ(program.output(), kBanner);
  }
  fs::remove(dir() / "config.qx");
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
    EXPECT_EQ(program.exitStatus(5s), 0);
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
// space limit, is failure 7. Either shows the help screen, and neither kills the program. The
// listing is read only for a name without an entry of its own case (the new script file), not
// for the credentials file, which is there as named.
TEST_F(UnixSituationsTest, ResourceLimits) {
  {
    SCOPED_TRACE("file size");
    Program program(dir(), {false, false, {"prlimit", "--fsize=100"}, -1});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_EQ(program.output(), kBanner + reportOfFailingPass(kFirstPass, " 13/ 19") + kHelpScreen);
    EXPECT_EQ(readFile(dir() / "000D0013.SCR"), kFirstScript.substr(0, 100));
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
    Program program(dir(), {false, false, {"prlimit", "--as=" + std::to_string(12 << 20)}, -1});
    ASSERT_TRUE(program.started());
    program.give(answers(kFirstPass));
    program.endInput();
    EXPECT_EQ(program.exitStatus(), 0);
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
// runs: each pass writes the file its name stands for at that moment, never a second one
// beside a case variant.
TEST_F(UnixSituationsTest, NamesChangedByAnotherProcessWhileItRuns) {
  const auto scriptFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) {
      if (entry.path().filename() != "config.qx") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  Program program(dir(), {});
  ASSERT_TRUE(program.started());
  int passes = 0;
  const auto writePass = [&](const std::string& node) {
    program.give(answers({"13", node, "12", "NJNEW", "5551234"}));
    return program.waitFor(" Done!", ++passes);
  };
  ASSERT_TRUE(writePass("19"));
  // Renamed to a case variant of the next name, which the next pass then replaces.
  fs::rename(dir() / "000D0013.SCR", dir() / "000d0014.scr");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000d0014.scr"});
  // Removed, and made anew in another case by another process.
  fs::remove(dir() / "000d0014.scr");
  writeFile(dir() / "000D0014.scr", "theirs");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0014.scr"});
  // Removed altogether: made anew under the name as resolved.
  fs::remove(dir() / "000D0014.scr");
  ASSERT_TRUE(writePass("20"));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0014.SCR"});
  // The upper-case form wins over a lower-case one made beside it.
  writeFile(dir() / "000d0014.scr", "theirs");
  ASSERT_TRUE(writePass("20"));
  program.endInput();
  EXPECT_EQ(program.exitStatus(), 0);
  EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"000D0014.SCR", "000d0014.scr"}));
  EXPECT_EQ(readFile(dir() / "000d0014.scr"), "theirs");
  EXPECT_EQ(readFile(dir() / "000D0014.SCR"), kFirstScript);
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

}  // namespace
