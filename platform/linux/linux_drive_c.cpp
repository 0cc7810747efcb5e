// Drive C:'s files: opened by DOS name or host path under the files policy, read, and written:
// a script into a new file that its close puts in place of the old.

#include "platform/linux/linux_drive_c.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_user_names.h"

namespace platform {
namespace {

constexpr mode_t kNewFileMode = 0600;        // the scripts hold the password in the clear
constexpr mode_t kSharedNewFileMode = 0640;  // in a set-group-ID folder: a mailer reads through it
constexpr int kTemporaryNameAttempts = 9;    // names tried past the first
constexpr const char* kReplaced = "replaced while it was being opened: try again";

// What a file that is no regular file is, in a reason.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

// Drive C: is the directory itself, wherever it is moved and however long its path.
LinuxDriveC::LinuxDriveC(const std::string& directory, bool notifiedOfChanges, Handles& handles,
                         LinuxErrors& errors, const LinuxSignals& signals)
    : handles_(handles), errors_(errors), signals_(signals), mayWatch_(notifiedOfChanges) {
  const int opened = systemCalls.open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  directory_.reset(opened >= 0 ? opened : AT_FDCWD);
  umaskAtStart_ = systemCalls.umask(0);
  systemCalls.umask(umaskAtStart_);
}

DosResult<Handle> LinuxDriveC::openFile(const std::string& path, Access access) {
  std::optional<HostPath> missing;
  return openFound(path, access, missing);
}

DosResult<Handle> LinuxDriveC::openFound(const std::string& path, Access access,
                                         std::optional<HostPath>& missing) {
  bool contradicted = false;
  for (Lookup lookup = Lookup::openTells;; lookup = Lookup::fresh) {
    HostPath host = hostPath(path, lookup);
    if (!host.status.done()) return {host.status};
    if (!host.exists) {
      missing = std::move(host);
      return {errors_.refuse(kFileNotFound, ENOENT)};
    }
    const DosResult<Handle> opened =
        openHost(host.path, access == Access::read ? O_RDONLY : O_WRONLY, folderListing(host));
    if (opened.status.done()) noteListing(opened.value, host);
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

DosResult<Handle> LinuxDriveC::createFile(const std::string& path) {
  return create(path, Lookup::fresh);
}

// The open for writing that a new file's creation and close would be followed by is the
// creation's own handle: the new file that the close puts at the name, on the handle the open
// would take. Right after an open that found no file the listings are as that open left them, so
// the lookup that found the name missing serves the creation.
OutputOpening LinuxDriveC::openForOutput(const std::string& path) {
  std::optional<HostPath> missing;
  const DosResult<Handle> opened = openFound(path, Access::write, missing);
  if (opened.status != DosStatus::refused(kFileNotFound)) {
    return {OutputStep::open, opened.status, opened.value};
  }
  const DosResult<Handle> created = missing ? create(*missing) : create(path, Lookup::changesTaken);
  if (!created.status.done()) return {OutputStep::create, created.status};
  return {OutputStep::reopen, {}, created.value};
}

// A new file's name is put in place of none at its close; a name that exists is replaced as an
// open for writing replaces it, once its file passes the same checks.
DosResult<Handle> LinuxDriveC::create(const std::string& path, Lookup lookup) {
  const HostPath host = hostPath(path, lookup);
  if (!host.status.done()) return {host.status};
  return create(host);
}

DosResult<Handle> LinuxDriveC::create(const HostPath& host) {
  const DosResult<Handle> opened = openHost(
      host.path, host.exists ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL, folderListing(host));
  if (opened.status.done()) noteListing(opened.value, host);
  return opened;
}

LinuxDriveC::DirectoryListing* LinuxDriveC::folderListing(const HostPath& host) {
  return host.listing != nullptr ? &host.listing->second : nullptr;
}

// The listing that learns of a script's name once its close has put the new file there.
void LinuxDriveC::noteListing(Handle handle, const HostPath& host) {
  OpenFile* const file = handles_.find(handle);
  if (file != nullptr && file->replacement && host.listing != nullptr) {
    file->replacement->listing = host.listing->first;
  }
}

DosResult<Handle> LinuxDriveC::openHostFile(const std::string& hostPath) {
  return openHost(hostPath, O_RDONLY);
}

// What the open for writing checks on the file, and what either needs of the folder that receives
// the new file: the right to write there, as the effective user has it. The name is looked up as
// an open looks it up, so that a name the watched listing holds as given needs no notification
// read; an answer the file system contradicts is looked up once more in full.
DosResult<std::string> LinuxDriveC::checkOutputFile(const std::string& path) {
  bool contradicted = false;
  for (Lookup lookup = Lookup::openTells;; lookup = Lookup::fresh) {
    const HostPath host = hostPath(path, lookup);
    if (!host.status.done()) return {host.status};
    DosResult<Target> target{{}, {placeOf(host.path), {}, folderListing(host)}};
    if (host.exists) target = scriptTarget(host.path, folderListing(host));
    if (host.exists && target.status == DosStatus::refused(kFileNotFound) &&
        (host.trusted || !contradicted)) {
      if (!host.trusted) {
        if (host.listing != nullptr) markStale(host.listing->second);
        contradicted = true;
      }
      continue;
    }
    if (!target.status.done()) return {target.status};
    const DosStatus writable = checkFolderWritable(target.value, host.changesTaken);
    if (target.value.place.ownsDirectory) systemCalls.close(target.value.place.directory);
    if (!writable.done()) return {writable};
    return {{}, host.exists ? host.path.substr(host.nameStart) : std::string()};
  }
}

// A watched listing of the folder keeps the right once found; the notifications are read first
// (where the lookup did not read them), so that a change to the folder itself asks again. Without
// a watch, or for the folder of a link's target, the right is asked every time.
DosStatus LinuxDriveC::checkFolderWritable(const Target& target, bool changesTaken) {
  const Replacement& place = target.place;
  DirectoryListing* const folder = place.ownsDirectory ? nullptr : target.folder;
  const bool kept = folder != nullptr && folder->watch >= 0;
  if (kept && folder->writable) {
    if (!changesTaken) takeChanges();
    if (folder->current && folder->writable) return {};
  }
  if (systemCalls.faccessat(place.directory, folderOf(place).c_str(), W_OK | X_OK, AT_EACCESS) !=
      0) {
    return errors_.failWithErrno(errno);
  }
  if (kept && folder->current) folder->writable = true;
  return {};
}

DosResult<uint16_t> LinuxDriveC::readFile(Handle handle, std::span<uint8_t> into,
                                          const std::function<bool(int fd)>& waitForFile) {
  expects(into.size() <= 0xFFFF);
  OpenFile* const file = handles_.find(handle);
  if (file == nullptr) return {errors_.refuse(kInvalidHandle, EBADF)};
  for (;;) {
    const ssize_t n = systemCalls.read(file->fd, into.data(), into.size());
    if (n >= 0) {
      file->position += n;
      return {{}, static_cast<uint16_t>(n)};
    }
    if (errno == EINTR || errno == EAGAIN) {
      if (!waitForFile(file->fd)) return {};
      continue;
    }
    return {errors_.failWithErrno(errno, file->fd)};
  }
}

DosResult<uint16_t> LinuxDriveC::writeFile(Handle handle, std::span<const uint8_t> run) {
  expects(run.size() <= 0xFFFF);
  const uint8_t* const bytes = run.data();
  const auto count = static_cast<uint16_t>(run.size());
  OpenFile* const open = handles_.find(handle);
  if (open == nullptr) return {errors_.refuse(kInvalidHandle, EBADF)};
  OpenFile& file = *open;
  const int fd = file.fd;
  // A script's new file always ends where it is written: a cut there takes nothing. A file open
  // for reading cannot be cut.
  if (count == 0) return {file.replacement ? DosStatus{} : errors_.refuse(kAccessDenied, EBADF)};
  uint16_t written = 0;
  while (written < count) {
    const ssize_t n =
        retryOnInterrupt([&] { return systemCalls.write(fd, bytes + written, count - written); });
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      file.position += n;
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      if (signals_.waitWritable(fd)) continue;
      break;  // a termination request ended the wait
    }
    if (file.replacement) file.replacement->failed = true;
    if (n < 0 && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) {
      return {errors_.failWithErrno(errno, fd)};
    }
    break;  // the disk is full, or the file at its size limit: fewer bytes written
  }
  return {{}, written};
}

int LinuxDriveC::openInDriveC(const std::string& path, int flags) {
  const int fd =
      systemCalls.openat(directory_.get(), path.c_str(), flags | O_CLOEXEC, kNewFileMode);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || watchFd_.get() < 0) return fd;
  stopWatching();
  return systemCalls.openat(directory_.get(), path.c_str(), flags | O_CLOEXEC, kNewFileMode);
}

// A file of drive C: opened for reading, or the new file of a script in place of the file at the
// path (O_WRONLY) or of none (O_CREAT). Never waiting for the other end of a FIFO: its reads wait
// instead, as long as no termination request comes.
DosResult<Handle> LinuxDriveC::openHost(const std::string& path, int flags,
                                        DirectoryListing* folder) {
  const std::optional<Handle> handle = handles_.freeHandle();
  if (!handle) return {errors_.refuse(kTooManyOpenFiles, EMFILE)};
  if ((flags & O_ACCMODE) != O_RDONLY) {
    DosResult<Target> target{{}, {placeOf(path), {}, folder}};
    if ((flags & O_CREAT) == 0) target = scriptTarget(path, folder);
    if (!target.status.done()) return {target.status};
    target.value.place.replaces = (flags & O_CREAT) == 0;
    target.value.place.matched = path.substr(path.rfind('/') + 1);
    return openReplacement(*handle, std::move(target.value));
  }
  Descriptor opened(openInDriveC(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (opened.get() < 0 || systemCalls.fstat(opened.get(), &status) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  // A directory is no file.
  if (S_ISDIR(status.st_mode)) return {errors_.refuse(kAccessDenied, EISDIR)};
  OpenFile file;
  file.isCharDevice = S_ISCHR(status.st_mode);
  file.fd = opened.release();
  handles_.open(*handle, file);
  return {{}, *handle};
}

LinuxDriveC::Replacement LinuxDriveC::placeOf(const std::string& path) const {
  const size_t nameStart = path.rfind('/') + 1;  // 0 without a folder
  Replacement place;
  place.directory = directory_.get();
  place.folder = path.substr(0, nameStart);
  place.entry = path.substr(nameStart);
  return place;
}

// What is at the path, not followed. A symbolic link leads on only when it is the effective
// user's own, and only to what it held when it was checked.
DosResult<LinuxDriveC::Target> LinuxDriveC::scriptTarget(const std::string& path,
                                                         DirectoryListing* folder) {
  Target target{placeOf(path), {}, folder};
  if (systemCalls.fstatat(directory_.get(), path.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return {errors_.failWithErrno(errno)};
  }
  if (S_ISLNK(target.status.st_mode)) return linkTarget(path, target);
  const DosStatus own = refuseUnlessOwnFile(target.status);
  if (!own.done()) return {own};
  return {{}, std::move(target)};
}

// The link is checked on its own descriptor and read from it; its target is opened from the
// link's folder without following a link at its last part, and checked on its own descriptor.
// Whoever renames the name afterwards never has the script written where they lead.
DosResult<LinuxDriveC::Target> LinuxDriveC::linkTarget(const std::string& path,
                                                       const Target& link) {
  if (const DosStatus own = refuseUnlessOwnLink(link.status); !own.done()) return {own};
  const Descriptor checked(openInDriveC(path, O_PATH | O_NOFOLLOW));
  struct stat status {};
  if (checked.get() < 0 || systemCalls.fstat(checked.get(), &status) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  if (!S_ISLNK(status.st_mode) || status.st_nlink == 0) return {errors_.refuseFor(kReplaced)};
  if (const DosStatus own = refuseUnlessOwnLink(status); !own.done()) return {own};
  std::string leadsTo(PATH_MAX, '\0');
  const ssize_t length = systemCalls.readlinkat(checked.get(), "", leadsTo.data(), leadsTo.size());
  if (length < 0) return {errors_.failWithErrno(errno)};
  if (static_cast<size_t>(length) == leadsTo.size()) return {errors_.failWithErrno(ENAMETOOLONG)};
  leadsTo.resize(static_cast<size_t>(length));
  const size_t nameStart = leadsTo.rfind('/') + 1;  // 0 without a folder
  std::string folder = leadsTo.substr(0, nameStart);
  Target target;
  target.place.entry = leadsTo.substr(nameStart);
  if (target.place.entry.empty() || target.place.entry == "." || target.place.entry == "..") {
    return {errors_.refuse(kAccessDenied, EISDIR)};
  }
  // A relative target is found from the link's folder.
  if (folder.empty() || folder.front() != '/') folder = link.place.folder + folder;
  Descriptor directory(openInDriveC(folder.empty() ? "." : folder, O_PATH | O_DIRECTORY));
  if (directory.get() < 0) return {errors_.failWithErrno(errno)};
  const Descriptor reached(systemCalls.openat(directory.get(), target.place.entry.c_str(),
                                              O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
  if (reached.get() < 0 || systemCalls.fstat(reached.get(), &target.status) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  if (S_ISLNK(target.status.st_mode)) return {errors_.failWithErrno(ELOOP)};  // a link to a link
  if (const DosStatus own = refuseUnlessOwnFile(target.status); !own.done()) return {own};
  target.place.directory = directory.release();
  target.place.ownsDirectory = true;
  return {{}, std::move(target)};
}

// A script of a new name is 0600, or 0640 in a set-group-ID folder, whose group is there for
// sharing; one that replaces a file takes what that file carried (see carryOver).
DosResult<Handle> LinuxDriveC::openReplacement(Handle handle, Target target) {
  OpenFile file;
  file.replacement = std::move(target.place);
  Replacement& place = *file.replacement;
  mode_t mode = kNewFileMode;
  DosStatus made;
  if (place.replaces) {
    mode = target.status.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXO);
  } else if (target.folder != nullptr) {
    if (target.folder->stamp.setGroupId) mode = kSharedNewFileMode;
  } else {
    struct stat folder {};
    if (systemCalls.fstatat(place.directory, folderOf(place).c_str(), &folder, 0) != 0) {
      made = errors_.failWithErrno(errno);
    } else if ((folder.st_mode & S_ISGID) != 0) {
      mode = kSharedNewFileMode;
    }
  }
  if (made.done()) {
    file.fd = openNewFile(place, mode);
    if (file.fd < 0) made = errors_.failWithErrno(errno);
  }
  if (made.done()) {
    made = place.replaces ? carryOver(file.fd, target.status, mode, target.folder)
                          : setModeOf(file.fd, mode, (umaskAtStart_ & mode) != 0);
  }
  if (!made.done()) {
    abandon(file);
    return {made};
  }
  place.mode = mode;
  handles_.open(handle, std::move(file));
  return {{}, handle};
}

// The replaced file's group where the user may give it (else the folder's stays), and its mode
// without others' permissions. The new file was made with madeWith: giving a group away takes
// the set-ID bits, and the umask what it masks, so the mode is set again after either. A group
// that the new file has already is not given again.
DosStatus LinuxDriveC::carryOver(int fd, const struct stat& replaced, mode_t madeWith,
                                 const DirectoryListing* folder) {
  const mode_t mode = replaced.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXO);
  bool setMode = mode != (madeWith & ~umaskAtStart_);
  if (folder != nullptr && newFileGroup(*folder) == replaced.st_gid) {
    // The group is the new file's already.
  } else if (systemCalls.fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0) {
    setMode = setMode || (mode & (S_ISUID | S_ISGID)) != 0;
  } else if (errno != EPERM) {
    return errors_.failWithErrno(errno);
  }
  return setModeOf(fd, mode, setMode);
}

// The group a new file takes in a watched folder, where its stamp tells it: the folder's in a
// set-group-ID folder, else the effective group's, which is the folder's too where they are one
// (whatever the mount's options say). None where another machine's file system may decide.
std::optional<gid_t> LinuxDriveC::newFileGroup(const DirectoryListing& folder) const {
  if (folder.watch < 0) return std::nullopt;
  if (folder.stamp.setGroupId || folder.stamp.group == effectiveGroup_) return folder.stamp.group;
  return std::nullopt;
}

DosStatus LinuxDriveC::setModeOf(int fd, mode_t mode, bool needed) {
  if (needed && systemCalls.fchmod(fd, mode) != 0) return errors_.failWithErrno(errno);
  return {};
}

std::string LinuxDriveC::folderOf(const Replacement& place) {
  return place.folder.empty() ? "." : place.folder;
}

// Without a name where the file system allows it, so that nothing is left behind whatever ends
// the run; else under a name of its own beside the script's.
int LinuxDriveC::openNewFile(Replacement& place, mode_t mode) {
  if (!namesLater_) namesLater_ = systemCalls.faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0;
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (*namesLater_) {
    const int fd =
        systemCalls.openat(place.directory, folderOf(place).c_str(), flags | O_TMPFILE, mode);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  }
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = temporaryName(place, attempt);
    const int fd = systemCalls.openat(place.directory, temporary.c_str(),
                                      flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
      place.temporary = temporary;
      return fd;
    }
    if (errno != EEXIST || attempt == kTemporaryNameAttempts) return -1;
  }
}

// A name that no DOS name reaches (it begins with a dot and holds a second one), told apart
// from another run's by the process number; a name left by a run that was killed is not taken.
std::string LinuxDriveC::temporaryName(const Replacement& place, int attempt) const {
  std::string name = place.folder + "." + place.entry + "." + process_;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name;
}

// A name that temporaryName gives, in its folder: "." + entry + "." + process [+ "-" + attempt].
bool LinuxDriveC::isOwnTemporary(std::string_view entry) const {
  const size_t last = entry.rfind('.');
  if (!entry.starts_with('.') || last == 0 || last == std::string_view::npos) return false;
  const std::string_view tail = entry.substr(last + 1);
  return tail.starts_with(process_) &&
         (tail.size() == process_.size() || tail[process_.size()] == '-');
}

std::string LinuxDriveC::hostName(Handle handle) const {
  const OpenFile* const file = handles_.find(handle);
  return file != nullptr && file->replacement ? file->replacement->matched : std::string();
}

DosStatus LinuxDriveC::close(OpenFile file) {
  DosStatus placed;
  if (file.replacement && !file.replacement->failed && !signals_.terminationRequested()) {
    placed = putInPlace(file);
    // The change is ours: a listing kept by the folder's time stamps takes the new ones.
    const auto listing = listings_.find(file.replacement->listing);
    if (placed.done() && listing != listings_.end())
      noteCreated(*listing, file.replacement->matched);
  }
  const int closed = file.fd >= 0 ? systemCalls.close(file.fd) : 0;
  const int error = errno;
  file.fd = -1;
  abandon(file);
  if (!placed.done()) return placed;
  if (closed != 0 && error != EINTR) return errors_.failWithErrno(error);
  return {};
}

void LinuxDriveC::abandon(OpenFile& file) {
  if (file.fd >= 0) systemCalls.close(file.fd);
  file.fd = -1;
  if (!file.replacement) return;
  const Replacement& place = *file.replacement;
  if (!place.temporary.empty()) systemCalls.unlinkat(place.directory, place.temporary.c_str(), 0);
  if (place.ownsDirectory) systemCalls.close(place.directory);
  file.replacement.reset();
}

// Names a file made without a name: through its own descriptor where the kernel allows it (for
// a file the process opened itself, from Linux 6.10 on), which spares the walk through /proc;
// else through /proc/self/fd. Where the descriptor is refused (ENOENT), /proc tells whether
// the refusal was the kernel's or the name's.
int LinuxDriveC::nameNewFile(int fd, int directory, const std::string& name) {
  if (namesByDescriptor_.value_or(true)) {
    if (systemCalls.linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) {
      namesByDescriptor_ = true;
      return 0;
    }
    if (errno != ENOENT || namesByDescriptor_.has_value()) return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int linked =
      systemCalls.linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW);
  if (linked == 0) namesByDescriptor_ = false;
  return linked;
}

// One rename puts the new file in place of the old. A file without a name is linked at a new
// name, which fails when a file was made there meanwhile; a file made at the new name since the
// lookup is replaced only once it passes the checks of an existing one.
DosStatus LinuxDriveC::putInPlace(OpenFile& file) {
  Replacement& place = *file.replacement;
  const std::string name = place.folder + place.entry;
  if (place.temporary.empty()) {
    if (!place.replaces) {
      if (nameNewFile(file.fd, place.directory, name) == 0) return {};
      if (errno != EEXIST) return errors_.failWithErrno(errno);
    }
    for (int attempt = 0;; ++attempt) {
      const std::string temporary = temporaryName(place, attempt);
      if (nameNewFile(file.fd, place.directory, temporary) == 0) {
        place.temporary = temporary;
        break;
      }
      if (errno != EEXIST || attempt == kTemporaryNameAttempts) return errors_.failWithErrno(errno);
    }
  }
  if (!place.replaces) {
    const DosResult<Target> found = scriptTarget(name);
    if (found.status.done() && found.value.place.ownsDirectory) {
      systemCalls.close(found.value.place.directory);  // now a link: not followed this late
      return errors_.refuseFor(kReplaced);
    }
    if (found.status.done()) {
      const DosStatus carried = carryOver(file.fd, found.value.status, place.mode, nullptr);
      if (!carried.done()) return carried;
    } else if (found.status != DosStatus::refused(kFileNotFound)) {
      return found.status;
    }
  }
  if (systemCalls.renameat(place.directory, place.temporary.c_str(), place.directory,
                           name.c_str()) != 0) {
    return errors_.failWithErrno(errno);
  }
  place.temporary.clear();
  return {};
}

// A symbolic link of someone else's never leads the password elsewhere (the kernel's protection
// of sticky directories covers only creations).
DosStatus LinuxDriveC::refuseUnlessOwnLink(const struct stat& status) {
  if (status.st_uid == effectiveUser_) return {};
  const std::string owner = userName(status.st_uid);
  return errors_.refuseFor("a symbolic link owned by " + owner +
                           ", not by you: remove it or run as " + owner);
}

// The password goes only in place of a regular file that the effective user owns, with one link:
// another user's file would be taken from them, and a second link keeps the old script for
// whoever reads that one. A directory is no file, and a file that its owner may not write is a
// DOS read-only file, which stays one for root (for whom a file without any write permission is).
DosStatus LinuxDriveC::refuseUnlessOwnFile(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return errors_.refuse(kAccessDenied, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return errors_.refuseFor(std::string(kindOf(status.st_mode)) +
                             ", not a regular file: remove it");
  }
  if (status.st_uid != effectiveUser_) {
    const std::string owner = userName(status.st_uid);
    return errors_.refuseFor("owned by " + owner + ", not by you: remove it or run as " + owner);
  }
  if (status.st_nlink == 0) return errors_.refuseFor(kReplaced);
  if (status.st_nlink != 1) {
    return errors_.refuseFor("has " + std::to_string(status.st_nlink) +
                             " links: a hard-linked backup? copy it instead");
  }
  const mode_t writable = effectiveUser_ == 0 ? 0222 : S_IWUSR;
  if ((status.st_mode & writable) == 0) return errors_.refuse(kAccessDenied, EACCES);
  return {};
}

}  // namespace platform
