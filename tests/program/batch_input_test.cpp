// Standard input that is no terminal is read ahead in blocks. A file of answers is left where
// the program stopped taking bytes, so that the next reader of the same file goes on from
// there; a pipe still gets each prompt out before the program waits for the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using namespace velmora_test;

struct GiveBackCase {
  const char* name;
  std::string taken;  // the bytes the program takes before it ends
  std::string left;   // the bytes after them, for the next reader
  int exitStatus = 0;
};

// Enough passes to fill several blocks of the read-ahead.
std::string manyPasses(int count) {
  std::string bytes;
  for (int node = 1; node <= count; ++node)
    bytes += answers({"1", std::to_string(node), "12", "NJNEW", "5551234"});
  return bytes;
}

TEST(BatchInputTest, AFileOfAnswersIsLeftRightAfterTheLastByteTaken) {
  const GiveBackCase cases[] = {
      {"break at a prompt", "13\r12\x03", "19\rtail\r"},
      {"net number out of range", "70000\r1\r12\r", "NJNEW\r5551234\r", 1},
      {"break after many passes", manyPasses(400) + "5\x03", "rest of the file"},
      {"the answers run out", answers({"13", "19", "12", "NJNEW", "5551234"}), ""},
  };
  for (const GiveBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TemporaryDirectory dir;
    const TemporaryDirectory scratch;
    writeFile(dir.path() / "config.qx", kConfig);
    writeFile(scratch.path() / "answers", c.taken + c.left);
    const int inputFd = open((scratch.path() / "answers").c_str(), O_RDONLY | O_CLOEXEC);
    const int outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(inputFd, 0);
    // The program shares the open file, and with it the offset, as (velmora; cat) < answers.
    const pid_t pid = startProgram(dir.path(), inputFd, outputFd);
    close(outputFd);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitForExit(pid), c.exitStatus);
    EXPECT_EQ(lseek(inputFd, 0, SEEK_CUR), static_cast<off_t>(c.taken.size()));
    std::string rest(c.left.size() + 16, '\0');
    const ssize_t n = read(inputFd, rest.data(), rest.size());
    close(inputFd);
    ASSERT_GE(n, 0);
    EXPECT_EQ(rest.substr(0, static_cast<size_t>(n)), c.left);
  }
}

// Each answer is written only once its prompt has arrived, as a program that drives the
// dialogue through pipes does: the prompt must go out before the read that waits for it.
TEST(BatchInputTest, APipeGetsEachPromptBeforeItsAnswerIsAwaited) {
  const TemporaryDirectory dir;
  writeFile(dir.path() / "config.qx", kConfig);
  int toProgram[2];
  int fromProgram[2];
  ASSERT_EQ(pipe2(toProgram, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromProgram, O_CLOEXEC), 0);
  const pid_t pid = startProgram(dir.path(), toProgram[0], fromProgram[1]);
  close(toProgram[0]);
  close(fromProgram[1]);
  ASSERT_GT(pid, 0);

  std::string shown;
  // Reads the output until it ends with text; false after 5 s without it.
  const auto awaitOutput = [&](const std::string& text) {
    while (!shown.ends_with(text)) {
      pollfd readable{fromProgram[0], POLLIN, 0};
      if (poll(&readable, 1, 5000) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(fromProgram[0], chunk, sizeof chunk);
      if (n <= 0) return false;
      shown.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  const std::vector<std::pair<std::string, std::string>> dialogue = {
      {kNetPrompt, "13"},       {kNodePrompt, "19"},       {kSpeedPrompt, "12"},
      {kAccessPrompt, "NJNEW"}, {kPhonePrompt, "5551234"}, {kNetPrompt, "\x03"},
  };
  for (const auto& [prompt, answer] : dialogue) {
    ASSERT_TRUE(awaitOutput(prompt)) << "no prompt \"" << prompt << "\" after:\n" << shown;
    const std::string typed = answer + "\r";
    ASSERT_EQ(write(toProgram[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  EXPECT_TRUE(awaitOutput("*Break*"));
  close(toProgram[1]);
  close(fromProgram[0]);
  EXPECT_EQ(waitForExit(pid), 0);
  EXPECT_EQ(readFile(dir.path() / "000D0013.SCR"),
            script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
}

}  // namespace
