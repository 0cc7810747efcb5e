// LinuxPlatform's files room: DOS paths matched case-insensitively in drive C:, the listings
// kept of its directories, the file handle functions, and errno as DOS errors.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_process.h"

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0600;  // the scripts hold the password in the clear

// How long a script file's cut waits for another instance that is writing the same file.
constexpr auto kLockWait = std::chrono::seconds(2);

// A listing read is trusted for this long at most, so that a change by others which left the
// directory's time stamps as they were (one in the same clock tick as ours) is seen in the end.
constexpr auto kListingLifetime = std::chrono::seconds(1);
// File time stamps come from a clock that lags the system clock by up to one tick (10 ms at
// most), so a change can get the stamp of the change before it.
constexpr auto kClockTick = std::chrono::milliseconds(20);

// The changes a watched directory is notified of: its entries coming and going, and the
// directory itself moved or gone.
constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// The file systems whose changes all come through this kernel, so that the change notifications
// tell every one, by their type as fstatfs gives it. On any other (network and FUSE file
// systems, 9p and virtiofs) a change made elsewhere is never notified here. The magic numbers are
// 32 bits; f_type is a signed int on some 32-bit machines, so both are compared as 32 bits.
constexpr uint32_t kNotifyingFileSystems[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    TMPFS_MAGIC,
    RAMFS_MAGIC,
    F2FS_SUPER_MAGIC,
    OVERLAYFS_SUPER_MAGIC,
    REISERFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC,  // vfat
    EXFAT_SUPER_MAGIC,
    NILFS_SUPER_MAGIC,
    0x482b,      // hfsplus
    0x3153464a,  // jfs
    0x2fc12fc1,  // zfs
    0xca451a4e,  // bcachefs
    0x5346544e,  // ntfs
};

bool changesAllNotified(int directoryFd) {
  struct statfs status {};
  return systemCalls.fstatfs(directoryFd, &status) == 0 &&
         std::find(std::begin(kNotifyingFileSystems), std::end(kNotifyingFileSystems),
                   static_cast<uint32_t>(status.f_type)) != std::end(kNotifyingFileSystems);
}

// The mask and flags of a directory's stamps: the change time asked of the file system itself
// where it keeps a copy (network and FUSE file systems), so that changes made elsewhere show.
constexpr unsigned kStampMask = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME;
constexpr int kStampFlags = AT_STATX_FORCE_SYNC;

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
int64_t stampNs(const statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A user by name, else by number.
std::string userName(uid_t user) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(user);
}

// What a file that is no regular file is, in a reason.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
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
    if (rest[0] != 'C' && rest[0] != 'c') return {errors_.refuse(kPathNotFound, ENOENT), {}};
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
    if (!host.exists) return {errors_.refuse(kPathNotFound, ENOENT), {}};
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
    const bool lookedDirectly =
        !entry && (listing == nullptr || (watched && !listing->second.current));
    if (lookedDirectly) entry = directEntry(host.path, part);
    if (!entry) {
      const DosResult<Listings::value_type*> read = listingOf(host.path);
      if (read.status == DosStatus::refused(kAccessDenied)) {
        // A directory that may be written but not read (a drop box): no listing is kept, and
        // the part is found by its exact forms alone.
        const auto unreadable = listings_.find(host.path);
        if (unreadable != listings_.end()) listings_.erase(unreadable);
        listing = nullptr;
        if (!lookedDirectly) entry = directEntry(host.path, part);
      } else if (!read.status.done()) {
        return {read.status, {}};
      } else {
        listing = read.value;
        if (const std::string* matched = matchingEntry(listing->second.entries, part))
          entry = *matched;
      }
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
// identity and time stamps, the listing settled and younger than kListingLifetime.
DosResult<LinuxPlatform::Listings::value_type*> LinuxPlatform::listingOf(
    const std::string& directory) {
  auto& kept = *listings_.try_emplace(directory).first;
  DirectoryListing& listing = kept.second;
  if (listing.watch >= 0) {
    if (listing.current) return {{}, &kept};
  } else {
    const auto now = std::chrono::steady_clock::now();
    const DosResult<DirectoryStamp> found = directoryStamp(directory);
    if (!found.status.done()) return {found.status};
    if (listing.stamp == found.value && listing.settled && now - listing.readAt < kListingLifetime)
      return {{}, &kept};
  }
  const DosStatus read = readListing(directory, listing);
  if (!read.done()) return {read};
  return {{}, &kept};
}

// A directory on a file system whose changes all come through this kernel is watched before it
// is read, so that no change made meanwhile goes unseen; any other is read with its stamps
// taken before, so that a change after them gets later ones.
DosStatus LinuxPlatform::readListing(const std::string& directory, DirectoryListing& listing) {
  Descriptor opened(openInDriveC(directory, O_RDONLY | O_DIRECTORY));
  if (opened.get() < 0) return unreachableDirectory(errno);
  const int fd = opened.get();
  listing.current = false;
  const int watch = mayWatch_ && changesAllNotified(fd) ? watchDirectory(fd) : -1;
  if (listing.watch >= 0 && watch != listing.watch && watchFd_.get() >= 0)
    systemCalls.inotify_rm_watch(watchFd_.get(), listing.watch);
  listing.watch = watch;
  const auto now = std::chrono::steady_clock::now();
  const int64_t settledBeforeNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch() - kClockTick)
          .count();
  struct statx stamp {};
  if (watch < 0 && systemCalls.statx(fd, "", AT_EMPTY_PATH | kStampFlags, kStampMask, &stamp) != 0)
    return errors_.failWithErrno(errno);
  const std::unique_ptr<DIR, DirectoryCloser> entries(systemCalls.fdopendir(fd));
  if (entries == nullptr) return errors_.failWithErrno(errno);
  opened.release();
  ++directoryReads_;
  listing.entries.clear();
  try {
    while (const dirent* entry = systemCalls.readdir(entries.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") listing.entries.emplace(name);
    }
  } catch (const std::bad_alloc&) {
    Entries().swap(listing.entries);  // the memory back for what follows the failure
    listing.settled = false;
    throw;
  }
  if (watch >= 0) {
    listing.current = true;
    return {};
  }
  listing.stamp = stampOf(stamp);
  // Younger stamps may stay as they are through a change: such a listing serves this lookup
  // alone.
  listing.settled = std::max(listing.stamp.modifiedNs, listing.stamp.changedNs) < settledBeforeNs;
  listing.readAt = now;
  return {};
}

// The watch of the directory open on directoryFd, made with the first; -1 without one.
int LinuxPlatform::watchDirectory(int directoryFd) {
  if (watchFd_.get() < 0) watchFd_.reset(systemCalls.inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watchFd_.get() < 0) return -1;
  // The directory itself, wherever it is moved.
  const std::string watched = "/proc/self/fd/" + std::to_string(directoryFd);
  return systemCalls.inotify_add_watch(watchFd_.get(), watched.c_str(), kWatchedChanges);
}

void LinuxPlatform::markStale(DirectoryListing& listing) {
  listing.current = false;
  listing.settled = false;
}

void LinuxPlatform::stopWatching() {
  watchFd_.reset();
  mayWatch_ = false;
  for (auto& [directory, listing] : listings_) {
    listing.watch = -1;
    markStale(listing);
  }
}

// Applies the changes notified since the last look, without waiting for any.
void LinuxPlatform::takeChanges() {
  if (watchFd_.get() < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = systemCalls.read(watchFd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno != EAGAIN && errno != EINTR) stopWatching();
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
  }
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
}

// Path not found when the directory is missing or is no directory.
DosResult<LinuxPlatform::DirectoryStamp> LinuxPlatform::directoryStamp(
    const std::string& directory) {
  struct statx status {};
  if (systemCalls.statx(driveC_.get(), directory.c_str(), kStampFlags, kStampMask, &status) != 0)
    return {unreachableDirectory(errno)};
  if (!S_ISDIR(status.stx_mode)) return {errors_.refuse(kPathNotFound, ENOTDIR)};
  return {{}, stampOf(status)};
}

LinuxPlatform::DirectoryStamp LinuxPlatform::stampOf(const struct statx& status) {
  return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
          stampNs(status.stx_mtime), stampNs(status.stx_ctime)};
}

DosStatus LinuxPlatform::unreachableDirectory(int error) {
  return error == ENOENT || error == ENOTDIR ? errors_.refuse(kPathNotFound, error)
                                             : errors_.failWithErrno(error);
}

int LinuxPlatform::openInDriveC(const std::string& path, int flags) {
  const int fd = systemCalls.openat(driveC_.get(), path.c_str(), flags | O_CLOEXEC, kNewFileMode);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || watchFd_.get() < 0) return fd;
  stopWatching();
  return systemCalls.openat(driveC_.get(), path.c_str(), flags | O_CLOEXEC, kNewFileMode);
}

// A file opened for writing takes the writer's lock at once when it is free, and then its size
// is known until the close. A new file's size is found at the cut, under the lock: another
// writer may have opened, written and closed it between its creation and the lock. Never
// waiting for the other end of a FIFO: its reads wait instead, as long as no termination
// request comes.
DosResult<Handle> LinuxPlatform::openHost(const std::string& path, int flags) {
  const Handle handle = freeHandle();
  if (handle == handles_.size()) return {errors_.refuse(kTooManyOpenFiles, EMFILE)};
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  const bool existing = (flags & O_CREAT) == 0;
  struct stat status {};
  Descriptor opened;
  bool locked = false;
  if (forWriting && existing) {
    const DosResult<int> own = openForWriting(path, flags | O_NONBLOCK | O_NOCTTY, status, locked);
    if (!own.status.done()) return {own.status};
    opened.reset(own.value);
  } else {
    opened.reset(openInDriveC(path, flags | O_NONBLOCK | O_NOCTTY));
    if (opened.get() < 0) return {errors_.failWithErrno(errno)};
    if (existing && systemCalls.fstat(opened.get(), &status) != 0)
      return {errors_.failWithErrno(errno)};
    // A directory is no file.
    if (S_ISDIR(status.st_mode)) return {errors_.refuse(kAccessDenied, EISDIR)};
  }
  const int fd = opened.get();
  OpenFile file;
  file.locked = forWriting && (existing ? locked : takeLock(fd));
  if (existing) {
    file.isCharDevice = S_ISCHR(status.st_mode);
    if (forWriting && (status.st_mode & S_IRWXO) != 0) file.permissions = status.st_mode & 07777;
    if (file.locked && S_ISREG(status.st_mode)) file.size = status.st_size;
  } else {
    // Whatever the umask says.
    if ((umaskAtStart_ & kNewFileMode) != 0) systemCalls.fchmod(fd, kNewFileMode);
  }
  handles_[handle] = opened.release();
  openFiles_[handle] = file;
  return {{}, handle};
}

// With O_NOFOLLOW, so that another user's link never leads the password elsewhere (the kernel's
// protection of sticky directories covers only creations); a link of the effective user's own
// is followed, and what it leads to is judged on its own descriptor. Every check is made on the
// descriptor opened, never by a look before the open.
DosResult<int> LinuxPlatform::openForWriting(const std::string& path, int flags,
                                             struct stat& status, bool& locked) {
  Descriptor opened(openInDriveC(path, flags | O_NOFOLLOW));
  if (opened.get() < 0 && errno == ELOOP) {
    const DosStatus link = refuseUnlessOwnLink(path, status);
    if (!link.done()) return {link};
    if (!S_ISLNK(status.st_mode)) return {errors_.failWithErrno(ELOOP)};
    opened.reset(openInDriveC(path, flags));
  }
  if (opened.get() < 0 && errno == ENXIO) {
    // A FIFO that nobody reads, or a device without its unit.
    const Descriptor special(openInDriveC(path, O_PATH));
    const bool known = special.get() >= 0 && systemCalls.fstat(special.get(), &status) == 0;
    return {errors_.refuseFor(std::string(known ? kindOf(status.st_mode) : "a special file") +
                              ", not a regular file: remove it")};
  }
  // The size that the look gives holds only under the lock: another writer may cut or write the
  // file until then.
  locked = opened.get() >= 0 && takeLock(opened.get());
  if (opened.get() < 0 || systemCalls.fstat(opened.get(), &status) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  const DosStatus own = refuseUnlessOwnFile(status);
  if (!own.done()) return {own};
  return {{}, opened.release()};
}

// What is at the path, not followed: a symbolic link there leads on only when it is the
// effective user's own.
DosStatus LinuxPlatform::refuseUnlessOwnLink(const std::string& path, struct stat& status) {
  const Descriptor link(openInDriveC(path, O_PATH | O_NOFOLLOW));
  if (link.get() < 0 || systemCalls.fstat(link.get(), &status) != 0)
    return errors_.failWithErrno(errno);
  if (!S_ISLNK(status.st_mode) || status.st_uid == effectiveUser_) return {};
  const std::string owner = userName(status.st_uid);
  return errors_.refuseFor("a symbolic link owned by " + owner +
                           ", not by you: remove it or run as " + owner);
}

// The password goes only into a regular file that the effective user owns, with one link:
// another user's file would receive it and stay theirs, and a second link gives it to whoever
// reads that one. A directory is no file, and a file without any write permission is a DOS
// read-only file, which stays one for root.
DosStatus LinuxPlatform::refuseUnlessOwnFile(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return errors_.refuse(kAccessDenied, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return errors_.refuseFor(std::string(kindOf(status.st_mode)) +
                             ", not a regular file: remove it");
  }
  if (status.st_uid != effectiveUser_) {
    const std::string owner = userName(status.st_uid);
    return errors_.refuseFor("owned by " + owner + ", not by you: remove it or run as " + owner);
  }
  if (status.st_nlink != 1) {
    return errors_.refuseFor("has " + std::to_string(status.st_nlink) +
                             " links: a hard-linked backup? copy it instead");
  }
  if ((status.st_mode & 0222) == 0) return errors_.refuse(kAccessDenied, EACCES);
  return {};
}

// The group keeps its permissions: a mailer may read the scripts through its group.
DosStatus LinuxPlatform::withdrawOthers(int fd, OpenFile& file) {
  if (file.permissions == 0) return {};
  if (systemCalls.fchmod(fd, file.permissions & ~S_IRWXO) != 0)
    return errors_.failWithErrno(errno, fd);
  file.permissions = 0;
  return {};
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

std::string LinuxPlatform::failureReason() { return errors_.failureReason(); }

DosResult<Handle> LinuxPlatform::openFile(const std::string& path, Access access) {
  bool contradicted = false;
  for (Lookup lookup = Lookup::openTells;; lookup = Lookup::fresh) {
    const HostPath host = hostPath(path, lookup);
    if (!host.status.done()) return {host.status};
    if (!host.exists) return {errors_.refuse(kFileNotFound, ENOENT)};
    const DosResult<Handle> opened =
        openHost(host.path, access == Access::read ? O_RDONLY : O_WRONLY);
    if (opened.status != DosStatus::refused(kFileNotFound)) return opened;
    // A name left to the open to find that is not there is looked up in full. One that the
    // lookup found is not there after all: the listing is stale, and the lookup is made once
    // more.
    if (!host.trusted) {
      if (contradicted) return opened;
      if (host.listing != nullptr) markStale(host.listing->second);
      contradicted = true;
    }
  }
}

DosResult<Handle> LinuxPlatform::createFile(const std::string& path) {
  return create(path, Lookup::fresh);
}

// The open for writing that a new file's creation and close would be followed by is the
// creation's own handle: open for writing only, under the writer's lock, the file known to be
// new and empty, on the handle the open would take. Right after an open that found no file the
// listings are as that open left them.
OutputOpening LinuxPlatform::openForOutput(const std::string& path) {
  const DosResult<Handle> opened = openFile(path, Access::write);
  if (opened.status != DosStatus::refused(kFileNotFound)) {
    return {OutputStep::open, opened.status, opened.value};
  }
  const DosResult<Handle> created = create(path, Lookup::changesTaken);
  if (!created.status.done()) return {OutputStep::create, created.status};
  return {OutputStep::reopen, {}, created.value};
}

DosResult<Handle> LinuxPlatform::create(const std::string& path, Lookup lookup) {
  HostPath host = hostPath(path, lookup);
  if (!host.status.done()) return {host.status};
  if (!host.exists) {
    // Open for writing only, as the open for writing that follows; the file is known to be new
    // and empty.
    const DosResult<Handle> created = openHost(host.path, O_WRONLY | O_CREAT | O_EXCL);
    if (created.status.done() && host.listing != nullptr) {
      noteCreated(*host.listing, std::string_view(host.path).substr(host.nameStart));
    }
    // A file of that name that the lookup did not find (errno is still that of the create):
    // the listing is stale, and the lookup is made once more, for the file to be cut as any
    // existing one.
    if (created.status.done() || errno != EEXIST) return created;
    if (host.listing != nullptr) markStale(host.listing->second);
    host = hostPath(path, Lookup::fresh);
    if (!host.status.done()) return {host.status};
  }
  // An existing file is cut to zero length as a first write cuts it: once it is known to be the
  // effective user's own file and not read-only, and under the writer's lock.
  const DosResult<Handle> opened = openHost(host.path, O_WRONLY);
  if (!opened.status.done()) return opened;
  const DosStatus cut = writeFile(opened.value, {}).status;
  if (!cut.done()) {
    static_cast<void>(closeFile(opened.value));  // the failed cut is what is reported
    return {cut};
  }
  return opened;
}

DosResult<Handle> LinuxPlatform::openHostFile(const std::string& hostPath) {
  return openHost(hostPath, O_RDONLY);
}

// What the open for writing checks on the file, and what the create needs of its directory: the
// right to write there, as the effective user has it.
DosResult<bool> LinuxPlatform::checkOutputFile(const std::string& path) {
  const HostPath host = hostPath(path, Lookup::fresh);
  if (!host.status.done()) return {host.status};
  if (!host.exists) {
    const std::string directory = host.nameStart == 0 ? "." : host.path.substr(0, host.nameStart);
    if (systemCalls.faccessat(driveC_.get(), directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return {errors_.failWithErrno(errno)};
    }
    return {{}, false};
  }
  struct stat status {};
  const DosStatus link = refuseUnlessOwnLink(host.path, status);
  if (!link.done()) return {link};
  if (S_ISLNK(status.st_mode)) {
    const Descriptor target(openInDriveC(host.path, O_PATH));
    if (target.get() < 0 || systemCalls.fstat(target.get(), &status) != 0) {
      return {errors_.failWithErrno(errno)};
    }
  }
  const DosStatus own = refuseUnlessOwnFile(status);
  if (!own.done()) return {own};
  if (systemCalls.faccessat(driveC_.get(), host.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  return {{}, true};
}

DosStatus LinuxPlatform::closeFile(Handle handle) {
  const int fd = fdOf(handle);
  if (fd < 0) return errors_.refuse(kInvalidHandle, EBADF);
  handles_[handle] = -1;
  if (handle == kStandardOutput) flushOutput();
  if (handle < kFirstFileHandle) return {};  // the process keeps its standard streams
  if (systemCalls.close(fd) != 0 && errno != EINTR) return errors_.failWithErrno(errno);
  return {};
}

DosResult<uint16_t> LinuxPlatform::readFile(Handle handle, std::span<uint8_t> into) {
  uint8_t* const buffer = into.data();
  const auto count = static_cast<uint16_t>(into.size());
  const int fd = fdOf(handle);
  if (fd < 0) return {errors_.refuse(kInvalidHandle, EBADF)};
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
      if (!(handle == kStandardInput ? waitReadable(fd, -1) : waitForFile(fd))) return {};
      continue;
    }
    return {errors_.failWithErrno(errno, fd)};
  }
}

DosResult<uint16_t> LinuxPlatform::writeFile(Handle handle, std::span<const uint8_t> run) {
  const uint8_t* const bytes = run.data();
  const auto count = static_cast<uint16_t>(run.size());
  const int fd = fdOf(handle);
  if (fd < 0) return {errors_.refuse(kInvalidHandle, EBADF)};
  if (handle == kStandardOutput) {
    toStandardOutput({reinterpret_cast<const char*>(bytes), count});
    return {{}, count};
  }
  OpenFile& file = openFiles_[handle];
  if (count == 0) {  // cuts a file at the current position
    // Another instance writing the same file holds it from its cut (or its open) to its close,
    // so that each file is one whole script and the size known under the lock stays as it is.
    if (!file.locked) {
      const DosStatus locked = lockForWriting(fd);
      if (!locked.done() || gTerminationRequested) return {locked};
      file.locked = true;
      file.size = -1;
    }
    if (const DosStatus withdrawn = withdrawOthers(fd, file); !withdrawn.done()) return {withdrawn};
    if (file.size < 0) {
      struct stat status {};
      if (systemCalls.fstat(fd, &status) != 0) return {errors_.failWithErrno(errno, fd)};
      if (!S_ISREG(status.st_mode)) return {};
      file.size = status.st_size;
    }
    const off_t position =
        handle >= kFirstFileHandle ? file.position : systemCalls.lseek(fd, 0, SEEK_CUR);
    if (position < 0) return {errors_.failWithErrno(errno, fd)};
    // A file that already ends at the position is left alone: on ext4 a cut, even one that
    // changes nothing, makes the close push the data to the disk, which doubles the cost of
    // writing a new script file.
    if (file.size == position) return {};
    if (systemCalls.ftruncate(fd, position) != 0) return {errors_.failWithErrno(errno, fd)};
    file.size = position;
    return {};
  }
  if (const DosStatus withdrawn = withdrawOthers(fd, file); !withdrawn.done()) return {withdrawn};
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
      return {errors_.failWithErrno(errno, fd)};
    }
    break;  // the disk is full, or the file at its size limit: fewer bytes written
  }
  return {{}, written};
}

// The writer's lock, when it is free; held by another writer, it is waited for at the cut. A file
// system without locks is written without.
bool LinuxPlatform::takeLock(int fd) {
  return systemCalls.flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR);
}

// Waits for another writer's lock to go, for kLockWait at most: a program that keeps the file
// locked for longer is a sharing violation. A termination request ends the wait; a file system
// without locks is written without.
DosStatus LinuxPlatform::lockForWriting(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (systemCalls.flock(fd, LOCK_EX | LOCK_NB) != 0 && !gTerminationRequested) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return errors_.refuse(kAccessDenied, EWOULDBLOCK, kSharingViolation);
    }
    pollfd wake{wakeReader_.get(), POLLIN, 0};
    systemCalls.poll(&wake, 1, 1);  // a millisecond, or until a termination request
  }
  return {};
}

DosResult<DeviceInformation> LinuxPlatform::deviceInformation(Handle handle) {
  const int fd = fdOf(handle);
  if (fd < 0) return {errors_.refuse(kInvalidHandle, EBADF)};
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
  return fdOf(handle) < 0 ? errors_.refuse(kInvalidHandle, EBADF) : DosStatus{};
}

uint8_t LinuxPlatform::currentDrive() { return 2; }

DosResult<std::string> LinuxPlatform::currentDirectory(uint8_t drive) {
  if (drive != 2) return {errors_.refuse(kInvalidDrive, ENODEV)};
  return {{}, ""};
}

uint16_t LinuxPlatform::extendedError() { return errors_.extendedError(); }

// Writes reach the file system at once: there are no disk buffers to reset.
void LinuxPlatform::resetDisk() {}

}  // namespace platform
