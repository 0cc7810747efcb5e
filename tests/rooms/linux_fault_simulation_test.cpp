// Fault simulation of the Linux layer's system calls. A session (start, credentials, three passes
// that write their script files, the end) runs once on the real Linux layer to count its calls
// of each system call; then, for every call of every kind, it runs again with that call failing,
// once and from then on, with each errno the call can meet. Each run is a forked child that runs
// the whole program in-process on a LinuxPlatform whose drive C: is a temporary directory, in
// batch (a file of answers, output to a file), in batch with standard error closed at start, on a
// terminal (a pseudo-terminal that this process answers and types at), with the keys from that
// terminal but standard output redirected to a file, and in the CSV mode (the three passes as
// rows of a file, output to a file), written and in a dry run. The existing script's name is a
// symbolic link of the user's own, which the script is written through. Every run is checked for
// what must hold whatever fails: it ends, with exit status 1 where a fault showed the help screen
// (else 0 or 1); the help screen at most once; the terminal's modes given back; a file reported
// done exact, any other as it was or holding a beginning of its new script; a dry run writes none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "generator/generator.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "tests/support/checker.h"
#include "tests/support/run_program.h"

namespace {

using platform::SystemCalls;
using velmora_test::occurrences;
using velmora_test::TemporaryDirectory;

// --- The system call table, counted and struck -------------------------------------------------

// Which call fails: the k-th of entry, once or from then on, with error.
struct Strike {
  int entry = -1;
  int k = 0;
  int error = 0;
  bool persistent = false;
};

constexpr int kMaxEntries = 64;
Strike gStrike;
int gCounts[kMaxEntries];
// What the counted calls call: the real ones, but for the sleep, which is skipped so that the
// key prompt's pause does not add a tenth of a second to every terminal run.
SystemCalls gReal = platform::kSystemCalls;

bool strikes(int entry) {
  const int count = ++gCounts[entry];
  if (entry != gStrike.entry ||
      (count != gStrike.k && !(gStrike.persistent && count > gStrike.k))) {
    return false;
  }
  errno = gStrike.error;
  return true;
}

// The table entry Member counted as entry index; failing, it gives Failure (null for pointers).
template <auto Member, long Failure>
struct Counted;
template <typename R, typename... A, R (*SystemCalls::*Member)(A...), long Failure>
struct Counted<Member, Failure> {
  static inline int index = -1;
  static R call(A... arguments) {
    if (strikes(index)) {
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return static_cast<R>(Failure);
      }
    }
    return (gReal.*Member)(arguments...);
  }
  static void install(int entry) {
    index = entry;
    platform::systemCalls.*Member = call;
  }
};

struct Entry {
  const char* name;
  void (*install)(int entry);
  std::vector<int> errors;  // what the call can meet
  const char* unreached;    // why the sessions make no such call, or null
};

// What each call can meet, or why no session here makes it: every entry of the table has one.
struct CallFaults {
  std::string_view name;
  std::vector<int> errors;
  const char* unreached = nullptr;
};
const std::vector<CallFaults> kCallFaults = {
    {"open", {EACCES, EMFILE, ENFILE, ENOENT, ENOMEM, EIO, EINTR}},
    {"openat",
     {EACCES, EEXIST, EMFILE, ENFILE, ENOENT, ENAMETOOLONG, ENOSPC, EDQUOT, EROFS, EIO, ENOMEM,
      EINTR}},
    {"close", {EIO, EINTR, ENOSPC, EDQUOT}},
    {"read", {EIO, EINTR, EAGAIN}},
    {"write", {ENOSPC, EDQUOT, EFBIG, EIO, EINTR, EAGAIN, EPIPE}},
    {"fstat", {EIO, ENOMEM, EOVERFLOW}},
    {"fstatat", {EACCES, ENOENT, ENAMETOOLONG, EIO, ENOMEM}},
    {"statx", {EACCES, ENOENT, EIO, ENOMEM}},
    {"fstatfs", {EIO, ENOSYS, EINTR}},
    {"fchmod", {EIO, EROFS, EPERM}},
    {"umask", {}, "it cannot fail: it gives the mask that was in force"},
    {"lseek", {ESPIPE, EINVAL}},
    {"poll", {EINTR, ENOMEM}},
    {"pipe2", {EMFILE, ENFILE}},
    {"fcntl", {EMFILE, EINTR}},
    {"dup2",
     {EMFILE, EINTR},
     "only where /dev/null opens on another fd than the closed standard stream it stands for: the "
     "streams are opened from 0 up and open gives the lowest free fd, so only after the open for "
     "a lower closed stream failed, which no clean run that the strikes follow meets: "
     "UnixSituationsTest runs the start"},
    {"isatty", {EIO, ENOTTY}},
    {"ttyname", {ENOMEM}},
    {"ioctl", {EIO, EINTR}},
    {"tcgetattr", {EIO}},
    {"tcsetattr", {EIO, EINTR}},
    {"tcflush", {EIO}},
    {"fdopendir", {ENOMEM, EMFILE}},
    {"readdir", {EIO}},
    {"closedir", {EIO}},
    {"inotify_init1", {EMFILE, ENFILE, ENOMEM}},
    {"inotify_add_watch", {EACCES, ENOENT, ENOMEM, ENOSPC}},
    {"inotify_rm_watch",
     {EINVAL},
     "only when a directory is listed again under another watch, the directory replaced or "
     "removed meanwhile: these sessions list drive C:'s root alone, which the layer holds open, "
     "so that a replacement never reaches it"},
    {"nanosleep", {EINTR}},
    {"faccessat", {EACCES, ENOENT, EIO}},
    {"fchown", {EPERM, EIO, EROFS}},
    {"readlinkat", {EIO, EACCES}},
    {"linkat", {ENOSPC, EDQUOT, EEXIST, EMLINK, ENOENT, EIO}},
    {"renameat", {ENOSPC, EDQUOT, EBUSY, EROFS, EIO}},
    {"unlinkat",
     {EIO, EBUSY},
     "only to remove a replacing file's temporary name when the rename that puts it in place "
     "fails: a strike fails one call of those a clean run makes, and no clean run fails, so it is "
     "made in the struck runs of renameat alone, which check that no name is left behind"},
};

const CallFaults* faultsOf(std::string_view name) {
  for (const CallFaults& faults : kCallFaults) {
    if (faults.name == name) return &faults;
  }
  return nullptr;
}

// A call whose failure gives a null pointer or zero instead of -1.
template <auto Member>
constexpr long kFailureOf = -1;
template <>
constexpr long kFailureOf<&SystemCalls::isatty> = 0;

template <auto Member>
Entry entry(const char* name) {
  const CallFaults* faults = faultsOf(name);
  return {name, Counted<Member, kFailureOf<Member>>::install,
          faults != nullptr ? faults->errors : std::vector<int>{},
          faults != nullptr ? faults->unreached : "no errors are listed for it in this test"};
}

// Every entry of the table, in its order.
const std::vector<Entry>& entries() {
#define VELMORA_TEST_ENTRY(name) entry<&SystemCalls::name>(#name),
  static const std::vector<Entry> all = {VELMORA_FOR_EACH_SYSTEM_CALL(VELMORA_TEST_ENTRY)};
#undef VELMORA_TEST_ENTRY
  return all;
}

// A call interrupted or told to come again succeeds when tried again: failing from then on
// would be a system that never lets the call through.
bool failsOnlyOnce(int error) { return error == EINTR || error == EAGAIN; }

// --- The sessions ------------------------------------------------------------------------------

struct Pass {
  std::vector<std::string> answers;
  std::string name;       // of its script file
  std::string report;     // the line that says the file is done
  std::string csvReport;  // the same in the CSV mode
  std::string script;     // what the file must hold once reported done
  bool existed;           // before the run, holding kOldScript
};

const std::string kOldScript(1000, 'x');

// One new file, then an older, longer one replaced, then another new file after it.
const std::vector<Pass>& passes() {
  static const std::vector<Pass> all = {
      {{"13", "19", "12", "NJNEW", "5551234"},
       "000D0013.SCR",
       "000D0013.SCR Done!",
       "000D0013.SCR  13/19",
       velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234"),
       false},
      {{"13", "20", "3", "NY", ""},
       "000D0014.SCR",
       "000D0014.SCR Done!",
       "000D0014.SCR  13/20",
       velmora_test::script("NY/3", "ABC123", "SECRET99", ""),
       true},
      {{"13", "21", "9600", "CA", "5550000"},
       "000D0015.SCR",
       "000D0015.SCR Done!",
       "000D0015.SCR  13/21",
       velmora_test::script("CA/9600", "ABC123", "SECRET99", "5550000"),
       false},
  };
  return all;
}

// The passes as the rows of a CSV file, with a header.
std::string csvRows() {
  std::string rows = "net,node,speed,access code,phone\r\n";
  for (const Pass& pass : passes()) {
    std::string row;
    for (const std::string& answer : pass.answers) row += (row.empty() ? "" : ",") + answer;
    rows += row + "\r\n";
  }
  return rows;
}
const std::string kCsvName = "ROWS.CSV";
const std::string kLinkedScript = "KEPT.TXT";  // where the name of the existing script leads

std::string typedAnswers() {
  std::string typed;
  for (const Pass& pass : passes()) typed += velmora_test::answers(pass.answers);
  return typed;
}

// How a session meets its streams: answers from a file and output to a file, the same with
// standard error closed at start, a pseudo-terminal for the keys and the screen, or the keys from
// that terminal with standard output redirected to a file (the screen is then the terminal opened
// by its name); or the CSV mode, its rows from a file of drive C: and output to a file, writing
// the scripts or in a dry run.
enum class Shape : uint8_t {
  batch,
  closedStandardError,
  terminal,
  terminalOutputToFile,
  csv,
  csvDryRun
};
constexpr std::array kShapes = {Shape::batch,    Shape::closedStandardError,
                                Shape::terminal, Shape::terminalOutputToFile,
                                Shape::csv,      Shape::csvDryRun};
const char* nameOf(Shape shape) {
  constexpr std::array<const char*, kShapes.size()> kNames = {
      "batch",    "batch, standard error closed",
      "terminal", "terminal, output to a file",
      "CSV rows", "CSV rows, dry run"};
  return kNames[static_cast<size_t>(shape)];
}
bool inBatch(Shape shape) { return shape == Shape::batch || shape == Shape::closedStandardError; }
bool inCsvMode(Shape shape) { return shape == Shape::csv || shape == Shape::csvDryRun; }

// What the run is asked: the dialogue, or the CSV mode on the rows of kCsvName.
generator::Settings settingsOf(Shape shape) {
  generator::Settings settings;
  if (inCsvMode(shape)) {
    settings.csv.emplace();
    settings.csv->name = kCsvName;
    settings.csv->path = kCsvName;
    settings.csv->dryRun = shape == Shape::csvDryRun;
  }
  return settings;
}

constexpr auto kRunLimit = std::chrono::seconds(5);

// What a run left.
struct Outcome {
  bool ended = false;  // within kRunLimit
  int status = -1;     // the exit status, or minus the signal that ended the child
  std::string output;  // standard output, or all the terminal received
  bool modesGivenBack = true;
  // A Ctrl-C was typed: one that arrives as SIGINT just after the program has given the signal
  // and the terminal back at its end ends the process, as it would under a shell.
  bool interrupted = false;
  std::vector<int> counts;  // calls of each entry
  std::vector<std::string> files;
  std::vector<bool> filesExist;
  std::vector<std::string> others;  // any other file left in the directory
  std::vector<mode_t> modes;        // of the files that exist
};

// In the child: the program on the Linux layer with the table counted and the strike set. With
// standard error closed, the streams are fds 0 and 1 and the layer is the one the program makes,
// which opens what is closed of them first.
[[noreturn]] void runChild(int inputFd, int outputFd, const std::string& driveC, int countsFd,
                           const Strike& strike, Shape shape) {
  setenv("TERM", "xterm", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  gReal.nanosleep = [](const timespec*, timespec*) { return 0; };
  for (size_t i = 0; i < entries().size(); ++i) entries()[i].install(static_cast<int>(i));
  gStrike = strike;
  umask(022);  // takes the group's write permission, which a replaced script keeps all the same
  int status = 0;
  if (shape == Shape::closedStandardError) {
    if (dup2(inputFd, STDIN_FILENO) < 0 || dup2(outputFd, STDOUT_FILENO) < 0 ||
        chdir(driveC.c_str()) != 0)
      _exit(101);
    close(STDERR_FILENO);
    platform::LinuxPlatform layer;
    textio::Process process(layer);
    status = generator::run(process);
  } else {
    // The causes of the failed runs are not this test's concern.
    if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
      dup2(null, STDERR_FILENO);
    platform::LinuxPlatform layer(
        inputFd, outputFd, driveC, true,
        inCsvMode(shape) ? platform::Streams::plain : platform::Streams::console);
    textio::Process process(layer);
    status = generator::run(process, settingsOf(shape));
  }
  platform::systemCalls = platform::kSystemCalls;
  const ssize_t sent = write(countsFd, gCounts, sizeof(int) * entries().size());
  _exit(sent < 0 ? 100 : status);
}

// A group of the user's other than the one a new file takes, which a replaced script keeps by
// fchown: any for root, else a supplementary one; the effective one where there is no other.
gid_t otherGroup() {
  if (geteuid() == 0) return 4242;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(
      static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  const auto other =
      std::find_if(groups.begin(), groups.end(), [](gid_t group) { return group != getegid(); });
  return other != groups.end() ? *other : getegid();
}

void setUpDirectory(const TemporaryDirectory& drive) {
  velmora_test::writeFile(drive.path() / "CONFIG.QX", velmora_test::kConfig);
  velmora_test::writeFile(drive.path() / kCsvName, csvRows());
  // The old script may be read by others, who lose that in its replacement, and written by its
  // group, which keeps that whatever the umask. Its name is a symbolic link of the user's own
  // (kept as a user keeps the scripts elsewhere), which the script is written through.
  for (const Pass& pass : passes()) {
    if (!pass.existed) continue;
    velmora_test::writeFile(drive.path() / kLinkedScript, kOldScript);
    chmod((drive.path() / kLinkedScript).c_str(), 0664);
    EXPECT_EQ(chown((drive.path() / kLinkedScript).c_str(), static_cast<uid_t>(-1), otherGroup()),
              0);
    std::filesystem::create_symlink(kLinkedScript, drive.path() / pass.name);
  }
}

std::vector<int> readCounts(int fd) {
  std::vector<int> counts(entries().size());
  const auto size = static_cast<ssize_t>(sizeof(int) * counts.size());
  if (read(fd, counts.data(), static_cast<size_t>(size)) != size) counts.clear();
  return counts;
}

// Takes the child's end if it has ended; once kRunLimit has passed since start, kills it first.
bool reaped(pid_t child, std::chrono::steady_clock::time_point start, Outcome& outcome) {
  int wstatus = 0;
  if (waitpid(child, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start <= kRunLimit) return false;
    kill(child, SIGKILL);
    waitpid(child, &wstatus, 0);
    return true;
  }
  outcome.ended = true;
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  return true;
}

void collectFiles(const TemporaryDirectory& drive, Outcome& outcome) {
  for (const Pass& pass : passes()) {
    const auto path = drive.path() / pass.name;
    outcome.filesExist.push_back(std::filesystem::exists(path));
    outcome.files.push_back(velmora_test::readFile(path));
    struct stat status {};
    outcome.modes.push_back(stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0);
  }
  for (const auto& entry : std::filesystem::directory_iterator(drive.path())) {
    const std::string name = entry.path().filename();
    const bool known = name == "CONFIG.QX" || name == kCsvName || name == kLinkedScript ||
                       std::any_of(passes().begin(), passes().end(),
                                   [&](const Pass& p) { return p.name == name; });
    if (!known) outcome.others.push_back(name);
  }
}

Outcome runBatch(const Strike& strike, Shape shape) {
  const TemporaryDirectory drive("velmora-calls");
  const TemporaryDirectory streams("velmora-calls-io");
  setUpDirectory(drive);
  // Ended by the break, with bytes left for whoever reads the file next.
  velmora_test::writeFile(streams.path() / "in", typedAnswers() + "\x03left for the next reader");
  const int input = open((streams.path() / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int output = open((streams.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int counts[2];
  if (input < 0 || output < 0 || pipe2(counts, O_CLOEXEC) != 0) throw std::runtime_error("set-up");
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) runChild(input, output, drive.path(), counts[1], strike, shape);
  close(counts[1]);
  Outcome outcome;
  while (!reaped(child, start, outcome)) usleep(200);
  if (outcome.ended) outcome.counts = readCounts(counts[0]);
  for (const int fd : {input, output, counts[0]}) close(fd);
  outcome.output = velmora_test::readFile(streams.path() / "out");
  collectFiles(drive, outcome);
  return outcome;
}

// Whether the program has taken SIGINT, so that a Ctrl-C the terminal turns into one is a request
// to end the run and does not end the process before the program could act on it.
bool catchesInterrupt(pid_t child) {
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    }
  }
  return false;
}

// This process is the terminal: it answers every cursor position request, types the answers
// and a Break once the program has taken the keyboard (at its first request), and a key at the
// key prompt until the program ends. When nothing happens for a while it types Ctrl-C again, as
// a user would. With outputToFile, standard output goes to a file, whose bytes follow what the
// terminal received in the outcome.
Outcome runTerminal(const Strike& strike, bool outputToFile) {
  const TemporaryDirectory drive("velmora-calls");
  const TemporaryDirectory streams("velmora-calls-io");
  setUpDirectory(drive);
  const auto outputPath = streams.path() / "out";
  const int output =
      outputToFile ? open(outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
  int master = -1;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  int counts[2];
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0 || pipe2(counts, O_CLOEXEC) != 0 ||
      (outputToFile && output < 0)) {
    throw std::runtime_error("set-up");
  }
  termios modesAtStart{};
  tcgetattr(slave, &modesAtStart);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The terminal is the child's own, as a shell gives it: its Ctrl-C interrupts the child.
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    runChild(slave, outputToFile ? output : slave, drive.path(), counts[1], strike,
             outputToFile ? Shape::terminalOutputToFile : Shape::terminal);
  }
  close(counts[1]);
  fcntl(master, F_SETFL, O_NONBLOCK);
  Outcome outcome;
  size_t answered = 0;
  bool typed = false;
  bool tookKeyboard = false;
  auto lastKey = start;
  char chunk[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    poll(&ready, 1, 2);
    for (ssize_t n = 0; (n = read(master, chunk, sizeof chunk)) > 0;) {
      outcome.output.append(chunk, static_cast<size_t>(n));
    }
    for (const size_t asked = occurrences(outcome.output, "\x1b[6n"); answered < asked;
         ++answered) {
      [[maybe_unused]] const ssize_t sent = write(master, "\x1b[1;1R", 6);
    }
    const auto now = std::chrono::steady_clock::now();
    const std::string keys = typedAnswers() + "\x03";
    // A Ctrl-C is a key in raw mode; in line editing it is SIGINT, typed only while the program
    // has never taken the keyboard and catches the signal, and never once it has given the
    // terminal back at its end.
    termios modes{};
    const bool raw = tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ISIG) == 0;
    tookKeyboard = tookKeyboard || raw;
    const bool mayInterrupt = raw || (!tookKeyboard && catchesInterrupt(child));
    const bool quiet = now - lastKey > std::chrono::milliseconds(300);
    if (!typed && (answered > 0 || (quiet && mayInterrupt))) {
      [[maybe_unused]] const ssize_t sent = write(master, keys.data(), keys.size());
      outcome.interrupted = true;
      typed = true;
      lastKey = now;
    } else if (now - lastKey > std::chrono::milliseconds(20) &&
               (outcome.output.find("Hit any key") != std::string::npos ||
                (outputToFile &&
                 velmora_test::readFile(outputPath).find("Hit any key") != std::string::npos))) {
      [[maybe_unused]] const ssize_t sent = write(master, "k", 1);
      lastKey = now;
    } else if (typed && quiet && mayInterrupt) {
      [[maybe_unused]] const ssize_t sent = write(master, "\x03", 1);
      outcome.interrupted = true;
      lastKey = now;
    }
    if (reaped(child, start, outcome)) break;
  }
  for (ssize_t n = 0; (n = read(master, chunk, sizeof chunk)) > 0;) {
    outcome.output.append(chunk, static_cast<size_t>(n));
  }
  if (outcome.ended) outcome.counts = readCounts(counts[0]);
  termios modesAtEnd{};
  tcgetattr(slave, &modesAtEnd);
  outcome.modesGivenBack = modesAtEnd.c_lflag == modesAtStart.c_lflag &&
                           modesAtEnd.c_iflag == modesAtStart.c_iflag &&
                           modesAtEnd.c_cc[VMIN] == modesAtStart.c_cc[VMIN];
  for (const int fd : {master, slave, counts[0]}) close(fd);
  if (outputToFile) {
    close(output);
    outcome.output += velmora_test::readFile(outputPath);
  }
  collectFiles(drive, outcome);
  return outcome;
}

Outcome run(Shape shape, const Strike& strike) {
  if (inBatch(shape) || inCsvMode(shape)) return runBatch(strike, shape);
  return runTerminal(strike, shape == Shape::terminalOutputToFile);
}

// --- The checks --------------------------------------------------------------------------------

struct Tally : velmora_test::CheckCount {
  long runs = 0;
  long helpScreens = 0;  // runs that ended in the help screen beside the session's own end
};

const std::string kHelpMarker = "***** An ERROR has occurred *****";

using velmora_test::Checker;

void check(Shape shape, const Strike& strike, const Outcome& outcome, Tally& tally,
           const std::string& context) {
  ++tally.runs;
  Checker holds(tally, context);
  if (!holds(outcome.ended, "the run ends")) return;
  const bool interruptedAtEnd =
      outcome.interrupted && outcome.status == -SIGINT && outcome.modesGivenBack;
  const size_t helpScreens = occurrences(outcome.output, kHelpMarker);
  holds(helpScreens <= 1, "the help screen at most once");
  // In batch the session's own end is the help screen at the end of the answers.
  const bool ownEnd = inBatch(shape) && outcome.output.ends_with(velmora_test::kHelpScreen);
  // A help screen of a fault fails the run; the session's own end succeeds unless the fault
  // made the answers unreadable, which the screen does not tell.
  const bool failed = helpScreens == 1 && !ownEnd;
  // A read of the terminal that fails with EIO is its hang-up, which ends the run as SIGHUP does.
  const bool hungUp =
      !inBatch(shape) && !inCsvMode(shape) && strike.error == EIO &&
      entries()[static_cast<size_t>(strike.entry)].name == std::string_view("read") &&
      outcome.status == -SIGHUP && outcome.modesGivenBack;
  holds((failed ? outcome.status == 1 : outcome.status == 0 || outcome.status == 1) ||
            interruptedAtEnd || hungUp,
        "exit status " + std::string(failed ? "1" : "0 or 1") + ", not " +
            std::to_string(outcome.status));
  tally.helpScreens += helpScreens == 1 && !ownEnd ? 1 : 0;
  // A script goes to its file alone, never to the screen or standard output.
  holds(outcome.output.find("|PASSWORD = |") == std::string::npos, "no script text shown");
  // Nothing can give the modes back when setting them fails from then on.
  const bool modesSettable =
      !(strike.persistent &&
        entries()[static_cast<size_t>(strike.entry)].name == std::string_view("tcsetattr"));
  if (modesSettable) holds(outcome.modesGivenBack, "the terminal's modes given back");
  bool passBeforeDone = true;
  for (size_t p = 0; p < passes().size(); ++p) {
    const Pass& pass = passes()[p];
    const std::string& bytes = outcome.files[p];
    const bool reported =
        outcome.output.find(inCsvMode(shape) ? pass.csvReport : pass.report) != std::string::npos;
    // A dry run writes nothing, whatever it reports.
    if (shape == Shape::csvDryRun) {
      holds(pass.existed ? outcome.filesExist[p] && bytes == kOldScript : !outcome.filesExist[p],
            pass.name + " untouched by the dry run");
    } else if (reported) {
      holds(bytes == pass.script, pass.report + " and the file is exact");
    } else {
      const bool asBefore =
          pass.existed ? outcome.filesExist[p] && bytes == kOldScript : !outcome.filesExist[p];
      holds(asBefore || bytes == pass.script, pass.name + " holds its old content or its script");
      // The CSV mode goes on with the next row after a row it could not write.
      if (!passBeforeDone && !inCsvMode(shape)) {
        holds(asBefore, pass.name + " untouched after a pass not done");
      }
    }
    passBeforeDone = reported || pass.script == bytes;
    // A replaced script keeps its group's permissions, a new one is its owner's alone.
    if (outcome.filesExist[p] && bytes == pass.script) {
      holds(outcome.modes[p] == (pass.existed ? 0660 : 0600), pass.name + " has its mode");
    }
  }
  holds(outcome.others.empty(), "no other file left in the directory");
}

const Outcome& cleanRun(Shape shape) {
  static std::array<Outcome, kShapes.size()> runs;
  static std::array<bool, kShapes.size()> done{};
  const auto index = static_cast<size_t>(shape);
  if (!done[index]) {
    runs[index] = run(shape, {});
    done[index] = true;
  }
  return runs[index];
}

Tally gTotal;

class LinuxFaultSimulationTest : public ::testing::TestWithParam<size_t> {};

TEST_P(LinuxFaultSimulationTest, EveryCallFailingOnceAndFromThenOn) {
  const size_t index = GetParam();
  const Entry& struck = entries()[index];
  Tally tally;
  for (const Shape shape : kShapes) {
    const Outcome& clean = cleanRun(shape);
    ASSERT_TRUE(clean.ended && clean.status == 0 && clean.counts.size() == entries().size())
        << nameOf(shape) << ": the run without faults";
    for (int k = 1; k <= clean.counts[index]; ++k) {
      for (const int error : struck.errors) {
        for (const bool persistent : {false, true}) {
          if (persistent && failsOnlyOnce(error)) continue;
          const Strike strike{static_cast<int>(index), k, error, persistent};
          check(shape, strike, run(shape, strike), tally,
                std::string(nameOf(shape)) + ": " + struck.name + " #" + std::to_string(k) + " " +
                    strerrorname_np(error) + (persistent ? ", from then on" : ", once"));
        }
      }
    }
  }
  gTotal.runs += tally.runs;
  gTotal.checks += tally.checks;
  std::printf(
      "fault simulation of the system calls, %s: %ld runs, %ld checks; %ld runs ended in the "
      "help screen\n",
      struck.name, tally.runs, tally.checks, tally.helpScreens);
  // A call these sessions never make is not tested here: say why instead of passing, and only
  // where the reason is written down.
  if (tally.runs == 0 && struck.unreached != nullptr) GTEST_SKIP() << struck.unreached;
  if (tally.runs == 0 && std::string_view(struck.name) == "fchown" && otherGroup() == getegid())
    GTEST_SKIP() << "the user has no other group for the old script, so it needs no fchown";
  EXPECT_GT(tally.runs, 0) << "the sessions make no " << struck.name << " call";
  EXPECT_EQ(struck.unreached, nullptr)
      << struck.name << " is reached after all: " << struck.unreached;
  EXPECT_EQ(tally.failed, 0) << "checks failed";
}

INSTANTIATE_TEST_SUITE_P(EachSystemCall, LinuxFaultSimulationTest,
                         ::testing::Range<size_t>(0, entries().size()),
                         [](const auto& instance) { return entries()[instance.param].name; });

// The sessions themselves, without faults: both passes done, the files exact, on the terminal
// the modes given back.
TEST(LinuxFaultSimulationSessionsTest, RunCleanlyWithoutFaults) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(nameOf(shape));
    const Outcome& clean = cleanRun(shape);
    ASSERT_TRUE(clean.ended);
    EXPECT_EQ(clean.status, 0);
    for (size_t p = 0; p < passes().size(); ++p) {
      const Pass& pass = passes()[p];
      if (shape == Shape::csvDryRun) {
        EXPECT_NE(clean.output.find("would write " + pass.csvReport +
                                    (pass.existed ? " (replaces)\n" : " (new)\n")),
                  std::string::npos);
        EXPECT_EQ(clean.files[p], pass.existed ? kOldScript : "");
        continue;
      }
      EXPECT_NE(clean.output.find(inCsvMode(shape) ? pass.csvReport : pass.report),
                std::string::npos);
      EXPECT_EQ(clean.files[p], pass.script);
    }
    EXPECT_TRUE(clean.modesGivenBack);
    EXPECT_GT(clean.counts[0] + clean.counts[1], 0);
  }
}

class TotalsPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (gTotal.runs > 0) {
      std::printf("fault simulation of the system calls in all: %ld runs, %ld checks\n",
                  gTotal.runs, gTotal.checks);
    }
  }
};
[[maybe_unused]] const auto* const kTotals = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

}  // namespace
