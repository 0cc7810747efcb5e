// Running the built program the way a user does, and the texts it is expected to show and write.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_files.h"

namespace velmora_test {

namespace fs = std::filesystem;

// The names of the script files in dir, sorted.
inline std::vector<std::string> scriptFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".SCR")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Starts the program in dir with inputFd and outputFd as its standard input and output. A
// wrapper (such as setpriv with its options) runs the program in its stead.
inline pid_t startProgram(const fs::path& dir, int inputFd, int outputFd,
                          const std::vector<std::string>& wrapper = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  std::vector<std::string> words = wrapper;
  words.push_back(VELMORA_BINARY);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

inline constexpr int kTimedOut = -2;

// The exit status, 128 plus the signal that ended the process, or kTimedOut after killing a
// process that ran longer than limit.
inline int waitForExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Outcome {
  std::string output;
  int exitStatus = -1;
};

// Runs the program in dir with answers on standard input (none: /dev/null) and standard output
// collected in a file; both files live outside dir, which may be read-only.
inline Outcome runProgram(const fs::path& dir, const std::optional<std::string>& answers,
                          const std::vector<std::string>& wrapper = {}) {
  TemporaryDirectory scratch;
  const fs::path input = answers ? scratch.path() / "answers" : fs::path("/dev/null");
  if (answers) writeFile(input, *answers);
  const fs::path output = scratch.path() / "output";
  const int inputFd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Outcome outcome;
  const pid_t pid = startProgram(dir, inputFd, outputFd, wrapper);
  close(inputFd);
  close(outputFd);
  EXPECT_GT(pid, 0) << "the program could not be started";
  if (pid > 0) outcome.exitStatus = waitForExit(pid);
  outcome.output = readFile(output);
  return outcome;
}

inline const std::string kBanner =
    "\r\n\r\nVelmora - v. 0.02\r\n"
    "Writes the dial scripts with which the mailer calls remote systems\r\n"
    "through the packet network's outdial service.\r\n"
    "Your network id and password come from CONFIG.QX in this directory;\r\n"
    "each script goes to a file named by the node's address in hexadecimal.\r\n"
    "Press Ctrl-C at a prompt to end.\r\n";

inline const std::string kHelpScreen =
    "\r\n\r\n   ***** An ERROR has occurred ***** \r\n\r\n"
    "Perhaps you have not set up a CONFIG.QX file.  The file\r\n"
    "can be created in this format:\r\n\r\n"
    "C>copy con:config.qx\r\nyour_pcp_id_#\r\nyour_pcp_password\r\n^Z\r\n\r\n"
    "Now it should execute with no problems.  Pressing ^C will\r\n"
    "terminate the program.\r\n\r\n"
    "Any other ERRORS => Who Knows???\r\n\r\n"
    "For help, read the README.md that comes with the program\r\nand\r\n"
    "its manual page, velmora(1).\r\n";

inline const std::string kNetPrompt = "Enter net number: (Ctl-C to end) ";
inline const std::string kNodePrompt = "Enter node number: ";
inline const std::string kSpeedPrompt = "Enter Baud Rate: (3/12/24) ";
inline const std::string kAccessPrompt = "Enter access code: (SSCCC) where SS = state, CCC = city ";
inline const std::string kPhonePrompt = "Enter 7 digit phone number (no area code): ";

// The dial script for these values, as the file holds it.
inline std::string script(const std::string& dialTarget, const std::string& id,
                          const std::string& password, const std::string& phone) {
  return "@~~\r\nD\r\n|TERMINAL=|D1\r\n|@|~C D/" + dialTarget + "," + id + "\r\n" +
         "|PASSWORD = |" + password + "\r\n|CONNECTED\r\n|~ATZ\r\n|OK\r\n|\x05\r\n|*|D" + phone +
         "\r\n|DIALING...|\r\n|*|R\r\n|RETRIES|2\r\n|ANSWER TONE\r\n";
}

// One pass as standard output shows it: each prompt followed by its answer, then the report.
inline std::string pass(const std::vector<std::string>& answers, const std::string& label,
                        const std::string& fileName) {
  const std::string prompts[] = {kNetPrompt, kNodePrompt, kSpeedPrompt, kAccessPrompt,
                                 kPhonePrompt};
  std::string shown = "\r\n";
  for (size_t i = 0; i < 5; ++i) shown += prompts[i] + answers[i] + "\r\n";
  return shown + "\r\nGenerating Script for " + label + "\r\n" + fileName + " Done!\r\n";
}

// Answers as standard input gives them: each ended by a carriage return.
inline std::string answers(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r";
  return bytes;
}

}  // namespace velmora_test
