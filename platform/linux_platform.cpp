#include "platform/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/terminal_keys.h"

namespace platform {
namespace {

constexpr Handle kFirstFileHandle = 5;  // 0 to 4 are the standard handles
constexpr mode_t kNewFileMode = 0600;   // the scripts hold the password in the clear
constexpr int kEscWaitMs = 50;          // Esc by itself, when no sequence follows within it
constexpr int kCursorReportWaitMs = 300;
constexpr int kMinRows = 2;            // the text window and the key-label row
constexpr size_t kBurstLimit = 16384;  // output past this goes out before the burst ends
// How long a script file's cut waits for another instance that is writing the same file.
constexpr auto kLockWait = std::chrono::seconds(2);

// Set by the signal handlers; the handlers also write to the wake pipe to end a wait. In line
// mode SIGINT is the terminal's Ctrl-C, which raises a break instead of a termination request.
volatile sig_atomic_t gTerminationRequested = 0;
volatile sig_atomic_t gBreakRequested = 0;
volatile sig_atomic_t gInterruptIsBreak = 0;
volatile sig_atomic_t gStopRequested = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gWakeFd = -1;
constexpr uint8_t kBreakByte = 3;

// What a fault handler needs to give the terminal back: set while the program has the terminal.
volatile sig_atomic_t gKeyboardTaken = 0;
int gKeyboardFd = -1;
int gScreenFd = -1;
termios gModesAtStart{};
char gRestoreBytes[64];
size_t gRestoreLength = 0;

// What each signal does to the run. The signals whose default is to end the process become a
// termination request, so the run ends through the common end with the terminal given back:
// SIGINT only arrives while the terminal is not in raw mode, SIGQUIT when its key is not a key,
// the others from kill, timers and limits. The faults give the terminal back at once, with
// async-signal-safe calls, and then end the process as their default does. A stop gives the
// terminal back until the run goes on, and a new window size is taken at the next wait. The
// real-time signals are termination requests too. SIGTTIN and SIGTTOU keep their default: they
// stop a run that does not hold the terminal, which it takes again when it goes on.
enum class SignalUse : uint8_t { terminate, fault, stop, resume, resize };
struct SignalRule {
  int signal;
  SignalUse use;
};
constexpr SignalRule kSignalRules[] = {
    {SIGTERM, SignalUse::terminate},   {SIGHUP, SignalUse::terminate},
    {SIGINT, SignalUse::terminate},    {SIGQUIT, SignalUse::terminate},
    {SIGUSR1, SignalUse::terminate},   {SIGUSR2, SignalUse::terminate},
    {SIGALRM, SignalUse::terminate},   {SIGVTALRM, SignalUse::terminate},
    {SIGPROF, SignalUse::terminate},   {SIGXCPU, SignalUse::terminate},
    {SIGIO, SignalUse::terminate},     {SIGPWR, SignalUse::terminate},
    {SIGSTKFLT, SignalUse::terminate}, {SIGSEGV, SignalUse::fault},
    {SIGBUS, SignalUse::fault},        {SIGILL, SignalUse::fault},
    {SIGFPE, SignalUse::fault},        {SIGABRT, SignalUse::fault},
    {SIGSYS, SignalUse::fault},        {SIGTRAP, SignalUse::fault},
    {SIGTSTP, SignalUse::stop},        {SIGCONT, SignalUse::resume},
    {SIGWINCH, SignalUse::resize},
};
struct sigaction gActionsAtStart[NSIG];
bool gSignalTaken[NSIG];

void wake() {
  const char byte = 0;
  if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGTSTP) {
    gStopRequested = 1;
  } else if (signal == SIGCONT) {
    gContinued = 1;
  } else if (signal == SIGWINCH) {
    gResized = 1;
  } else if (signal == SIGINT && gInterruptIsBreak) {
    gBreakRequested = 1;
  } else {
    gTerminationRequested = 1;
  }
  wake();
  errno = savedErrno;
}

// Installed with SA_RESETHAND and SA_NODEFER: the raise ends the process by the default action.
void onFault(int signal) {
  if (gKeyboardTaken != 0) {
    if (gScreenFd >= 0 && write(gScreenFd, gRestoreBytes, gRestoreLength) < 0) {
      // Nothing more can be done for the screen.
    }
    tcsetattr(gKeyboardFd, TCSANOW, &gModesAtStart);
  }
  raise(signal);
}

void setAction(int signal, SignalUse use) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (use == SignalUse::fault) {
    action.sa_handler = onFault;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
  } else {
    // Without SA_RESTART, so that a wait ends at once.
    action.sa_handler = onSignal;
  }
  sigaction(signal, &action, nullptr);
}

// A signal ignored at start stays ignored.
void takeSignal(int signal, SignalUse use) {
  sigaction(signal, nullptr, &gActionsAtStart[signal]);
  if (gActionsAtStart[signal].sa_handler == SIG_IGN) return;
  setAction(signal, use);
  gSignalTaken[signal] = true;
}

// Ignored for the run: a closed pipe and the file-size limit make writes fail instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction gIgnoredActionsAtStart[std::size(kIgnoredSignals)];

// How an errno becomes a DOS refusal or critical error. The extended error of a refusal is its
// code unless given; that of a critical error is 19 plus its code, as DOS reports it.
struct ErrnoMapping {
  int error;
  DosStatus status;
  uint16_t extendedError = 0;
};
constexpr auto kRefused = DosStatus::Kind::refused;
constexpr auto kCritical = DosStatus::Kind::critical;
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, {kRefused, kFileNotFound}},
    {ENOTDIR, {kRefused, kPathNotFound}},
    {ENAMETOOLONG, {kRefused, kPathNotFound}},
    {ELOOP, {kRefused, kPathNotFound}},
    {EACCES, {kRefused, kAccessDenied}},
    {EPERM, {kRefused, kAccessDenied}},
    {EISDIR, {kRefused, kAccessDenied}},
    {EEXIST, {kRefused, kAccessDenied}},
    {EBADF, {kRefused, kAccessDenied}},                       // a handle used against its access
    {ETXTBSY, {kRefused, kAccessDenied}, kSharingViolation},  // a program running from it
    {EMFILE, {kRefused, kTooManyOpenFiles}},
    {ENFILE, {kRefused, kTooManyOpenFiles}},
    {ENOSPC, {kRefused, kAccessDenied}, kCannotMakeEntry},
    {EDQUOT, {kRefused, kAccessDenied}, kCannotMakeEntry},
    {EROFS, {kCritical, kWriteProtected}},
    {ENXIO, {kCritical, kDriveNotReady, true}},  // a FIFO with nobody at the other end
};
constexpr DosStatus kOtherErrno{kCritical, kGeneralFailure};

// A listing read is trusted for this long at most, so that a change by others which left the
// directory's time stamps as they were (one in the same clock tick as ours) is seen in the end.
constexpr auto kListingLifetime = std::chrono::seconds(1);
// File time stamps come from a clock that lags the system clock by up to one tick (10 ms at
// most), so a change can get the stamp of the change before it.
constexpr auto kClockTick = std::chrono::milliseconds(20);
// How soon after our creation of a file the next lookup in its directory must come to take the
// listing as the creation left it: the new file is opened again right after it is made.
constexpr auto kCreationReopenWindow = std::chrono::milliseconds(1);

// The changes a watched directory is notified of: its entries coming and going, and what may
// happen to a file between its creation and its use (kept descriptors).
constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF |
                                     IN_ONLYDIR;

char foldedByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string lowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// An entry joins once, whoever reports it.
template <typename Entries>
void addEntry(Entries& entries, const std::string& name) {
  const auto [first, last] = entries.equal_range(name);
  if (std::find(first, last, name) == last) entries.insert(name);
}

template <typename Entries>
void removeEntry(Entries& entries, const std::string& name) {
  const auto [first, last] = entries.equal_range(name);
  const auto found = std::find(first, last, name);
  if (found != last) entries.erase(found);
}

// The entry a DOS name (upper case) stands for: the one of exactly that name, else the one of
// its lower-case form, else the first, in byte order, of those that differ only in case; null
// when there is none. The same order as the direct look-ups that come before a listing.
template <typename Entries>
const std::string* matchingEntry(const Entries& entries, std::string_view dosName) {
  const std::string name(dosName);
  const auto [first, last] = entries.equal_range(name);
  const std::string lower = lowerName(name);
  const std::string* lowerMatch = nullptr;
  const std::string* firstMatch = nullptr;
  for (auto entry = first; entry != last; ++entry) {
    if (*entry == name) return &*entry;
    if (*entry == lower) lowerMatch = &*entry;
    if (firstMatch == nullptr || *entry < *firstMatch) firstMatch = &*entry;
  }
  return lowerMatch != nullptr ? lowerMatch : firstMatch;
}

// A file time stamp in nanoseconds since 1970.
int64_t stampNs(const auto& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool isCharDevice(int fd) {
  struct stat status {};
  return fd >= 0 && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

bool isRegularFile(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool sameTerminal(int a, int b) {
  struct stat first {
  }, second{};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         first.st_rdev == second.st_rdev;
}

bool localeIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// A terminal that cannot place the cursor, such as an editor's shell buffer.
bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// A closed standard stream takes /dev/null, so that it gives no byte and takes any, and no
// descriptor opened later can take its number. Done before anything else is opened.
int withStandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return STDIN_FILENO;
}

// Waits until fd takes bytes, or reports an error that the write then gives; false when a
// termination request came first and fd cannot take bytes at once.
bool waitWritable(int fd, int wakeFd) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, gTerminationRequested ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 || fds[0].revents != 0;
  }
}

struct DirectoryCloser {
  void operator()(DIR* entries) const { closedir(entries); }
};

}  // namespace

size_t LinuxPlatform::FoldedHash::operator()(const std::string& name) const {
  size_t hash = 14695981039346656037u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(foldedByte(c))) * 1099511628211u;
  return hash;
}

bool LinuxPlatform::FoldedEqual::operator()(const std::string& a, const std::string& b) const {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return foldedByte(x) == foldedByte(y); });
}

// Writes everything out; errors on the console streams are ignored. A pipe or a terminal is
// waited for until a termination request, then left with what it did not take. A pipe takes
// at most PIPE_BUF bytes a write, which never waits once the pipe has room.
void LinuxPlatform::writeOut(Output& output) {
  size_t done = 0;
  while (output.fd >= 0 && done < output.bytes.size()) {
    if (output.mayWait && !waitWritable(output.fd, wakeFds_[0])) break;
    const size_t count = std::min(output.bytes.size() - done, output.isPipe ? PIPE_BUF : SIZE_MAX);
    const ssize_t n = write(output.fd, output.bytes.data() + done, count);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  output.bytes.clear();
}

void LinuxPlatform::Output::attach(int outputFd) {
  fd = outputFd;
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return;
  isPipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  mayWait = isPipe || isatty(fd);
}

LinuxPlatform::LinuxPlatform() : LinuxPlatform(withStandardStreamsOpen(), STDOUT_FILENO, ".") {}

LinuxPlatform::LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory,
                             bool notifiedOfChanges)
    : inputFd_(inputFd), outputFd_(outputFd), mayWatch_(notifiedOfChanges) {
  // Drive C: is the directory itself, wherever it is moved and however long its path.
  const int directory = open(driveCDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  driveC_ = directory >= 0 ? directory : AT_FDCWD;
  umaskAtStart_ = umask(0);
  umask(umaskAtStart_);
  handles_.fill(-1);
  handles_[kStandardInput] = inputFd;
  handles_[kStandardOutput] = outputFd;
  standardOutput_.attach(outputFd);
  gTerminationRequested = 0;
  gStopRequested = 0;
  gContinued = 0;
  gResized = 0;
  gKeyboardTaken = 0;
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  utf8_ = localeIsUtf8();
  standardInput_.isFile = isRegularFile(inputFd);
  // Line mode: a dumb terminal is used as the redirected streams are, with plain lines and
  // without escape sequences, and is left in its own line editing.
  lineMode_ = dumbTerminal() && (isatty(inputFd) || isatty(outputFd));
  gInterruptIsBreak = lineMode_;
  gBreakRequested = 0;
  if (lineMode_) return;
  if (isatty(inputFd)) {
    keyboardFd_ = inputFd;
    termios modes{};
    if (tcgetattr(inputFd, &modes) == 0) modesAtStart_ = modes;
  }
  // The screen is the terminal on standard output, else the one on standard input, which may
  // be open for reading only.
  int screenFd = -1;
  if (isatty(outputFd)) {
    screenFd = outputFd;
  } else if (keyboardFd_ >= 0) {
    const char* name = ttyname(inputFd);
    screenOutput_.fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (screenOutput_.fd < 0) screenOutput_.fd = fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    screenOutput_.attach(screenOutput_.fd);
    screenFd = screenOutput_.fd;
  }
  if (screenFd < 0) return;
  readWindowSize(screenFd);
  const char* term = std::getenv("TERM");
  const TerminalKind kind{utf8_, term != nullptr && std::string_view(term) == "linux"};
  screen_.emplace(screenOutput_.fd >= 0 ? screenOutput_.bytes : standardOutput_.bytes, columns_,
                  rows_, kind);
}

LinuxPlatform::~LinuxPlatform() {
  if (!ended_) endProcess(0);  // a platform dropped without the end of a run
  restoreInterrupts();
  // SIGPIPE and SIGXFSZ stay ignored past the interrupts, for the output of the program's end.
  for (size_t i = 0; signalsIgnored_ && i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &gIgnoredActionsAtStart[i], nullptr);
  }
  for (size_t handle = kFirstFileHandle; handle < handles_.size(); ++handle) {
    if (handles_[handle] >= 0) close(handles_[handle]);
  }
  dropKeptFile();
  for (int fd : {screenOutput_.fd, wakeFds_[0], wakeFds_[1], driveC_, watchFd_}) {
    if (fd >= 0) close(fd);
  }
}

// A size beyond what the console's counts hold is cut to what they hold.
void LinuxPlatform::readWindowSize(int screenFd) {
  winsize size{};
  if (ioctl(screenFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = static_cast<uint8_t>(std::min<int>(size.ws_col, kMaxColumns));
    rows_ = static_cast<uint8_t>(std::clamp<int>(size.ws_row, kMinRows, 255));
  }
}

// --- Process ----------------------------------------------------------------------------------

DosVersion LinuxPlatform::dosVersion() { return {5, 0}; }

uint32_t LinuxPlatform::grantedMemory() { return 65536; }

// The input and the terminal are given back once, here; the status reaches the host as the
// value main returns once the run has unwound to it.
void LinuxPlatform::endProcess(uint8_t /*status*/) {
  giveBackUnreadInput();
  restoreTerminal();
}

void LinuxPlatform::takeOverInterrupts() {
  if (interruptsTakenOver_) return;
  gWakeFd = wakeFds_[1];
  for (const SignalRule& rule : kSignalRules) takeSignal(rule.signal, rule.use);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    takeSignal(signal, SignalUse::terminate);
  }
  // A closed pipe on standard output must not end the run: its write errors are ignored. A write
  // past the file-size limit stores fewer bytes, as on a full disk.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    sigaction(kIgnoredSignals[i], &ignore, &gIgnoredActionsAtStart[i]);
  }
  interruptsTakenOver_ = true;
  signalsIgnored_ = true;
}

void LinuxPlatform::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gSignalTaken[signal]) sigaction(signal, &gActionsAtStart[signal], nullptr);
    gSignalTaken[signal] = false;
  }
  gWakeFd = -1;
  interruptsTakenOver_ = false;
}

bool LinuxPlatform::terminationRequested() { return gTerminationRequested != 0; }

// --- Files ------------------------------------------------------------------------------------

LinuxPlatform::HostPath LinuxPlatform::hostPath(const std::string& dosPath, Lookup lookup) {
  bool changesTaken = lookup == Lookup::changesTaken;
  std::string_view rest(dosPath.c_str());  // a DOS path ends at its first zero byte
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') return {refuse(kPathNotFound), {}};
    rest.remove_prefix(2);
  }
  // The path grows by one matched part at a time; up to each part it is the directory that
  // holds the part.
  HostPath host{{}, "."};  // relative to drive C:
  while (!rest.empty()) {
    const size_t end = static_cast<size_t>(
        std::find_if(rest.begin(), rest.end(), [](char c) { return c == '\\' || c == '/'; }) -
        rest.begin());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty()) continue;
    // A directory on the path is missing.
    if (!host.exists) return {refuse(kPathNotFound), {}};
    // The last part as given, which wins over any other case, is left to the open to find
    // when no listing is kept or a watched one holds it; any other answer of a watched listing
    // waits for its changes. Without a listing, or with a watched one whose changes were lost,
    // the exact forms are looked up before the directory is read.
    const auto held = listings_.find(host.path);
    Listings::value_type* listing = held != listings_.end() ? &*held : nullptr;
    const bool watched = listing != nullptr && listing->second.watch >= 0;
    std::optional<std::string> entry;
    if (lookup == Lookup::openTells && rest.find_first_not_of("\\/") == std::string_view::npos) {
      const std::string* matched = watched && listing->second.current
                                       ? matchingEntry(listing->second.entries, part)
                                       : nullptr;
      if (listing == nullptr || (matched != nullptr && *matched == part)) {
        entry = part;
        host.trusted = true;
      }
    }
    if (watched && !entry && !changesTaken) {
      takeChanges();
      changesTaken = true;
    }
    if (!entry && (listing == nullptr || (watched && !listing->second.current))) {
      entry = directEntry(host.path, part);
    }
    if (!entry) {
      const DosResult<Listings::value_type*> read = listingOf(host.path);
      if (!read.status.done()) return {read.status, {}};
      listing = read.value;
      if (const std::string* matched = matchingEntry(listing->second.entries, part))
        entry = *matched;
    }
    host.exists = entry.has_value();
    host.listing = listing;
    host.path += '/';
    host.nameStart = host.path.size();
    host.path += entry ? std::string_view(*entry) : part;
  }
  return host;
}

// The entry of a part's upper-case form (as DOS gives it), else of its lower-case form, found
// without a listing; none when neither exists.
std::optional<std::string> LinuxPlatform::directEntry(const std::string& directory,
                                                      std::string_view part) {
  const std::string forms[] = {std::string(part), lowerName(part)};
  for (const std::string& form : forms) {
    if (&form != forms && form == forms[0]) break;
    std::string path = directory;
    path += '/';
    path += form;
    struct stat status {};
    if (fstatat(driveC_, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return form;
    if (errno != ENOENT) break;
  }
  return std::nullopt;
}

// The listing kept of a directory. A watched one is read again only when its notifications
// were lost. One without a watch is read again unless the directory is as it was then: same
// identity and time stamps, the listing settled and younger than kListingLifetime; a listing
// that our own creation has just brought up to date serves the lookup that comes at once after
// it (the new file opened again) without a look at the directory.
DosResult<LinuxPlatform::Listings::value_type*> LinuxPlatform::listingOf(
    const std::string& directory) {
  auto& kept = *listings_.try_emplace(directory).first;
  DirectoryListing& listing = kept.second;
  if (listing.watch >= 0 && listing.current) return {{}, &kept};
  if (mayWatch_ && watchFd_ < 0) watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ >= 0) {
    // Watched before it is read, so that no change made meanwhile goes unseen. The directory
    // itself, wherever drive C: is moved.
    const std::string watched = driveC_ == AT_FDCWD
                                    ? directory
                                    : "/proc/self/fd/" + std::to_string(driveC_) + '/' + directory;
    const int watch = inotify_add_watch(watchFd_, watched.c_str(), kWatchedChanges);
    if (listing.watch >= 0 && watch != listing.watch) inotify_rm_watch(watchFd_, listing.watch);
    listing.watch = watch;
    if (watch >= 0) {
      const DosStatus read = readListing(directory, listing);
      if (!read.done()) return {read};
      listing.current = true;
      return {{}, &kept};
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < std::exchange(listing.createdUntil, {})) return {{}, &kept};
  // Read before the stamps: a change after them gets a later stamp than this.
  const int64_t settledBeforeNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch() - kClockTick)
          .count();
  const DosResult<DirectoryStamp> found = directoryStamp(directory);
  if (!found.status.done()) return {found.status};
  const DirectoryStamp& stamp = found.value;
  if (listing.stamp == stamp && listing.settled && now - listing.readAt < kListingLifetime) {
    return {{}, &kept};
  }
  listing.settled = false;
  const DosStatus read = readListing(directory, listing);
  if (!read.done()) return {read};
  listing.stamp = stamp;
  // Younger stamps may stay as they are through a change: such a listing serves this lookup
  // alone.
  listing.settled = std::max(stamp.modifiedNs, stamp.changedNs) < settledBeforeNs;
  listing.readAt = now;
  return {{}, &kept};
}

DosStatus LinuxPlatform::readListing(const std::string& directory, DirectoryListing& listing) {
  const int fd = openat(driveC_, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::unique_ptr<DIR, DirectoryCloser> entries(fd >= 0 ? fdopendir(fd) : nullptr);
  if (entries == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return unreachableDirectory(error);
  }
  ++directoryReads_;
  listing.entries.clear();
  try {
    while (const dirent* entry = readdir(entries.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") listing.entries.emplace(name);
    }
  } catch (const std::bad_alloc&) {
    Entries().swap(listing.entries);  // the memory back for what follows the failure
    listing.current = false;
    throw;
  }
  return {};
}

// Applies the changes notified since the last look, without waiting for any.
void LinuxPlatform::takeChanges() {
  if (watchFd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(watchFd_, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto& change = *reinterpret_cast<const inotify_event*>(buffer + at);
      applyChange(change);
      at += static_cast<ssize_t>(sizeof(inotify_event) + change.len);
    }
    // A read that left room for one more change of the longest name took all there were.
    if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
  }
}

void LinuxPlatform::applyChange(const inotify_event& change) {
  if (change.mask & IN_Q_OVERFLOW) {  // changes were lost: every listing is read again
    for (auto& [directory, listing] : listings_) listing.current = false;
    dropKeptFile();
    return;
  }
  for (auto& kept : listings_) {
    DirectoryListing& listing = kept.second;
    if (listing.watch != change.wd) continue;
    if (change.mask & IN_IGNORED) listing.watch = -1;  // the directory is gone
    // Moved or gone, the directory may no longer be the one of its path.
    if (change.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) listing.current = false;
    if (change.len == 0 || !listing.current) continue;
    const std::string name(change.name);
    if (change.mask & (IN_CREATE | IN_MOVED_TO)) addEntry(listing.entries, name);
    if (change.mask & (IN_DELETE | IN_MOVED_FROM)) removeEntry(listing.entries, name);
    if (change.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
      // A directory on the path replaced: the listing kept of it is of another directory.
      const auto below = listings_.find(kept.first + '/' + name);
      if (below != listings_.end()) below->second.current = false;
    }
    if (&kept != kept_.listing ||
        name != std::string_view(kept_.path).substr(kept.first.size() + 1))
      continue;
    // The first creation of the kept file's name is its own; anything else is another program
    // at work on it, and the open that follows opens the name afresh.
    if ((change.mask & IN_CREATE) && !kept_.creationSeen) {
      kept_.creationSeen = true;
    } else {
      dropKeptFile();
    }
  }
}

void LinuxPlatform::dropKeptFile() {
  if (kept_.fd >= 0) close(kept_.fd);
  kept_ = {};
}

// Our own new entry joins the listing; one without a watch takes the stamps the creation left.
void LinuxPlatform::noteCreated(Listings::value_type& kept, std::string_view name) {
  DirectoryListing& listing = kept.second;
  if (listing.watch >= 0) {
    if (listing.current) addEntry(listing.entries, std::string(name));
    return;
  }
  const DosResult<DirectoryStamp> stamp = directoryStamp(kept.first);
  if (!stamp.status.done()) {
    listing.settled = false;  // read again at the next lookup
    return;
  }
  addEntry(listing.entries, std::string(name));
  listing.stamp = stamp.value;
  listing.settled = true;
  listing.createdUntil = std::chrono::steady_clock::now() + kCreationReopenWindow;
}

// Path not found when the directory is missing or is no directory.
DosResult<LinuxPlatform::DirectoryStamp> LinuxPlatform::directoryStamp(
    const std::string& directory) {
  struct stat status {};
  if (fstatat(driveC_, directory.c_str(), &status, 0) != 0) return {unreachableDirectory(errno)};
  if (!S_ISDIR(status.st_mode)) return {refuse(kPathNotFound)};
  return {{}, {status.st_dev, status.st_ino, stampNs(status.st_mtim), stampNs(status.st_ctim)}};
}

DosStatus LinuxPlatform::unreachableDirectory(int error) {
  return error == ENOENT || error == ENOTDIR ? refuse(kPathNotFound) : failWithErrno(error);
}

// A file opened for writing takes the writer's lock at once when it is free, and then its size
// is known until the close; a new file is known to be an empty regular file.
DosResult<Handle> LinuxPlatform::openHost(const std::string& path, int flags) {
  const Handle handle = freeHandle();
  if (handle == handles_.size()) return {refuse(kTooManyOpenFiles)};
  // Never waiting for the other end of a FIFO: its reads and writes wait instead, as long as no
  // termination request comes.
  const int fd =
      openat(driveC_, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kNewFileMode);
  if (fd < 0) return {failWithErrno(errno)};
  OpenFile file;
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  // Held by another writer, the lock is waited for at the cut.
  file.locked =
      forWriting && (flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR));
  if (flags & O_CREAT) {
    // Whatever the umask says.
    if ((umaskAtStart_ & kNewFileMode) != 0) fchmod(fd, kNewFileMode);
    file.size = 0;
  } else {
    struct stat status {};
    fstat(fd, &status);
    // A directory is no file. A file without any write permission is a DOS read-only file, and
    // stays one for root.
    if (S_ISDIR(status.st_mode) || (forWriting && (status.st_mode & 0222) == 0)) {
      close(fd);
      return {refuse(kAccessDenied)};
    }
    file.isCharDevice = S_ISCHR(status.st_mode);
    if (file.locked && S_ISREG(status.st_mode)) file.size = status.st_size;
  }
  handles_[handle] = fd;
  openFiles_[handle] = file;
  return {{}, handle};
}

// The first file handle not in use; handles_.size() when all are.
Handle LinuxPlatform::freeHandle() const {
  Handle handle = kFirstFileHandle;
  while (handle < handles_.size() && handles_[handle] >= 0) ++handle;
  return handle;
}

int LinuxPlatform::fdOf(Handle handle) const {
  return handle < handles_.size() ? handles_[handle] : -1;
}

DosStatus LinuxPlatform::refuse(uint16_t code, uint16_t extended) {
  extendedError_ = extended != 0 ? extended : code;
  return DosStatus::refused(code);
}

DosStatus LinuxPlatform::failWithErrno(int error, int fd) {
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.error != error) continue;
    if (mapping.status.kind == kRefused) return refuse(mapping.status.code, mapping.extendedError);
    extendedError_ = static_cast<uint16_t>(19 + mapping.status.code);
    return DosStatus::critical(mapping.status.code, isCharDevice(fd));
  }
  extendedError_ = static_cast<uint16_t>(19 + kOtherErrno.code);
  return DosStatus::critical(kOtherErrno.code, isCharDevice(fd));
}

// The open for writing that follows the creation and closing of a new file takes the kept
// descriptor, when the notified changes show nothing but that creation at its name: it is open
// for writing only, holds the writer's lock and knows the file empty, as a fresh open would.
DosResult<Handle> LinuxPlatform::openFile(const std::string& path, Access access) {
  missingJustNow_.clear();
  if (kept_.fd >= 0) takeChanges();
  for (Lookup lookup = Lookup::openTells;; lookup = Lookup::fresh) {
    const HostPath host = hostPath(path, lookup);
    if (kept_.fd >= 0 && access == Access::write && host.status.done() && host.path == kept_.path) {
      const Handle handle = freeHandle();
      if (handle < handles_.size()) {
        handles_[handle] = kept_.fd;
        openFiles_[handle] = kept_.file;
        openFiles_[handle].createdUnused = false;
        kept_ = {};
        return {{}, handle};
      }
    }
    dropKeptFile();
    if (!host.status.done()) return {host.status};
    if (!host.exists) {
      missingJustNow_ = path;
      return {refuse(kFileNotFound)};
    }
    const DosResult<Handle> opened =
        openHost(host.path, access == Access::read ? O_RDONLY : O_WRONLY);
    // A name left to the open to find that is not there: looked up in full.
    if (!host.trusted || opened.status != DosStatus::refused(kFileNotFound)) return opened;
  }
}

DosResult<Handle> LinuxPlatform::createFile(const std::string& path) {
  dropKeptFile();
  // Right after an open that found no file the listings are as that open left them.
  const bool justMissing = std::exchange(missingJustNow_, {}) == path;
  const HostPath host = hostPath(path, justMissing ? Lookup::changesTaken : Lookup::fresh);
  if (!host.status.done()) return {host.status};
  if (!host.exists) {
    // Open for writing only, so that the descriptor can serve the open for writing that
    // follows; the file is known to be new and empty.
    const DosResult<Handle> created = openHost(host.path, O_WRONLY | O_CREAT | O_EXCL);
    if (created.status.done() && host.listing != nullptr) {
      noteCreated(*host.listing, std::string_view(host.path).substr(host.nameStart));
      if (host.listing->second.watch >= 0 && (umaskAtStart_ & kNewFileMode) == 0) {
        openFiles_[created.value].createdUnused = true;
        kept_ = {created.value, -1, {}, host.path, host.listing, false};
      }
    }
    // A file of that name made by another program since the look at the directory is cut as
    // any existing file (errno is still that of the create).
    if (created.status.done() || errno != EEXIST) return created;
    if (host.listing != nullptr) {
      host.listing->second.settled = false;
      host.listing->second.current = false;
    }
  }
  // An existing file is cut to zero length once it is known not to be read-only.
  const DosResult<Handle> opened = openHost(host.path, O_RDWR);
  if (opened.status.done() && ftruncate(handles_[opened.value], 0) != 0) {
    const DosStatus status = failWithErrno(errno, handles_[opened.value]);
    static_cast<void>(closeFile(opened.value));  // the failed cut is what is reported
    return {status};
  }
  return opened;
}

DosStatus LinuxPlatform::closeFile(Handle handle) {
  const int fd = fdOf(handle);
  if (fd < 0) return refuse(kInvalidHandle);
  handles_[handle] = -1;
  if (handle == kStandardOutput) flushOutput();
  if (handle < kFirstFileHandle) return {};  // the process keeps its standard streams
  if (openFiles_[handle].createdUnused && kept_.fd < 0 && !kept_.path.empty() &&
      kept_.handle == handle) {
    kept_.fd = fd;
    kept_.file = openFiles_[handle];
    return {};
  }
  if (close(fd) != 0 && errno != EINTR) return failWithErrno(errno);
  return {};
}

DosResult<uint16_t> LinuxPlatform::readFile(Handle handle, uint8_t* buffer, uint16_t count) {
  const int fd = fdOf(handle);
  if (fd < 0) return {refuse(kInvalidHandle)};
  if (handle == kStandardInput) {
    if (keyboardFd_ < 0) return readStandardInput(buffer, count);
    flushOutput();
    if (!waitReadable(fd, -1)) return {};  // a termination request ended the wait
  }
  openFiles_[handle].createdUnused = false;
  for (;;) {
    const ssize_t n = read(fd, buffer, count);
    if (n >= 0) {
      openFiles_[handle].position += n;
      return {{}, static_cast<uint16_t>(n)};
    }
    if (errno == EINTR || errno == EAGAIN) {
      if (!waitReadable(fd, -1)) return {};
      continue;
    }
    return {failWithErrno(errno, fd)};
  }
}

// Only when the bytes read ahead are used up is the output sent and the fd read: a pipe is
// waited for then, a file never is. A termination request is seen at every call, as when each
// byte was waited for.
DosResult<uint16_t> LinuxPlatform::readStandardInput(uint8_t* buffer, uint16_t count) {
  ReadAhead& input = standardInput_;
  if (gTerminationRequested) return {};
  if (input.position == input.filled && !gBreakRequested) {
    const DosStatus status = fillReadAhead();
    if (!status.done()) return {status};
  }
  if (gBreakRequested && count > 0) {
    gBreakRequested = 0;
    *buffer = kBreakByte;
    return {{}, 1};
  }
  const size_t taken = std::min<size_t>(count, input.filled - input.position);
  const uint8_t* from = input.bytes.data() + input.position;
  std::copy(from, from + taken, buffer);
  input.position += taken;
  return {{}, static_cast<uint16_t>(taken)};
}

DosStatus LinuxPlatform::fillReadAhead() {
  ReadAhead& input = standardInput_;
  input.filled = input.position = 0;
  flushOutput();
  if (!input.isFile && !waitReadable(inputFd_, -1)) return {};
  for (;;) {
    const ssize_t n = read(inputFd_, input.bytes.data(), input.bytes.size());
    if (n >= 0) {
      input.filled = static_cast<size_t>(n);
      if (lineMode_ && isatty(inputFd_)) takeTerminalLine();
      return {};
    }
    if (errno != EINTR && errno != EAGAIN) return failWithErrno(errno, inputFd_);
    if (!waitReadable(inputFd_, -1)) return {};
  }
}

// A line from the terminal ends with Enter as a carriage return, and the terminal has already
// echoed it on the screen: the line and the line end the program writes after it are left out
// of the output there.
void LinuxPlatform::takeTerminalLine() {
  ReadAhead& input = standardInput_;
  const auto line = std::span(input.bytes).first(input.filled);
  echoAwaited_.clear();
  if (sameTerminal(inputFd_, outputFd_)) {
    echoAwaited_.assign(line.begin(), std::find(line.begin(), line.end(), '\n'));
    if (echoAwaited_.size() < line.size()) echoAwaited_ += "\r\n";
  }
  std::replace(line.begin(), line.end(), uint8_t{'\n'}, uint8_t{'\r'});
}

void LinuxPlatform::giveBackUnreadInput() {
  ReadAhead& input = standardInput_;
  const auto unread = static_cast<off_t>(input.filled - input.position);
  if (input.isFile && unread > 0) lseek(inputFd_, -unread, SEEK_CUR);
  input.filled = input.position = 0;
}

DosResult<uint16_t> LinuxPlatform::writeFile(Handle handle, const uint8_t* bytes, uint16_t count) {
  const int fd = fdOf(handle);
  if (fd < 0) return {refuse(kInvalidHandle)};
  if (handle == kStandardOutput) {
    toStandardOutput({reinterpret_cast<const char*>(bytes), count});
    return {{}, count};
  }
  OpenFile& file = openFiles_[handle];
  file.createdUnused = false;
  if (count == 0) {  // cuts a file at the current position
    // Another instance writing the same file holds it from its cut (or its open) to its close,
    // so that each file is one whole script and the size known under the lock stays as it is.
    if (!file.locked) {
      const DosStatus locked = lockForWriting(fd);
      if (!locked.done() || gTerminationRequested) return {locked};
      file.locked = true;
      file.size = -1;
    }
    if (file.size < 0) {
      struct stat status {};
      if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
      file.size = status.st_size;
    }
    const off_t position = handle >= kFirstFileHandle ? file.position : lseek(fd, 0, SEEK_CUR);
    if (position < 0) return {failWithErrno(errno, fd)};
    // A file that already ends at the position is left alone: on ext4 a cut, even one that
    // changes nothing, makes the close push the data to the disk, which doubles the cost of
    // writing a new script file.
    if (file.size == position) return {};
    if (ftruncate(fd, position) != 0) return {failWithErrno(errno, fd)};
    file.size = position;
    return {};
  }
  uint16_t written = 0;
  while (written < count) {
    const ssize_t n = write(fd, bytes + written, count - written);
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      file.position += n;
      if (file.size >= 0) file.size = std::max(file.size, file.position);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waitWritable(fd, wakeFds_[0])) continue;
      break;  // a termination request ended the wait
    }
    if (n < 0 && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
      return {failWithErrno(errno, fd)};
    }
    break;  // the disk is full, or the file at its size limit: fewer bytes written
  }
  return {{}, written};
}

// Waits for another writer's lock to go, for kLockWait at most: a program that keeps the file
// locked for longer is a sharing violation. A termination request ends the wait; a file system
// without locks is written without.
DosStatus LinuxPlatform::lockForWriting(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0 && !gTerminationRequested) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return refuse(kAccessDenied, kSharingViolation);
    }
    pollfd wake{wakeFds_[0], POLLIN, 0};
    poll(&wake, 1, 1);  // a millisecond, or until a termination request
  }
  return {};
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void LinuxPlatform::writeEachByte(Handle handle, const uint8_t* bytes, size_t count) {
  if (handle != kStandardOutput || fdOf(handle) < 0) {
    Platform::writeEachByte(handle, bytes, count);
    return;
  }
  toStandardOutput({reinterpret_cast<const char*>(bytes), count});
}

DosResult<DeviceInformation> LinuxPlatform::deviceInformation(Handle handle) {
  const int fd = fdOf(handle);
  if (fd < 0) return {refuse(kInvalidHandle)};
  DeviceInformation information;
  // Only the standard handles can be the console.
  if (handle >= kFirstFileHandle) {
    information.isDevice = openFiles_[handle].isCharDevice;
    return {{}, information};
  }
  information.isDevice = isCharDevice(fd);
  if (isatty(fd) && !lineMode_) {
    information.isConsoleInput = handle == kStandardInput;
    information.isConsoleOutput = handle == kStandardOutput;
  }
  return {{}, information};
}

// Output processing is the terminal's own either way.
DosStatus LinuxPlatform::setRawMode(Handle handle) {
  return fdOf(handle) < 0 ? refuse(kInvalidHandle) : DosStatus{};
}

uint8_t LinuxPlatform::currentDrive() { return 2; }

DosResult<std::string> LinuxPlatform::currentDirectory(uint8_t drive) {
  if (drive != 2) return {refuse(kInvalidDrive)};
  return {{}, ""};
}

uint16_t LinuxPlatform::extendedError() { return extendedError_; }

// Writes reach the file system at once: there are no disk buffers to reset.
void LinuxPlatform::resetDisk() {}

// --- Ctrl-Break checking: the terminal's signal keys ------------------------------------------

// The setting found at start: the program takes the terminal before it asks.
bool LinuxPlatform::breakChecking() {
  return !modesAtStart_ || (modesAtStart_->c_lflag & ISIG) != 0;
}

void LinuxPlatform::setBreakChecking(bool on) {
  if (!modesAtStart_) return;
  if (on) {
    giveKeyboardBack();
  } else {
    takeKeyboard();
  }
}

// Raw input: Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-\ and Ctrl-V arrive as keys, Enter as 13. The
// bytes queued under the modes before went through their input translation as they came, so the
// line ends it changed are turned back into what was typed; they stay ahead of later keys.
void LinuxPlatform::takeKeyboard() {
  termios before{};
  const bool known = tcgetattr(keyboardFd_, &before) == 0;
  termios modes = *modesAtStart_;
  modes.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  modes.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  tcsetattr(keyboardFd_, TCSANOW, &modes);
  modesChanged_ = true;
  if (screen_ && !gKeyboardTaken) {
    const std::string restore = screen_->restoreSequence();
    gRestoreLength = std::min(restore.size(), sizeof gRestoreBytes);
    std::copy_n(restore.data(), gRestoreLength, gRestoreBytes);
    gScreenFd = screenOutput_.fd >= 0 ? screenOutput_.fd : outputFd_;
  }
  gModesAtStart = *modesAtStart_;
  gKeyboardFd = keyboardFd_;
  gKeyboardTaken = 1;
  int queued = 0;
  if (!known || ioctl(keyboardFd_, FIONREAD, &queued) != 0) return;
  while (queued > 0) {
    char chunk[256];
    const ssize_t n = read(keyboardFd_, chunk, std::min<size_t>(sizeof chunk, queued));
    if (n <= 0) return;
    for (char& byte : std::span(chunk, static_cast<size_t>(n))) {
      if (byte == '\n' && (before.c_iflag & ICRNL) != 0) {
        byte = '\r';
      } else if (byte == '\r' && (before.c_iflag & INLCR) != 0) {
        byte = '\n';
      }
    }
    keyBytes_.append(chunk, static_cast<size_t>(n));
    queued -= static_cast<int>(n);
  }
}

void LinuxPlatform::giveKeyboardBack() {
  gKeyboardTaken = 0;
  if (modesChanged_) tcsetattr(keyboardFd_, TCSANOW, &*modesAtStart_);
}

// --- Console streams --------------------------------------------------------------------------

void LinuxPlatform::directConsoleOutput(uint8_t character) {
  if (character == 7) {
    standardOutput_.bytes.push_back(static_cast<char>(character));
    flushIfLarge();  // a beep leaves the cursor where it is
  } else {
    toStandardOutput({reinterpret_cast<const char*>(&character), 1});
  }
}

void LinuxPlatform::toStandardOutput(std::string_view bytes) {
  if (lineMode_) {
    // What the terminal has shown already is left out.
    const auto shown =
        static_cast<size_t>(std::ranges::mismatch(echoAwaited_, bytes).in2 - bytes.begin());
    echoAwaited_.erase(0, shown == bytes.size() ? shown : echoAwaited_.size());
    if (!bytes.empty()) lineOpen_ = bytes.back() != '\n';
    bytes.remove_prefix(shown);
  }
  standardOutput_.bytes += bytes;
  wroteToStandardOutput();
}

void LinuxPlatform::wroteToStandardOutput() {
  if (screen_ && screenOutput_.fd < 0) screen_->forgetCursor();
  flushIfLarge();
}

void LinuxPlatform::flushOutput() {
  if (screen_) screen_->placeCursor();
  writeOut(standardOutput_);
  writeOut(screenOutput_);
}

void LinuxPlatform::flushIfLarge() {
  if (standardOutput_.bytes.size() + screenOutput_.bytes.size() < kBurstLimit) return;
  writeOut(standardOutput_);
  writeOut(screenOutput_);
}

// A stop and a going on are acted on in every wait; a termination request and the Ctrl-C of
// line mode end it, and a screen change ends a wait that asks.
bool LinuxPlatform::waitReadable(int fd, int timeoutMs, bool screenChangeEnds) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  for (;;) {
    takeSignals();
    if (gTerminationRequested || gBreakRequested) return false;
    if (screenChangeEnds && screenChanged()) return false;
    const int ready = poll(fds, wakeFds_[0] >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready > 0 && fds[0].revents == 0) continue;  // a wake-up: the signals are seen above
    // On an error the read that follows reports it.
    return ready < 0 || gTerminationRequested == 0;
  }
}

void LinuxPlatform::takeSignals() {
  char drained[64];
  while (wakeFds_[0] >= 0 && read(wakeFds_[0], drained, sizeof drained) > 0) {
  }
  if (gTerminationRequested) wake();  // every later wait ends at once as well
  if (gStopRequested) stop();
  if (gContinued) goOn();
}

// Gives the terminal back and stops as SIGTSTP by default does; the run goes on at SIGCONT.
void LinuxPlatform::stop() {
  gStopRequested = 0;
  stoppedHolding_ = gKeyboardTaken != 0 && !ended_;
  if (stoppedHolding_ && screen_) screen_->restore();
  flushOutput();
  if (stoppedHolding_) giveKeyboardBack();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stopSignal, nullptr);
  raise(SIGTSTP);
  setAction(SIGTSTP, SignalUse::stop);
}

// After a stop, by SIGTSTP or by SIGSTOP, the terminal is taken again as the run found it and
// the screen is drawn afresh by the console.
void LinuxPlatform::goOn() {
  gContinued = 0;
  if (!(stoppedHolding_ || (gKeyboardTaken != 0 && !ended_))) return;
  stoppedHolding_ = false;
  takeKeyboard();
  continuedPending_ = true;
}

bool LinuxPlatform::screenChanged() const {
  return screen_ && (gResized != 0 || continuedPending_);
}

std::optional<ScreenChange> LinuxPlatform::waitForKey() {
  flushOutput();
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty() || gTerminationRequested) return std::nullopt;
    takeSignals();
    if (screenChanged()) return takeScreenChange();
    if (keyboardFd_ < 0) return std::nullopt;  // readKey ends the run
    if (keyBytes_.empty()) {
      readKeyboard(-1, true);
    } else if (!readKeyboard(kEscWaitMs, true) && !screenChanged()) {
      decodeKeys(true);  // nothing more came: the sequence is taken as it stands
    }
  }
}

ScreenChange LinuxPlatform::takeScreenChange() {
  ScreenChange change;
  change.continued = std::exchange(continuedPending_, false);
  gResized = 0;
  readWindowSize(screenOutput_.fd >= 0 ? screenOutput_.fd : outputFd_);
  change.screen = screenWithCursor(askCursorPosition());
  screen_->resize(columns_, rows_);
  return change;
}

// --- Screen -----------------------------------------------------------------------------------

ScreenInformation LinuxPlatform::screenInformation() {
  if (!screen_) return {columns_, rows_, 1, 1};
  const std::optional<CursorReport> report = askCursorPosition();
  const ScreenInformation information = screenWithCursor(report);
  if (report) screen_->startAt(information.cursorRow, information.cursorColumn);
  return information;
}

// Without an answer the cursor is taken to be on the last row, where a shell leaves it.
ScreenInformation LinuxPlatform::screenWithCursor(const std::optional<CursorReport>& report) const {
  return {columns_, rows_,
          static_cast<uint8_t>(report ? std::clamp<int>(report->row, 1, rows_) : rows_),
          static_cast<uint8_t>(report ? std::clamp<int>(report->column, 1, columns_) : 1)};
}

// The answer to the cursor position request comes as input from the screen's terminal: the
// keyboard, which keeps the keys typed around it, or else the terminal opened for reading. The
// keyboard is taken first, so that keys typed meanwhile arrive as typed.
std::optional<CursorReport> LinuxPlatform::askCursorPosition() {
  const int screenFd = screenOutput_.fd >= 0 ? screenOutput_.fd : outputFd_;
  const bool fromKeyboard = keyboardFd_ >= 0 && sameTerminal(keyboardFd_, screenFd);
  int readFd = keyboardFd_;
  if (!fromKeyboard) {
    const char* name = ttyname(screenFd);
    readFd = name != nullptr ? open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
  }
  if (fromKeyboard && modesAtStart_ && gKeyboardTaken == 0) takeKeyboard();
  std::string otherInput;
  std::string& input = fromKeyboard ? keyBytes_ : otherInput;
  // Another terminal is neither echoed nor held back for a whole line while the answer is
  // awaited.
  termios modes{};
  const bool quieted = !fromKeyboard && readFd >= 0 && tcgetattr(readFd, &modes) == 0;
  if (quieted) {
    termios quiet = modes;
    quiet.c_lflag &= ~(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(readFd, TCSANOW, &quiet);
  }
  (screenOutput_.fd >= 0 ? screenOutput_.bytes : standardOutput_.bytes) += "\x1b[6n";
  flushOutput();
  std::optional<CursorReport> report;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorReportWaitMs);
  while (readFd >= 0 && !(report = takeCursorReport(input))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(readFd, static_cast<int>(left.count()))) break;
    char chunk[256];
    const ssize_t n = read(readFd, chunk, sizeof chunk);
    if (n <= 0) break;
    input.append(chunk, static_cast<size_t>(n));
  }
  if (quieted) tcsetattr(readFd, TCSANOW, &modes);
  if (!fromKeyboard && readFd >= 0) close(readFd);
  return report;
}

void LinuxPlatform::writeCells(uint8_t row, uint8_t column, const uint8_t* characters,
                               size_t count) {
  if (!screen_) return;
  screen_->writeCells(row, column, characters, count);
  flushIfLarge();
}

void LinuxPlatform::scrollUp(uint8_t top, uint8_t bottom) {
  if (screen_) screen_->scrollUp(top, bottom);
}

void LinuxPlatform::setCursorPosition(uint8_t row, uint8_t column) {
  if (screen_) screen_->setCursorPosition(row, column);
}

void LinuxPlatform::setCursorShape(CursorShape shape) {
  if (screen_) screen_->setCursorShape(shape);
}

void LinuxPlatform::restoreTerminal() {
  if (ended_) return;
  ended_ = true;
  if (screen_) screen_->restore();
  // A dumb terminal's shell goes on at the start of a line.
  if (lineOpen_ && isatty(outputFd_)) standardOutput_.bytes += "\r\n";
  flushOutput();
  giveKeyboardBack();
}

// --- Keyboard ---------------------------------------------------------------------------------

bool LinuxPlatform::enhancedKeyboard() { return true; }

bool LinuxPlatform::readKeyboard(int timeoutMs, bool screenChangeEnds) {
  if (keyboardFd_ < 0 || !waitReadable(keyboardFd_, timeoutMs, screenChangeEnds)) return false;
  char chunk[256];
  const ssize_t n = read(keyboardFd_, chunk, sizeof chunk);
  if (n > 0) {
    keyBytes_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // The terminal has hung up: no key can come any more, which ends the run like a signal.
  gTerminationRequested = 1;
  return false;
}

void LinuxPlatform::decodeKeys(bool inputEnds) {
  while (!keyBytes_.empty()) {
    const DecodedInput decoded = decodeKey(keyBytes_, utf8_, inputEnds);
    if (decoded.kind == DecodedInput::Kind::incomplete) return;
    if (decoded.kind == DecodedInput::Kind::key) keys_.push_back(decoded.key);
    if (decoded.kind == DecodedInput::Kind::refused) directConsoleOutput(7);
    keyBytes_.erase(0, decoded.length);
  }
}

bool LinuxPlatform::keyWaiting() {
  decodeKeys(false);
  if (keys_.empty() && readKeyboard(0)) decodeKeys(false);
  if (!keys_.empty()) return true;
  flushOutput();
  return false;
}

Key LinuxPlatform::readKey() {
  flushOutput();
  for (;;) {
    decodeKeys(false);
    if (!keys_.empty()) {
      const Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Without a keyboard no key can come, which ends the run like a termination request.
    if (keyboardFd_ < 0) gTerminationRequested = 1;
    if (gTerminationRequested) return {};
    if (keyBytes_.empty()) {
      readKeyboard(-1);
    } else if (!readKeyboard(kEscWaitMs)) {
      decodeKeys(true);  // nothing more came: the sequence is taken as it stands
    }
  }
}

void LinuxPlatform::pause(int milliseconds) {
  flushOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void LinuxPlatform::flushTypeAhead() {
  keyBytes_.clear();
  keys_.clear();
  if (keyboardFd_ >= 0) tcflush(keyboardFd_, TCIFLUSH);
}

}  // namespace platform
