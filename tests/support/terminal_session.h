// The built program on a pseudo-terminal: a private tmux server shows a pane of a fixed size in
// which a shell runs the program in a temporary directory. Tests send keys to the pane, read its
// rows and cursor, and see every byte the program wrote to the terminal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace terminal_test {

namespace fs = std::filesystem;

using velmora_test::readFile;
using velmora_test::writeFile;

// Runs a command without a shell and gives what it printed. The tmux server that a command
// starts keeps the output pipe open, so the reading stops once the command itself has ended.
inline std::string run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.data()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string printed;
  bool ended = spawned != 0;
  for (;;) {
    pollfd readable{out[0], POLLIN, 0};
    if (poll(&readable, 1, ended ? 0 : 10) > 0) {
      char chunk[4096];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      printed.append(chunk, static_cast<size_t>(n));
    } else if (ended) {
      break;
    } else {
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
    }
  }
  close(out[0]);
  if (!ended) waitpid(pid, nullptr, 0);
  return printed;
}

struct Cursor {
  int row = 0;  // from 1
  int column = 0;
  bool operator==(const Cursor&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Cursor& cursor) {
  return out << "(" << cursor.row << ", " << cursor.column << ")";
}

// How the shell in the pane starts the program.
struct Launch {
  std::string before;        // shell commands run first, in the pane
  std::string redirections;  // e.g. "< answers"; other words are the program's arguments
  std::string answers;       // the file "answers" in the directory, when not empty
  // An interactive shell with job control takes the place of the program, and the test starts
  // the program from it with startFromTheShell().
  bool jobControl = false;
};

constexpr auto kPatience = std::chrono::seconds(15);  // a loaded machine can be slow

class Terminal {
 public:
  Terminal(int columns, int rows, const std::string& config, const Launch& launch = {})
      : rows_(rows) {
    static std::atomic<int> counter = 0;
    socket_ = "velmora-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (!config.empty()) writeFile(dir / "config.qx", config);
    if (!launch.answers.empty()) writeFile(dir / "answers", launch.answers);
    // The program starts only once its output is piped to the log, and the shell notes the
    // terminal modes around it and prints a mark where it goes on afterwards. The shell outlives
    // a Ctrl-C that reaches it as a signal. The program's standard error goes to a file of its
    // own, and the shell says nothing of a program that a signal ended.
    const std::string script =
        "cd \"$1\" || exit 1\n"
        "export LC_ALL=C.UTF-8\n"
        "trap : INT\n"
        "until [ -e .go ]; do sleep 0.01; done\n"
        "stty -g > .modes-before\n" +
        launch.before + "\n" +
        (launch.jobControl
             ? "export PS1='$ ' HISTFILE=/dev/null\nexec bash --norc --noprofile -i\n"
             : "{ " + startCommand(launch.redirections, "", " 2> .errors") + "; } 2> /dev/null" +
                   "\n"
                   "echo $? > .status\n"
                   "stty -g > .modes-after\n"
                   "printf '[END]'\n"
                   "exec sleep 600\n");
    writeFile(dir / ".run", script);
    // Keys decode as on an xterm.
    writeFile(dir / ".tmux.conf", "set -g default-terminal xterm-256color\n");
    tmux({"-f", (dir / ".tmux.conf").string(), "new-session", "-d", "-x", std::to_string(columns),
          "-y", std::to_string(rows), "-s", "t", "sh", (dir / ".run").string(), dir.string()});
    tmux({"pipe-pane", "-t", "t", "-o", "cat > '" + (dir / ".log").string() + "'"});
    writeFile(dir / ".go", "");
  }

  // Types the command that starts the program at the shell's prompt. Keys typed ahead go once
  // the job runs and the program has not started yet: the terminal's line discipline takes them
  // in the modes the shell gave the job.
  void startFromTheShell(const std::string& typedAhead = "") const {
    waitForTheShellsPrompt();
    type(startCommand("", typedAhead.empty() ? "" : "sleep 0.5; ") + "\r");
    if (typedAhead.empty()) return;
    programPid();
    type(typedAhead);
  }
  // Starts the program as a background job of the shell.
  void startInTheBackground() const {
    waitForTheShellsPrompt();
    type(startCommand("") + " &\r");
  }
  // After the program has ended, the shell notes what startCommand() does in the script.
  void finishInTheShell() const {
    type("echo $? > .status; stty -g > .modes-after; printf '[%s]' END\r");
  }

  ~Terminal() { tmux({"kill-server"}); }

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
    return run(arguments);
  }

  // Keys by tmux's names ("Enter", "C-a", "Left") or as literal text with literal.
  void keys(std::initializer_list<std::string> names) const {
    std::vector<std::string> arguments = {"send-keys", "-t", "t"};
    arguments.insert(arguments.end(), names);
    tmux(arguments);
  }
  void type(const std::string& text) const { tmux({"send-keys", "-t", "t", "-l", text}); }
  // Raw bytes, as a terminal would send them.
  void bytes(const std::string& raw) const {
    std::vector<std::string> arguments = {"send-keys", "-t", "t", "-H"};
    for (const char c : raw) {
      const auto byte = static_cast<unsigned char>(c);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      arguments.push_back(hex);
    }
    tmux(arguments);
  }
  void resize(int columns, int rows) {
    rows_ = rows;
    tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  // The rows as the pane shows them, trailing blanks removed, in UTF-8.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    std::istringstream lines(tmux({"capture-pane", "-p", "-t", "t"}));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    rows.resize(static_cast<size_t>(rows_));
    return rows;
  }
  std::string row(int number) const { return screen()[static_cast<size_t>(number - 1)]; }
  Cursor cursor() const {
    std::istringstream position(tmux({"display", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}));
    Cursor cursor;
    position >> cursor.row >> cursor.column;
    return {cursor.row + 1, cursor.column + 1};
  }
  std::string format(const std::string& text) const {
    std::string value = tmux({"display", "-p", "-t", "t", text});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Waits until the terminal has received exactly these bytes since the log had the given size.
  bool waitForSent(size_t since, const std::string& bytes) const {
    return waitUntil([&] { return log().substr(since) == bytes; },
                     "the terminal to receive " + testing::PrintToString(bytes) + ", not " +
                         testing::PrintToString(log().substr(since)));
  }

  // Everything the program and the shell wrote to the terminal so far.
  std::string log() const { return readFile(dir / ".log"); }
  int beeps() const {
    const std::string all = log();
    return static_cast<int>(std::count(all.begin(), all.end(), '\a'));
  }

  // Polls until the condition holds; on timeout the test fails, showing the screen.
  bool waitUntil(const std::function<bool()>& condition, const std::string& what) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::string shown;
        const std::vector<std::string> rows = screen();
        for (size_t i = 0; i < rows.size(); ++i) {
          shown += std::to_string(i + 1) + "|" + rows[i] + "\n";
        }
        ADD_FAILURE() << "timed out waiting for " << what << "\ncursor " << cursor() << "\n"
                      << shown;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The shell of a job-control launch waits for a command on the cursor's row.
  bool waitForTheShellsPrompt() const {
    return waitUntil([&] { return row(cursor().row) == "$"; }, "the shell's prompt");
  }
  bool waitForRow(int number, const std::string& text) const {
    return waitUntil([&] { return row(number) == text; },
                     "row " + std::to_string(number) + " to be \"" + text + "\"");
  }
  bool waitForRowAndCursor(int number, const std::string& text, Cursor at) const {
    return waitUntil([&] { return row(number) == text && cursor() == at; },
                     "row " + std::to_string(number) + " to be \"" + text +
                         "\" with the cursor at " + testing::PrintToString(at));
  }

  // Answers the key prompt, which throws away the keys typed during its short pause: a key after
  // that pause, and another one only when the program has not ended well after it.
  void pressKeyUntilEnded(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (!fs::exists(dir / ".status") && std::chrono::steady_clock::now() < deadline) {
      keys({name});
      const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!fs::exists(dir / ".status") && std::chrono::steady_clock::now() < retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // What the program wrote to standard error, when the script started it.
  std::string errors() const { return readFile(dir / ".errors"); }

  // Waits for the program to end and the shell to go on; the program's exit status.
  int waitForEnd() const {
    waitUntil([&] { return fs::exists(dir / ".modes-after") && endMark().row != 0; },
              "the end of the program");
    return std::stoi("0" + readFile(dir / ".status"));
  }
  // Where the shell went on after the program: the row and column of its mark.
  Cursor endMark() const {
    const std::vector<std::string> rows = screen();
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t at = rows[i].find("[END]");
      if (at != std::string::npos) return {static_cast<int>(i + 1), static_cast<int>(at + 1)};
    }
    return {};
  }
  bool modesRestored() const {
    return readFile(dir / ".modes-before") == readFile(dir / ".modes-after");
  }
  pid_t programPid() const {
    waitUntil([&] { return !readFile(dir / ".pid").empty(); }, "the program to start");
    return static_cast<pid_t>(std::stol(readFile(dir / ".pid")));
  }

  const velmora_test::TemporaryDirectory temporary{"velmora-terminal"};
  const fs::path dir = temporary.path();

 private:
  static std::string startCommand(const std::string& redirections, const std::string& first = "",
                                  const std::string& errors = "") {
    return "sh -c 'echo $$ > .pid; " + first + "exec \"$0\" \"$@\"" + errors + "' \"" +
           velmora_test::programUnderTest() + "\" " + redirections;
  }

  int rows_;
  std::string socket_;
};

}  // namespace terminal_test
