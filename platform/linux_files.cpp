// LinuxPlatform's files room: DOS paths matched case-insensitively in drive C:, the listings
// kept of its directories, the file handle functions, and errno as DOS errors.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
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

// The changes a watched directory is notified of: its entries coming and going, and what may
// happen to a file between its creation and its use (kept descriptors).
constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF |
                                     IN_ONLYDIR;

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
  return fd >= 0 && systemCalls.fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

struct DirectoryCloser {
  void operator()(DIR* entries) const { systemCalls.closedir(entries); }
};

}  // namespace

size_t LinuxPlatform::FoldedHash::operator()(const std::string& name) const {
  uint64_t hash = 14695981039346656037u;  // 64-bit FNV-1a, cut to size_t where that is smaller
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(foldToUpper(c))) * 1099511628211u;
  return static_cast<size_t>(hash);
}

bool LinuxPlatform::FoldedEqual::operator()(const std::string& a, const std::string& b) const {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return foldToUpper(x) == foldToUpper(y); });
}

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
    if (systemCalls.fstatat(driveC_.get(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return form;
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
  if (mayWatch_ && watchFd_.get() < 0)
    watchFd_.reset(systemCalls.inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watchFd_.get() >= 0) {
    // Watched before it is read, so that no change made meanwhile goes unseen. The directory
    // itself, wherever drive C: is moved.
    const std::string watched =
        driveC_.get() == AT_FDCWD
            ? directory
            : "/proc/self/fd/" + std::to_string(driveC_.get()) + '/' + directory;
    const int watch =
        systemCalls.inotify_add_watch(watchFd_.get(), watched.c_str(), kWatchedChanges);
    if (listing.watch >= 0 && watch != listing.watch)
      systemCalls.inotify_rm_watch(watchFd_.get(), listing.watch);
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
  const int fd =
      systemCalls.openat(driveC_.get(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  const std::unique_ptr<DIR, DirectoryCloser> entries(fd >= 0 ? systemCalls.fdopendir(fd)
                                                              : nullptr);
  if (entries == nullptr) {
    const int error = errno;
    if (fd >= 0) systemCalls.close(fd);
    return unreachableDirectory(error);
  }
  ++directoryReads_;
  listing.entries.clear();
  try {
    while (const dirent* entry = systemCalls.readdir(entries.get())) {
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
  if (watchFd_.get() < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = systemCalls.read(watchFd_.get(), buffer, sizeof buffer);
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
  if (kept_.fd >= 0) systemCalls.close(kept_.fd);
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
  if (systemCalls.fstatat(driveC_.get(), directory.c_str(), &status, 0) != 0)
    return {unreachableDirectory(errno)};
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
  Descriptor opened(systemCalls.openat(driveC_.get(), path.c_str(),
                                       flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kNewFileMode));
  const int fd = opened.get();
  if (fd < 0) return {failWithErrno(errno)};
  OpenFile file;
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  // Held by another writer, the lock is waited for at the cut.
  file.locked = forWriting && (systemCalls.flock(fd, LOCK_EX | LOCK_NB) == 0 ||
                               (errno != EWOULDBLOCK && errno != EINTR));
  if (flags & O_CREAT) {
    // Whatever the umask says.
    if ((umaskAtStart_ & kNewFileMode) != 0) systemCalls.fchmod(fd, kNewFileMode);
    file.size = 0;
  } else {
    struct stat status {};
    systemCalls.fstat(fd, &status);
    // A directory is no file. A file without any write permission is a DOS read-only file, and
    // stays one for root.
    if (S_ISDIR(status.st_mode) || (forWriting && (status.st_mode & 0222) == 0)) {
      return {refuse(kAccessDenied)};
    }
    file.isCharDevice = S_ISCHR(status.st_mode);
    if (file.locked && S_ISREG(status.st_mode)) file.size = status.st_size;
  }
  handles_[handle] = opened.release();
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
    extendedError_ = criticalExtendedError(mapping.status.code);
    return DosStatus::critical(mapping.status.code, isCharDevice(fd));
  }
  extendedError_ = criticalExtendedError(kOtherErrno.code);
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
  if (openFiles_[handle].createdUnused && kept_.fd < 0 && !kept_.path.empty() &&
      kept_.handle == handle) {
    kept_.fd = fd;
    kept_.file = openFiles_[handle];
    return {};
  }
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
  openFiles_[handle].createdUnused = false;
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
      if (systemCalls.fstat(fd, &status) != 0) return {failWithErrno(errno, fd)};
      if (!S_ISREG(status.st_mode)) return {};
      file.size = status.st_size;
    }
    const off_t position =
        handle >= kFirstFileHandle ? file.position : systemCalls.lseek(fd, 0, SEEK_CUR);
    if (position < 0) return {failWithErrno(errno, fd)};
    // A file that already ends at the position is left alone: on ext4 a cut, even one that
    // changes nothing, makes the close push the data to the disk, which doubles the cost of
    // writing a new script file.
    if (file.size == position) return {};
    if (systemCalls.ftruncate(fd, position) != 0) return {failWithErrno(errno, fd)};
    file.size = position;
    return {};
  }
  uint16_t written = 0;
  while (written < count) {
    const ssize_t n = systemCalls.write(fd, bytes + written, count - written);
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      file.position += n;
      if (file.size >= 0) file.size = std::max(file.size, file.position);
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
