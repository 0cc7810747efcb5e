// Drive C:'s files: opened by DOS name or host path under the files policy, read, written and
// cut under the writer's lock.

#include "platform/linux/linux_drive_c.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

constexpr mode_t kNewFileMode = 0600;  // the scripts hold the password in the clear

// How long a script file's cut waits for another instance that is writing the same file.
constexpr auto kLockWait = std::chrono::seconds(2);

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

DosResult<Handle> LinuxDriveC::createFile(const std::string& path) {
  return create(path, Lookup::fresh);
}

// The open for writing that a new file's creation and close would be followed by is the
// creation's own handle: open for writing only, under the writer's lock, the file known to be
// new and empty, on the handle the open would take. Right after an open that found no file the
// listings are as that open left them.
OutputOpening LinuxDriveC::openForOutput(const std::string& path) {
  const DosResult<Handle> opened = openFile(path, Access::write);
  if (opened.status != DosStatus::refused(kFileNotFound)) {
    return {OutputStep::open, opened.status, opened.value};
  }
  const DosResult<Handle> created = create(path, Lookup::changesTaken);
  if (!created.status.done()) return {OutputStep::create, created.status};
  return {OutputStep::reopen, {}, created.value};
}

DosResult<Handle> LinuxDriveC::create(const std::string& path, Lookup lookup) {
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
    systemCalls.close(handles_.close(opened.value)->fd);  // the failed cut is what is reported
    return {cut};
  }
  return opened;
}

DosResult<Handle> LinuxDriveC::openHostFile(const std::string& hostPath) {
  return openHost(hostPath, O_RDONLY);
}

// What the open for writing checks on the file, and what the create needs of its directory: the
// right to write there, as the effective user has it.
DosResult<bool> LinuxDriveC::checkOutputFile(const std::string& path) {
  const HostPath host = hostPath(path, Lookup::fresh);
  if (!host.status.done()) return {host.status};
  if (!host.exists) {
    const std::string directory = host.nameStart == 0 ? "." : host.path.substr(0, host.nameStart);
    if (systemCalls.faccessat(directory_.get(), directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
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
  if (systemCalls.faccessat(directory_.get(), host.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return {errors_.failWithErrno(errno)};
  }
  return {{}, true};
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
    const ssize_t n =
        retryOnInterrupt([&] { return systemCalls.write(fd, bytes + written, count - written); });
    if (n > 0) {
      written = static_cast<uint16_t>(written + n);
      file.position += n;
      if (file.size >= 0) file.size = std::max(file.size, file.position);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      if (signals_.waitWritable(fd)) continue;
      break;  // a termination request ended the wait
    }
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

// A file opened for writing takes the writer's lock at once when it is free, and then its size
// is known until the close. A new file's size is found at the cut, under the lock: another
// writer may have opened, written and closed it between its creation and the lock. Never
// waiting for the other end of a FIFO: its reads wait instead, as long as no termination
// request comes.
DosResult<Handle> LinuxDriveC::openHost(const std::string& path, int flags) {
  const std::optional<Handle> handle = handles_.freeHandle();
  if (!handle) return {errors_.refuse(kTooManyOpenFiles, EMFILE)};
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
  file.fd = opened.release();
  handles_.open(*handle, file);
  return {{}, *handle};
}

// With O_NOFOLLOW, so that another user's link never leads the password elsewhere (the kernel's
// protection of sticky directories covers only creations); a link of the effective user's own
// is followed, and what it leads to is judged on its own descriptor. Every check is made on the
// descriptor opened, never by a look before the open.
DosResult<int> LinuxDriveC::openForWriting(const std::string& path, int flags, struct stat& status,
                                           bool& locked) {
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
DosStatus LinuxDriveC::refuseUnlessOwnLink(const std::string& path, struct stat& status) {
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
  if (status.st_nlink != 1) {
    return errors_.refuseFor("has " + std::to_string(status.st_nlink) +
                             " links: a hard-linked backup? copy it instead");
  }
  if ((status.st_mode & 0222) == 0) return errors_.refuse(kAccessDenied, EACCES);
  return {};
}

// The group keeps its permissions: a mailer may read the scripts through its group.
DosStatus LinuxDriveC::withdrawOthers(int fd, OpenFile& file) {
  if (file.permissions == 0) return {};
  if (systemCalls.fchmod(fd, file.permissions & ~static_cast<mode_t>(S_IRWXO)) != 0)
    return errors_.failWithErrno(errno, fd);
  file.permissions = 0;
  return {};
}

// The writer's lock, when it is free; held by another writer, it is waited for at the cut. A file
// system without locks is written without.
bool LinuxDriveC::takeLock(int fd) {
  return systemCalls.flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR);
}

// Waits for another writer's lock to go, for kLockWait at most: a program that keeps the file
// locked for longer is a sharing violation. A termination request ends the wait; a file system
// without locks is written without.
DosStatus LinuxDriveC::lockForWriting(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (systemCalls.flock(fd, LOCK_EX | LOCK_NB) != 0 && !gTerminationRequested) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return errors_.refuse(kAccessDenied, EWOULDBLOCK, kSharingViolation);
    }
    pollfd wake{signals_.wakeFd(), POLLIN, 0};
    systemCalls.poll(&wake, 1, 1);  // a millisecond, or until a termination request
  }
  return {};
}

}  // namespace platform
