// The write path of the Linux platform on real files: a write of zero bytes cuts the file at
// the current position, and is left undone where the file already ends there; and the built
// program's scripts, which reach their names whole or not at all, whatever signal comes, whoever
// reads them meanwhile and whoever swaps the name of a link.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::LinuxPlatform;

constexpr time_t kLongAgo = 946684800;  // 2000-01-01, a stamp no write of ours can leave

class LinuxWritePathTest : public ::testing::Test {
 protected:
  void SetUp() override { nullFd = open("/dev/null", O_RDWR | O_CLOEXEC); }
  void TearDown() override { close(nullFd); }

  // A file of these bytes whose time stamps lie long ago.
  void makeOldFile(const std::string& name, const std::string& bytes) {
    velmora_test::writeFile(dir / name, bytes);
    const timespec stamps[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), stamps, 0), 0);
  }
  struct stat statusOf(const std::string& name) const {
    struct stat status {};
    stat((dir / name).c_str(), &status);
    return status;
  }
  std::string bytesOf(const std::string& name) const { return velmora_test::readFile(dir / name); }

  const velmora_test::TemporaryDirectory temporary{"velmora-write"};
  const fs::path dir = temporary.path();
  int nullFd = -1;
};

TEST_F(LinuxWritePathTest, ACutWhereTheFileAlreadyEndsIsLeftUndone) {
  LinuxPlatform os(nullFd, nullFd, dir.string());
  makeOldFile("000D0013.SCR", "");
  const auto opened = os.openFile("C:\\000D0013.SCR", Access::write);
  ASSERT_TRUE(opened.status.done());

  const auto cut = os.writeFile(opened.value, {});
  EXPECT_TRUE(cut.status.done());
  EXPECT_EQ(cut.value, 0);
  // A cut that was made, even one that changes nothing, leaves a new modification time.
  EXPECT_EQ(statusOf("000D0013.SCR").st_mtime, kLongAgo);
  EXPECT_EQ(statusOf("000D0013.SCR").st_size, 0);
  EXPECT_TRUE(os.closeFile(opened.value).done());
}

TEST_F(LinuxWritePathTest, ACutDropsEverythingPastThePosition) {
  struct Case {
    std::string old;
    std::string writtenFirst;  // before the cut
    std::string left;
  };
  const Case cases[] = {
      {"a longer script from before", "", ""},
      {"a longer script from before", "new", "new"},
      {"", "new", "new"},  // already ending at the position: nothing to cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("old \"" + c.old + "\", written \"" + c.writtenFirst + "\"");
    LinuxPlatform os(nullFd, nullFd, dir.string());
    makeOldFile("000D0013.SCR", c.old);
    const auto opened = os.openFile("C:\\000D0013.SCR", Access::write);
    ASSERT_TRUE(opened.status.done());
    const auto& bytes = c.writtenFirst;
    const auto written = os.writeFile(opened.value, platform::bytesOf(bytes));
    EXPECT_EQ(static_cast<size_t>(written.value), bytes.size());
    EXPECT_TRUE(os.writeFile(opened.value, {}).status.done());
    EXPECT_TRUE(os.closeFile(opened.value).done());
    EXPECT_EQ(bytesOf("000D0013.SCR"), c.left);
  }
}

// --- The built program ------------------------------------------------------------------------

using velmora_test::readFile;
using velmora_test::writeFile;

// Every file of a directory by name, with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename()] = readFile(entry.path());
  }
  return files;
}

// Rows of the CSV mode for count scripts of their own, the phone numbers from first on.
std::string csvRows(int count, int firstPhone) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    rows += std::to_string(1 + i / 1000) + "," + std::to_string(i % 1000) + ",12,NJNEW," +
            std::to_string(firstPhone + i) + "\n";
  }
  return rows;
}

// The same as the answers of the dialogue through a pipe.
std::string typedRows(int count, int firstPhone) {
  std::string typed;
  for (int i = 0; i < count; ++i) {
    typed += velmora_test::answers({std::to_string(1 + i / 1000), std::to_string(i % 1000), "12",
                                    "NJNEW", std::to_string(firstPhone + i)});
  }
  return typed;
}

constexpr int kScripts = 3000;

// A batch of rewrites of existing scripts, old and new content different, ended by a signal at a
// random moment (a fixed seed): every script is whole, old or new, and no other file is left;
// a termination request ends the run by its signal after the script being written, and the last
// line of the CSV mode's report names a script that is really new.
TEST(LinuxWritePathScriptsTest, SignalsAtRandomMomentsLeaveEveryScriptOldOrNew) {
  struct Shape {
    const char* name;
    bool csv;
  };
  const velmora_test::TemporaryDirectory references("velmora-references");
  const auto reference = [&](const std::string& name, int firstPhone) {
    const fs::path dir = references.path() / name;
    fs::create_directory(dir);
    writeFile(dir / "config.qx", velmora_test::kConfig);
    writeFile(dir / "rows.csv", csvRows(kScripts, firstPhone));
    const velmora_test::Outcome made =
        velmora_test::runProgram(dir, std::nullopt, {{}, {"--csv", "rows.csv"}});
    EXPECT_EQ(made.exitStatus, 0) << made.errors;
    std::map<std::string, std::string> files = filesIn(dir);
    files.erase("config.qx");
    files.erase("rows.csv");
    return files;
  };
  const auto before = reference("old", 5550000);
  const auto after = reference("new", 6660000);
  ASSERT_EQ(before.size(), static_cast<size_t>(kScripts));
  std::mt19937 random(24);
  std::uniform_int_distribution<int> moment(0, 150);  // ms; a whole batch takes some 200
  for (const Shape shape : {Shape{"CSV mode", true}, Shape{"answers through a pipe", false}}) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
      for (int round = 0; round < 3; ++round) {
        const int at = moment(random);
        SCOPED_TRACE(std::string(shape.name) + ", " + strsignal(signal) + " after " +
                     std::to_string(at) + " ms");
        const velmora_test::TemporaryDirectory work("velmora-signals");
        const fs::path& dir = work.path();
        writeFile(dir / "config.qx", velmora_test::kConfig);
        for (const auto& [name, bytes] : before) writeFile(dir / name, bytes);
        const velmora_test::TemporaryDirectory streams("velmora-signals-io");
        writeFile(streams.path() / "in",
                  shape.csv ? csvRows(kScripts, 6660000) : typedRows(kScripts, 6660000));
        const int input = open((streams.path() / "in").c_str(), O_RDONLY | O_CLOEXEC);
        const int output =
            open((streams.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::vector<std::string> arguments =
            shape.csv ? std::vector<std::string>{"--csv", "-"} : std::vector<std::string>{};
        const pid_t pid = velmora_test::startProgram(dir, input, output, {{}, arguments, output});
        close(input);
        close(output);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        kill(pid, signal);
        const int status = velmora_test::waitForExit(pid);
        // A batch that ended before the signal came has nothing to show.
        if (status == 0) continue;
        EXPECT_EQ(status, 128 + signal);
        int rewritten = 0;
        int leftBehind = 0;
        for (const auto& [name, bytes] : filesIn(dir)) {
          if (name == "config.qx") continue;
          // Only kill -9 between the new file's naming and its rename, two calls apart, leaves
          // it under its own name: the whole new script, named so that no lookup takes it.
          const std::string script = name.substr(1, name.find('.', 1 + 9) - 1);
          if (signal == SIGKILL && name == "." + script + "." + std::to_string(pid)) {
            ++leftBehind;
            EXPECT_EQ(bytes, after.at(script));
            continue;
          }
          ASSERT_TRUE(before.contains(name)) << "a file left behind: " << name;
          EXPECT_TRUE(bytes == before.at(name) || bytes == after.at(name)) << name;
          rewritten += bytes == after.at(name) ? 1 : 0;
        }
        EXPECT_LE(leftBehind, 1);
        if (!shape.csv || signal == SIGKILL) continue;
        const std::string report = readFile(streams.path() / "out");
        if (report.empty()) continue;
        EXPECT_TRUE(report.ends_with("\n")) << report.substr(report.size() - 40);
        const size_t lastLine = report.rfind('\n', report.size() - 2) + 1;
        const std::string last = report.substr(lastLine, report.find(' ', lastLine) - lastLine);
        ASSERT_TRUE(after.contains(last)) << report.substr(lastLine);
        EXPECT_EQ(readFile(dir / last), after.at(last));
        // Every script reported is new, and at most the one after the last reported besides.
        const auto reported = static_cast<int>(std::count(report.begin(), report.end(), '\n'));
        EXPECT_GE(rewritten, reported);
        EXPECT_LE(rewritten, reported + 1);
      }
    }
  }
}

// A reader of a script that is being rewritten, as a mailer reads its scripts while new ones are
// made, sees the old or the new bytes whole each time, never an empty or partial file.
TEST(LinuxWritePathScriptsTest, AReaderSeesTheOldOrTheNewScriptWhole) {
  const velmora_test::TemporaryDirectory work("velmora-reader");
  const fs::path& dir = work.path();
  writeFile(dir / "config.qx", velmora_test::kConfig);
  const std::vector<std::string> shorter = {"13", "19", "12", "NJNEW", ""};
  const std::vector<std::string> longer = {"13", "19", "9600", "NJNEW", "5551234"};
  std::string typed;
  for (int pass = 0; pass < 1000; ++pass) {
    typed += velmora_test::answers(shorter) + velmora_test::answers(longer);
  }
  const std::set<std::string> whole = {
      velmora_test::script("NJNEW/12", "ABC123", "SECRET99", ""),
      velmora_test::script("NJNEW/9600", "ABC123", "SECRET99", "5551234")};
  writeFile(dir / "000D0013.SCR", *whole.begin());
  std::atomic<bool> running = true;
  int reads = 0;
  std::map<std::string, int> seen;  // anything but a whole script, with how often
  std::thread reader([&] {
    while (running) {
      const std::string bytes = readFile(dir / "000D0013.SCR");
      ++reads;
      if (!whole.contains(bytes)) ++seen[bytes];
    }
  });
  const velmora_test::Outcome outcome = velmora_test::runProgram(dir, typed);
  running = false;
  reader.join();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_GT(reads, 100);
  EXPECT_TRUE(seen.empty()) << seen.size() << " other contents, the first of "
                            << seen.begin()->first.size() << " bytes";
  EXPECT_EQ(filesIn(dir).size(), 2U);  // config.qx and the script, no file beside it
}

// The name shown for a script, done or to be done, is the file's own: the lower-case one that it
// replaced. (The Windows program, run under Wine by VELMORA_PROGRAM, ends its lines with CR LF.)
TEST(LinuxWritePathScriptsTest, TheNameShownIsTheFileWritten) {
  const auto lines = [](std::string text) {
    std::erase(text, '\r');
    return text;
  };
  const velmora_test::TemporaryDirectory work("velmora-names");
  const fs::path& dir = work.path();
  writeFile(dir / "config.qx", velmora_test::kConfig);
  writeFile(dir / "rows.csv", "13,19,12,NJNEW,5551234\n14,2,12,NJNEW,5551234\n");
  writeFile(dir / "000d0013.scr", "old");
  const velmora_test::Outcome dry =
      velmora_test::runProgram(dir, std::nullopt, {{}, {"--csv", "rows.csv", "--dry-run"}});
  EXPECT_EQ(lines(dry.output),
            "would write 000d0013.scr  13/19 (replaces)\n"
            "would write 000E0002.SCR  14/2 (new)\n"
            "2 scripts would be written\n");
  const velmora_test::Outcome written =
      velmora_test::runProgram(dir, std::nullopt, {{}, {"--csv", "rows.csv"}});
  EXPECT_EQ(lines(written.output), "000d0013.scr  13/19\n000E0002.SCR  14/2\n2 scripts written\n");
  EXPECT_EQ(readFile(dir / "000d0013.scr"),
            velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  EXPECT_FALSE(fs::exists(dir / "000D0013.SCR"));
}

// As root, in a folder shared with another user who may rename its entries (no sticky bit): our
// link at the script's name is swapped for theirs and back, over and over, while the program
// writes the script through it again and again. The password reaches only the file our link
// leads to, never the file of ours that their link leads to; a run refused says why.
TEST(LinuxWritePathScriptsTest, AnOwnLinkSwappedByAnotherUserNeverLeadsThePasswordElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to swap the link as a second user";
  const velmora_test::TemporaryDirectory work("velmora-swap");
  const fs::path& dir = work.path();
  fs::permissions(dir, fs::perms::all);
  const velmora_test::TemporaryDirectory outside("velmora-swap-outside");
  const fs::path ours = outside.path() / "ours.scr";
  const fs::path precious = outside.path() / "precious";
  fs::permissions(outside.path(), static_cast<fs::perms>(0755));
  writeFile(ours, "old");
  writeFile(precious, "precious");
  writeFile(dir / "config.qx", velmora_test::kConfig);
  writeFile(dir / "rows.csv", "13,19,12,NJNEW,5551234\n");
  fs::create_symlink(ours, dir / "000D0013.SCR");
  const pid_t swapper = fork();
  if (swapper == 0) {
    // Their link is made under a name of its own, then renamed over ours while ours is kept
    // aside, then ours put back: a bounded loop.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(2);
    }
    const std::string name = (dir / "000D0013.SCR").string();
    const std::string kept = (dir / "kept").string();
    const std::string theirs = (dir / "theirs").string();
    for (int i = 0; i < 400000; ++i) {
      [[maybe_unused]] const int linked = symlink(precious.c_str(), theirs.c_str());
      if (rename(name.c_str(), kept.c_str()) != 0) continue;
      static_cast<void>(rename(theirs.c_str(), name.c_str()));
      static_cast<void>(rename(kept.c_str(), name.c_str()));
    }
    _exit(0);
  }
  ASSERT_GT(swapper, 0);
  const std::string other = getpwuid(65534) != nullptr ? getpwuid(65534)->pw_name : "65534";
  const std::set<std::string> causes = {
      "velmora: rows.csv:1: 000D0013.SCR: a symbolic link owned by " + other +
          ", not by you: remove it or run as " + other + "\n",
      "velmora: rows.csv:1: 000D0013.SCR: replaced while it was being opened: try again\n",
      // The name taken away between the listing and the open, while ours is kept aside.
      "velmora: rows.csv:1: 000D0013.SCR: No such file or directory\n"};
  std::map<std::string, int> outcomes;
  for (int run = 0; run < 300; ++run) {
    const velmora_test::Outcome outcome =
        velmora_test::runProgram(dir, std::nullopt, {{}, {"--csv", "rows.csv"}});
    if (outcome.exitStatus == 0) {
      ++outcomes["written"];
    } else if (causes.contains(outcome.errors)) {
      ++outcomes[outcome.errors];
    } else {
      ++outcomes["other: " + outcome.errors];
    }
    ASSERT_EQ(readFile(precious), "precious") << "after " << run + 1 << " runs";
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  for (const auto& [what, count] : outcomes) {
    EXPECT_FALSE(what.starts_with("other")) << what << " " << count << " times";
  }
  EXPECT_GT(outcomes["written"], 0);
  EXPECT_TRUE(readFile(ours) == "old" ||
              readFile(ours) == velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

}  // namespace
