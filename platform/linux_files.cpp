// LinuxPlatform's files room: DOS paths matched case-insensitively in drive C:, the listings
// kept of its directories, the file handle functions, and errno as DOS errors.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/conventions.h"
#include "platform/linux_calls.h"
#include "platform/linux_platform.h"
#include "platform/linux_process.h"

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0600;  // the scripts hold the password in the clear

// How long a script file's cut waits for another instance that is writing the same file.
constexpr auto kLockWait = std::chrono::seconds(2);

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

using Entries = std::unordered_map<std::string, std::vector<std::string>>;

std::string foldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = foldToUpper(c);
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
  return fd >= 0 && systemCalls.fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

struct DirectoryCloser {
  void operator()(DIR* entries) const { systemCalls.closedir(entries); }
};

}  // namespace

LinuxPlatform::HostPath LinuxPlatform::hostPath(const std::string& dosPath) {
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
  const int fd =
      systemCalls.openat(driveC_.get(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  const std::unique_ptr<DIR, DirectoryCloser> entries(fd >= 0 ? systemCalls.fdopendir(fd)
                                                              : nullptr);
  if (entries == nullptr) {
    const int error = errno;
    if (fd >= 0) systemCalls.close(fd);
    return {unreachableDirectory(error)};
  }
  ++directoryReads_;
  listing.settled = false;
  listing.entries.clear();
  try {
    while (const dirent* entry = systemCalls.readdir(entries.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") addEntry(listing.entries, std::string(name));
    }
  } catch (const std::bad_alloc&) {
    Entries().swap(listing.entries);  // the memory back for what follows the failure
    throw;
  }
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
  if (systemCalls.fstatat(driveC_.get(), directory.c_str(), &status, 0) != 0)
    return {unreachableDirectory(errno)};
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
  // Never waiting for the other end of a FIFO: its reads and writes wait instead, as long as no
  // termination request comes.
  Descriptor opened(systemCalls.openat(driveC_.get(), path.c_str(),
                                       flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kNewFileMode));
  const int fd = opened.get();
  if (fd < 0) return {failWithErrno(errno)};
  struct stat status {};
  systemCalls.fstat(fd, &status);
  // Whatever the umask says.
  if ((flags & O_CREAT) && (status.st_mode & 07777) != kNewFileMode) {
    systemCalls.fchmod(fd, kNewFileMode);
    status.st_mode = S_IFREG | kNewFileMode;
  }
  // A directory is no file. A file without any write permission is a DOS read-only file, and
  // stays one for root.
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  if (S_ISDIR(status.st_mode) || (forWriting && (status.st_mode & 0222) == 0)) {
    return {refuse(kAccessDenied)};
  }
  handles_[handle] = opened.release();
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
    extendedError_ = criticalExtendedError(mapping.status.code);
    return DosStatus::critical(mapping.status.code, isCharDevice(fd));
  }
  extendedError_ = criticalExtendedError(kOtherErrno.code);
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
    // A file of that name made by another program since the look at the directory is cut as
    // any existing file (errno is still that of the create).
    if (created.status.done() || errno != EEXIST) return created;
    if (host.listing != nullptr) host.listing->second.settled = false;
  }
  // An existing file is cut to zero length once it is known not to be read-only.
  const DosResult<Handle> opened = openHost(host.path, O_RDWR);
  if (opened.status.done() && systemCalls.ftruncate(handles_[opened.value], 0) != 0) {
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
  if (systemCalls.close(fd) != 0 && errno != EINTR) return failWithErrno(errno);
  return {};
}

DosResult<uint16_t> LinuxPlatform::readFile(Handle handle, std::span<uint8_t> into) {
  uint8_t* const buffer = into.data();
  const auto count = static_cast<uint16_t>(into.size());
  const int fd = fdOf(handle);
  if (fd < 0) return {refuse(kInvalidHandle)};
  if (handle == kStandardInput) {
    if (keyboardFd_ < 0) return readStandardInput(buffer, count);
    flushOutput();
    if (!waitReadable(fd, -1)) return {};  // a termination request ended the wait
  }
  for (;;) {
    const ssize_t n = systemCalls.read(fd, buffer, count);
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

DosResult<uint16_t> LinuxPlatform::writeFile(Handle handle, std::span<const uint8_t> run) {
  const uint8_t* const bytes = run.data();
  const auto count = static_cast<uint16_t>(run.size());
  const int fd = fdOf(handle);
  if (fd < 0) return {refuse(kInvalidHandle)};
  if (handle == kStandardOutput) {
    toStandardOutput({reinterpret_cast<const char*>(bytes), count});
    return {{}, count};
  }
  if (count == 0) {  // cuts a file at the current position
    // Another instance writing the same file holds it from its cut to its close, so that each
    // file is one whole script and the size read here stays as it is until the close.
    const DosStatus locked = lockForWriting(fd);
    if (!locked.done() || gTerminationRequested) return {locked};
    struct stat status {};
    if (systemCalls.fstat(fd, &status) != 0) return {failWithErrno(errno, fd)};
    if (!S_ISREG(status.st_mode)) return {};
    const off_t position = handle >= kFirstFileHandle ? openFiles_[handle].position
                                                      : systemCalls.lseek(fd, 0, SEEK_CUR);
    if (position < 0) return {failWithErrno(errno, fd)};
    // A file that already ends at the position is left alone: on ext4 a cut, even one that
    // changes nothing, makes the close push the data to the disk, which doubles the cost of
    // writing a new script file.
    if (status.st_size == position) return {};
    if (systemCalls.ftruncate(fd, position) != 0) return {failWithErrno(errno, fd)};
    return {};
  }
  uint16_t written = 0;
  while (written < count) {
    const ssize_t n = systemCalls.write(fd, bytes + written, count - written);
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      openFiles_[handle].position += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waitWritable(fd, wakeReader_.get())) continue;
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
  while (systemCalls.flock(fd, LOCK_EX | LOCK_NB) != 0 && !gTerminationRequested) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return refuse(kAccessDenied, kSharingViolation);
    }
    pollfd wake{wakeReader_.get(), POLLIN, 0};
    systemCalls.poll(&wake, 1, 1);  // a millisecond, or until a termination request
  }
  return {};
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
  if (systemCalls.isatty(fd) && !lineMode_) {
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

}  // namespace platform
