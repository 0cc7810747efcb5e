/*
 * Fills a constant table with the C library's own functions and starts the table that callers go
 * through as a copy of it. The captureless lambdas convert to plain function pointers and hand on
 * their last argument in every call, so a caller passes 0 as the mode when an open creates
 * nothing. No entry retries or translates an error: callers get the raw result with errno and deal
 * with EINTR themselves.
 */
#include "platform/linux/linux_calls.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

// The calls whose C declarations take a variable argument list get one of a fixed type.
const SystemCalls kSystemCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int directory, const char* path, int flags,
                 mode_t mode) { return ::openat(directory, path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .statx = ::statx,
    .fstatfs = ::fstatfs,
    .fchmod = ::fchmod,
    .umask = ::umask,
    .lseek = ::lseek,
    .poll = ::poll,
    .pipe2 = ::pipe2,
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .dup2 = ::dup2,
    .isatty = ::isatty,
    .ttyname = ::ttyname,
    .ioctl = [](int fd, unsigned long request,
                void* argument) { return ::ioctl(fd, request, argument); },
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .inotify_init1 = ::inotify_init1,
    .inotify_add_watch = ::inotify_add_watch,
    .inotify_rm_watch = ::inotify_rm_watch,
    .nanosleep = ::nanosleep,
    .faccessat = ::faccessat,
    .fchown = ::fchown,
    .readlinkat = ::readlinkat,
    .linkat = ::linkat,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
};

// A separate, writable copy: replacing an entry here leaves kSystemCalls as it was, so assigning
// that table back undoes every replacement at once.
SystemCalls systemCalls = kSystemCalls;

}  // namespace platform
