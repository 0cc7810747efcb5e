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
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/test_files.h"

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

// The program under test: the one built here, or the one VELMORA_PROGRAM names (the Windows
// program, through a script that runs it under Wine).
inline std::string programUnderTest() {
  const char* other = std::getenv("VELMORA_PROGRAM");
  return other != nullptr && *other != '\0' ? other : VELMORA_BINARY;
}

// How the program is started beyond its directory and standard streams.
struct Start {
  std::vector<std::string> wrapper;    // runs the program in its stead (setpriv and its options)
  std::vector<std::string> arguments;  // the program's own
  int errorFd = -1;                    // standard error; -1 keeps the test's
};

// Starts the program in dir with inputFd and outputFd as its standard input and output.
inline pid_t startProgram(const fs::path& dir, int inputFd, int outputFd, const Start& start = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  if (start.errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, start.errorFd, 2);
  std::vector<std::string> words = start.wrapper;
  words.push_back(programUnderTest());
  words.insert(words.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// A directory as the program under test names it: the Windows program under Wine sees the root
// of the file system as drive Z:.
inline std::string directoryAsShown(const fs::path& dir) {
  if (!programUnderTest().ends_with("velmora-wine")) return dir.string();
  std::string shown = "Z:" + dir.string();
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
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

// Standard error as the Linux program writes it: the Windows program ends each of its lines with
// CR LF, which is checked, then taken to LF.
inline std::string withLinuxLineEnds(const std::string& errors) {
  if (!testsTheWindowsProgram()) return errors;
  std::string lines;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (errors[i] == '\r' && i + 1 < errors.size() && errors[i + 1] == '\n') continue;
    if (errors[i] == '\n' && (i == 0 || errors[i - 1] != '\r')) {
      ADD_FAILURE() << "a line of standard error ends without CR LF: " << errors;
    }
    lines += errors[i];
  }
  return lines;
}

struct Outcome {
  std::string output;
  std::string errors;  // standard error
  int exitStatus = -1;
};

// Runs the program in dir with answers on standard input (none: /dev/null) and standard output
// and standard error collected in files; the files live outside dir, which may be read-only.
inline Outcome runProgram(const fs::path& dir, const std::optional<std::string>& answers,
                          Start start = {}) {
  TemporaryDirectory scratch;
  const fs::path input = answers ? scratch.path() / "answers" : fs::path("/dev/null");
  if (answers) writeFile(input, *answers);
  const fs::path output = scratch.path() / "output";
  const fs::path errors = scratch.path() / "errors";
  const int inputFd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  start.errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Outcome outcome;
  const pid_t pid = startProgram(dir, inputFd, outputFd, start);
  close(inputFd);
  close(outputFd);
  close(start.errorFd);
  EXPECT_GT(pid, 0) << "the program could not be started";
  if (pid > 0) outcome.exitStatus = waitForExit(pid);
  outcome.output = readFile(output);
  outcome.errors = withLinuxLineEnds(readFile(errors));
  return outcome;
}

// A Windows program's lines end in CR LF; the messages are the same.
inline std::string withLineFeeds(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Standard error holds one line, the cause of a failed run, that starts with "velmora: " and the
// start given (the system's own words may follow it).
inline void expectCauseLine(const std::string& errors, const std::string& start) {
  EXPECT_TRUE(errors.starts_with("velmora: " + start) && errors.ends_with("\n") &&
              std::count(errors.begin(), errors.end(), '\n') == 1)
      << "standard error: " << errors;
}

}  // namespace velmora_test
