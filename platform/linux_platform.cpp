#include "platform/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
constexpr size_t kBurstLimit = 16384;  // output past this goes out before the burst ends

// Raised by a termination signal; the handler also writes to the wake pipe to end a wait.
volatile sig_atomic_t gTerminationRequested = 0;
volatile sig_atomic_t gWakeFd = -1;

void onTerminationSignal(int) {
  const int savedErrno = errno;
  gTerminationRequested = 1;
  const char byte = 0;
  if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
  errno = savedErrno;
}

// SIGINT only arrives while the terminal is not in raw mode.
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gActionsAtStart[std::size(kTerminationSignals)];
struct sigaction gPipeActionAtStart;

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

using Entries = std::unordered_map<std::string, std::vector<std::string>>;

std::string foldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return folded;
}

void addEntry(Entries& entries, std::string name) {
  std::vector<std::string>& sameFolded = entries[foldedName(name)];
  sameFolded.insert(std::upper_bound(sameFolded.begin(), sameFolded.end(), name), std::move(name));
}

// The entry a DOS name stands for: the one of exactly that name, else the first, in byte
// order, of those that differ only in case; null when there is none.
const std::string* matchingEntry(const Entries& entries, std::string_view name) {
  const auto found = entries.find(foldedName(name));
  if (found == entries.end()) return nullptr;
  const std::vector<std::string>& sameFolded = found->second;
  const auto exact = std::find(sameFolded.begin(), sameFolded.end(), name);
  return exact != sameFolded.end() ? &*exact : &sameFolded.front();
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

std::string startingDirectory() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::current_path(error);
  return error ? "." : path.string();
}

// Writes everything out; errors on the console streams are ignored.
void writeOut(int fd, std::string& bytes) {
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd writable{fd, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && poll(&writable, 1, 1000) > 0) continue;
    break;
  }
  bytes.clear();
}

}  // namespace

LinuxPlatform::LinuxPlatform() : LinuxPlatform(STDIN_FILENO, STDOUT_FILENO, startingDirectory()) {}

LinuxPlatform::LinuxPlatform(int inputFd, int outputFd, std::string driveCDirectory)
    : driveC_(std::move(driveCDirectory)), inputFd_(inputFd), outputFd_(outputFd) {
  handles_.fill(-1);
  handles_[kStandardInput] = inputFd;
  handles_[kStandardOutput] = outputFd;
  standardOutput_.fd = outputFd;
  gTerminationRequested = 0;
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  utf8_ = localeIsUtf8();
  standardInput_.isFile = isRegularFile(inputFd);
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
    screenFd = screenOutput_.fd;
  }
  if (screenFd < 0) return;
  winsize size{};
  if (ioctl(screenFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = static_cast<uint8_t>(std::min<int>(size.ws_col, 255));
    rows_ = static_cast<uint8_t>(std::clamp<int>(size.ws_row, 2, 255));
  }
  const char* term = std::getenv("TERM");
  const TerminalKind kind{utf8_, term != nullptr && std::string_view(term) == "linux"};
  screen_.emplace(screenOutput_.fd >= 0 ? screenOutput_.bytes : standardOutput_.bytes, columns_,
                  rows_, kind);
}

LinuxPlatform::~LinuxPlatform() {
  if (!ended_) endProcess(0);  // a platform dropped without the end of a run
  restoreInterrupts();
  // SIGPIPE stays ignored past the interrupts, for the output of the program's end.
  if (pipeSignalIgnored_) sigaction(SIGPIPE, &gPipeActionAtStart, nullptr);
  for (size_t handle = kFirstFileHandle; handle < handles_.size(); ++handle) {
    if (handles_[handle] >= 0) close(handles_[handle]);
  }
  for (int fd : {screenOutput_.fd, wakeFds_[0], wakeFds_[1]}) {
    if (fd >= 0) close(fd);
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
  // Without SA_RESTART, so that a wait ends at once. A signal ignored at start stays ignored.
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], nullptr, &gActionsAtStart[i]);
    if (gActionsAtStart[i].sa_handler != SIG_IGN) {
      sigaction(kTerminationSignals[i], &action, nullptr);
    }
  }
  // A closed pipe on standard output must not end the run: its write errors are ignored.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gPipeActionAtStart);
  interruptsTakenOver_ = true;
  pipeSignalIgnored_ = true;
}

void LinuxPlatform::restoreInterrupts() {
  if (!interruptsTakenOver_) return;
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], &gActionsAtStart[i], nullptr);
  }
  gWakeFd = -1;
  interruptsTakenOver_ = false;
}

bool LinuxPlatform::terminationRequested() { return gTerminationRequested != 0; }

// --- Files ------------------------------------------------------------------------------------

LinuxPlatform::HostPath LinuxPlatform::hostPath(const std::string& dosPath) {
  std::string_view rest(dosPath.c_str());  // a DOS path ends at its first zero byte
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') return {refuse(kPathNotFound), {}};
    rest.remove_prefix(2);
  }
  // The path grows by one matched part at a time; up to each part it is the directory that
  // holds the part.
  HostPath host{{}, {}};
  host.path.reserve(driveC_.size() + 1 + rest.size());
  host.path = driveC_;
  while (!rest.empty()) {
    const size_t end = static_cast<size_t>(
        std::find_if(rest.begin(), rest.end(), [](char c) { return c == '\\' || c == '/'; }) -
        rest.begin());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty()) continue;
    // A directory on the path is missing.
    if (!host.exists) return {refuse(kPathNotFound), {}};
    const DosResult<Listings::value_type*> listing = listingOf(host.path);
    if (!listing.status.done()) return {listing.status, {}};
    const std::string* entry = matchingEntry(listing.value->second.entries, part);
    host.exists = entry != nullptr;
    host.listing = listing.value;
    host.path += '/';
    host.nameStart = host.path.size();
    host.path += entry != nullptr ? std::string_view(*entry) : part;
  }
  return host;
}

// The listing kept of a directory, read again unless the directory is as it was then: same
// identity and time stamps, the listing settled and younger than kListingLifetime. A listing
// that our own creation has just brought up to date serves the lookup that comes at once after
// it (the new file opened again) without a look at the directory.
DosResult<LinuxPlatform::Listings::value_type*> LinuxPlatform::listingOf(
    const std::string& directory) {
  auto& kept = *listings_.try_emplace(directory).first;
  DirectoryListing& listing = kept.second;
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
  DIR* entries = opendir(directory.c_str());
  if (entries == nullptr) return {unreachableDirectory(errno)};
  ++directoryReads_;
  listing.entries.clear();
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") addEntry(listing.entries, std::string(name));
  }
  closedir(entries);
  listing.stamp = stamp;
  // Younger stamps may stay as they are through a change: such a listing serves this lookup
  // alone.
  listing.settled = std::max(stamp.modifiedNs, stamp.changedNs) < settledBeforeNs;
  listing.readAt = now;
  return {{}, &kept};
}

// Our own new entry joins the listing, and the stamps the creation left become the listing's.
void LinuxPlatform::noteCreated(Listings::value_type& kept, std::string_view name) {
  DirectoryListing& listing = kept.second;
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
  if (stat(directory.c_str(), &status) != 0) return {unreachableDirectory(errno)};
  if (!S_ISDIR(status.st_mode)) return {refuse(kPathNotFound)};
  return {{}, {status.st_dev, status.st_ino, stampNs(status.st_mtim), stampNs(status.st_ctim)}};
}

DosStatus LinuxPlatform::unreachableDirectory(int error) {
  return error == ENOENT || error == ENOTDIR ? refuse(kPathNotFound) : failWithErrno(error);
}

DosResult<Handle> LinuxPlatform::openHost(const std::string& path, int flags) {
  Handle handle = kFirstFileHandle;
  while (handle < handles_.size() && handles_[handle] >= 0) ++handle;
  if (handle == handles_.size()) return {refuse(kTooManyOpenFiles)};
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, kNewFileMode);
  if (fd < 0) return {failWithErrno(errno)};
  struct stat status {};
  fstat(fd, &status);
  // Whatever the umask says.
  if ((flags & O_CREAT) && (status.st_mode & 07777) != kNewFileMode) {
    fchmod(fd, kNewFileMode);
    status.st_mode = S_IFREG | kNewFileMode;
  }
  // A directory is no file. A file without any write permission is a DOS read-only file, and
  // stays one for root.
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  if (S_ISDIR(status.st_mode) || (forWriting && (status.st_mode & 0222) == 0)) {
    close(fd);
    return {refuse(kAccessDenied)};
  }
  handles_[handle] = fd;
  openFiles_[handle] = {S_ISCHR(status.st_mode), 0};
  return {{}, handle};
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

DosResult<Handle> LinuxPlatform::openFile(const std::string& path, Access access) {
  const HostPath host = hostPath(path);
  if (!host.status.done()) return {host.status};
  if (!host.exists) return {refuse(kFileNotFound)};
  return openHost(host.path, access == Access::read ? O_RDONLY : O_WRONLY);
}

DosResult<Handle> LinuxPlatform::createFile(const std::string& path) {
  const HostPath host = hostPath(path);
  if (!host.status.done()) return {host.status};
  if (!host.exists) {
    const DosResult<Handle> created = openHost(host.path, O_RDWR | O_CREAT | O_EXCL);
    if (created.status.done() && host.listing != nullptr) {
      noteCreated(*host.listing, std::string_view(host.path).substr(host.nameStart));
    }
    return created;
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
  if (input.position == input.filled) {
    const DosStatus status = fillReadAhead();
    if (!status.done()) return {status};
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
      return {};
    }
    if (errno != EINTR && errno != EAGAIN) return failWithErrno(errno, inputFd_);
    if (!waitReadable(inputFd_, -1)) return {};
  }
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
    standardOutput_.bytes.append(reinterpret_cast<const char*>(bytes), count);
    wroteToStandardOutput();
    return {{}, count};
  }
  if (count == 0) {  // cuts a file at the current position
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const off_t position =
        handle >= kFirstFileHandle ? openFiles_[handle].position : lseek(fd, 0, SEEK_CUR);
    if (position < 0) return {failWithErrno(errno, fd)};
    // A file that already ends at the position is left alone: on ext4 a cut, even one that
    // changes nothing, makes the close push the data to the disk, which doubles the cost of
    // writing a new script file.
    if (status.st_size == position) return {};
    if (ftruncate(fd, position) != 0) return {failWithErrno(errno, fd)};
    return {};
  }
  uint16_t written = 0;
  while (written < count) {
    const ssize_t n = write(fd, bytes + written, count - written);
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      openFiles_[handle].position += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC && errno != EDQUOT) return {failWithErrno(errno, fd)};
    break;  // the disk is full: fewer bytes written
  }
  return {{}, written};
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void LinuxPlatform::writeEachByte(Handle handle, const uint8_t* bytes, size_t count) {
  if (handle != kStandardOutput || fdOf(handle) < 0) {
    Platform::writeEachByte(handle, bytes, count);
    return;
  }
  standardOutput_.bytes.append(reinterpret_cast<const char*>(bytes), count);
  wroteToStandardOutput();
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
  if (isatty(fd)) {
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

bool LinuxPlatform::breakChecking() {
  termios modes{};
  if (keyboardFd_ < 0 || tcgetattr(keyboardFd_, &modes) != 0) return true;
  return (modes.c_lflag & ISIG) != 0;
}

void LinuxPlatform::setBreakChecking(bool on) {
  if (!modesAtStart_) return;
  termios modes = *modesAtStart_;
  if (!on) {
    // Raw input: Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-\ and Ctrl-V arrive as keys, Enter as 13.
    modes.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
    modes.c_iflag &= ~(IXON | ICRNL);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  }
  tcsetattr(keyboardFd_, TCSANOW, &modes);
  modesChanged_ = true;
}

// --- Console streams --------------------------------------------------------------------------

void LinuxPlatform::directConsoleOutput(uint8_t character) {
  standardOutput_.bytes.push_back(static_cast<char>(character));
  if (character == 7) {
    flushIfLarge();  // a beep leaves the cursor where it is
  } else {
    wroteToStandardOutput();
  }
}

void LinuxPlatform::wroteToStandardOutput() {
  if (screen_ && screenOutput_.fd < 0) screen_->forgetCursor();
  flushIfLarge();
}

void LinuxPlatform::flushOutput() {
  if (screen_) screen_->placeCursor();
  writeOut(standardOutput_.fd, standardOutput_.bytes);
  writeOut(screenOutput_.fd, screenOutput_.bytes);
}

void LinuxPlatform::flushIfLarge() {
  if (standardOutput_.bytes.size() + screenOutput_.bytes.size() < kBurstLimit) return;
  writeOut(standardOutput_.fd, standardOutput_.bytes);
  writeOut(screenOutput_.fd, screenOutput_.bytes);
}

bool LinuxPlatform::waitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  for (;;) {
    if (gTerminationRequested) return false;
    const int ready = poll(fds, wakeFds_[0] >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    // On an error the read that follows reports it.
    return ready < 0 || (gTerminationRequested == 0 && fds[0].revents != 0);
  }
}

// --- Screen -----------------------------------------------------------------------------------

ScreenInformation LinuxPlatform::screenInformation() {
  if (!screen_) return {columns_, rows_, 1, 1};
  // The answer to the cursor position request comes as input from the screen's terminal: the
  // keyboard, which keeps the keys typed around it, or else the terminal opened for reading.
  const int screenFd = screenOutput_.fd >= 0 ? screenOutput_.fd : outputFd_;
  const bool fromKeyboard = keyboardFd_ >= 0 && sameTerminal(keyboardFd_, screenFd);
  int readFd = keyboardFd_;
  if (!fromKeyboard) {
    const char* name = ttyname(screenFd);
    readFd = name != nullptr ? open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
  }
  std::string otherInput;
  std::string& input = fromKeyboard ? keyBytes_ : otherInput;
  // Neither echoed nor held back for a whole line while the answer is awaited.
  termios modes{};
  const bool quieted = readFd >= 0 && tcgetattr(readFd, &modes) == 0;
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
  // Without an answer the cursor is taken to be on the last row, where a shell leaves it.
  const ScreenInformation information{
      columns_, rows_,
      static_cast<uint8_t>(report ? std::clamp<int>(report->row, 1, rows_) : rows_),
      static_cast<uint8_t>(report ? std::clamp<int>(report->column, 1, columns_) : 1)};
  if (report) screen_->startAt(information.cursorRow, information.cursorColumn);
  return information;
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
  flushOutput();
  if (modesChanged_) tcsetattr(keyboardFd_, TCSANOW, &*modesAtStart_);
}

// --- Keyboard ---------------------------------------------------------------------------------

bool LinuxPlatform::enhancedKeyboard() { return true; }

bool LinuxPlatform::readKeyboard(int timeoutMs) {
  if (keyboardFd_ < 0 || !waitReadable(keyboardFd_, timeoutMs)) return false;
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
