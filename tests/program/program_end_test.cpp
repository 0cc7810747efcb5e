// The end of a run: it unwinds to the caller, which gets the exit status, and it leaves nothing
// behind for the next run in the same process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "generator/generator.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/fake_platform.h"
#include "tests/support/run_program.h"
#include "textio/process.h"

namespace {

using platform::FakePlatform;
using namespace velmora_test;

// On Linux too the end returns to the caller with status 0, after the output has gone out and
// the unread answers have been given back. A child process plays the program, so that an end
// that left the process at once shows as an exit status other than the one the child gives
// when the run has returned.
TEST(ProgramEndTest, OnLinuxTheEndReturnsToTheCaller) {
  constexpr int kReturned = 42;
  const TemporaryDirectory dir;
  writeFile(dir.path() / "config.qx", kConfig);
  writeFile(dir.path() / "answers", "13\r12\x03rest");
  const int inputFd = open((dir.path() / "answers").c_str(), O_RDONLY | O_CLOEXEC);
  const int outputFd =
      open((dir.path() / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(inputFd, 0);
  ASSERT_GE(outputFd, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = -1;
    {
      platform::LinuxPlatform os(inputFd, outputFd, dir.path().string());
      textio::Process process(os);
      status = generator::run(process);
    }
    _exit(status == 0 ? kReturned : 1);
  }
  close(outputFd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kReturned) << status;
  EXPECT_TRUE(readFile(dir.path() / "output").ends_with(kNodePrompt + "*Break*"));
  EXPECT_EQ(lseek(inputFd, 0, SEEK_CUR), 6);
  close(inputFd);
}

// A run holds no text, channel or value afterwards, also when a test cut it short while the
// credentials file was open; the next run starts as the first did.
TEST(ProgramEndTest, ARunLeavesNothingForTheNext) {
  {
    FakePlatform cutShort;
    textio::Process process(cutShort);
    cutShort.addFile("C:\\CONFIG.QX", kConfig);
    cutShort.callLimit = 5;  // the sixth call reads the credentials file, which is open
    EXPECT_THROW(generator::run(process), platform::FakeCallLimitReached);
    EXPECT_EQ(process.pool.used, 0u);
    EXPECT_EQ(process.pool.slotsTaken, 0);
  }
  FakePlatform fake;
  textio::Process process(fake);
  fake.addFile("C:\\CONFIG.QX", kConfig);
  fake.redirectOutput();
  fake.redirectInput("13\r19\r12\rNJNEW\r5551234\r\x03");
  EXPECT_EQ(generator::run(process), 0);
  EXPECT_EQ(fake.outputBytes,
            kBanner + pass({"13", "19", "12", "NJNEW", "5551234"}, " 13/ 19", "000D0013.SCR") +
                "\r\n" + kNetPrompt + "*Break*");
  EXPECT_EQ(process.pool.used, 0u);
  EXPECT_EQ(process.pool.slotsTaken, 0);
  EXPECT_TRUE(process.channels.open.empty());
}

// Memory that runs out ends the run with the help screen or, in the CSV mode, with the cause and
// status 1: never by a signal. Under an address space limit: an endless CSV file, which the
// streaming reader ends at its first NUL without holding it; then the dialogue and the CSV mode
// under every limit from the least that gets the run started to 3 MiB above it, in steps of 32 KiB,
// so that the allocations fail everywhere in turn.
TEST(ProgramEndTest, MemoryThatRunsOutEndsTheRunWithItsCause) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  const TemporaryDirectory dir;
  writeFile(dir.path() / "config.qx", kConfig);
  writeFile(dir.path() / "rows.csv", "13,19,12,NJNEW,5551234\r\n14,2,12,NJNEW,5551234\r\n");
  const auto limited = [](size_t kib, std::vector<std::string> arguments) {
    return Start{{"prlimit", "--as=" + std::to_string(kib << 10U)}, std::move(arguments)};
  };
  const Outcome endless =
      runProgram(dir.path(), std::nullopt, limited(65536, {"--csv", "/dev/zero"}));
  EXPECT_EQ(endless.exitStatus, 1);
  EXPECT_EQ(endless.errors, "velmora: /dev/zero:1: a NUL byte: this is not a text file\n");
  EXPECT_EQ(endless.output, "");
  EXPECT_TRUE(scriptFilesIn(dir.path()).empty());

  const std::string answers = velmora_test::answers({"13", "19", "12", "NJNEW", "5551234"});
  // The least limit under which the run gets as far as its banner: under a lower one the C library
  // cannot start the program (a self-contained one needs less than one that loads libraries).
  size_t least = 1024;
  while (least < 65536 &&
         !runProgram(dir.path(), answers, limited(least, {})).output.starts_with(kBanner)) {
    least += 32;
  }
  ASSERT_LT(least, 65536U) << "the run did not start under any limit";
  int endedForMemory = 0;
  for (size_t kib = least; kib < least + 3072; kib += 32) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    for (const bool csv : {false, true}) {
      const Outcome run =
          runProgram(dir.path(), answers,
                     limited(kib, csv ? std::vector<std::string>{"--csv", "rows.csv"}
                                      : std::vector<std::string>{}));
      ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.exitStatus << run.errors;
      if (run.exitStatus == 1) {
        ++endedForMemory;
        expectCauseLine(run.errors, csv ? "rows.csv: no memory left" : "");
        if (!csv) {
          EXPECT_TRUE(run.output.ends_with(kHelpScreen)) << run.output;
        }
      }
    }
  }
  EXPECT_GT(endedForMemory, 0) << "no limit made an allocation fail";
}

}  // namespace
