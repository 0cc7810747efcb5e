/*
 * Gathers the system calls the platform code makes into one table of function pointers, so that
 * callers go through systemCalls instead of naming the C functions. The entries are matched to the
 * fields of SystemCalls by position alone, so both must keep the same order.
 */
#include "platform/linux_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

// The calls whose C declarations take a variable argument list get one of a fixed type.
const SystemCalls kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int directory, const char* path, int flags, mode_t mode) {
      // The mode counts only when flags can create a file; otherwise the kernel ignores it.
      return ::openat(directory, path, flags, mode);
    },
    ::close,
    ::read,
    ::write,
    ::fstat,
    ::fstatat,
    ::fchmod,
    ::umask,
    ::ftruncate,
    ::lseek,
    ::flock,
    ::poll,
    ::pipe2,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::dup2,
    ::isatty,
    ::ttyname,
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    ::tcgetattr,
    ::tcsetattr,
    ::tcflush,
    ::fdopendir,
    ::readdir,
    ::closedir,
    ::inotify_init1,
    ::inotify_add_watch,
    ::inotify_rm_watch,
    ::nanosleep,
    ::faccessat,
};

// A writable copy: replacing an entry redirects later calls made through it, while kSystemCalls
// keeps the originals.
SystemCalls systemCalls = kSystemCalls;

}  // namespace platform
