// The system calls of the Linux layer, as one table of function pointers: every call LinuxPlatform
// makes for its files, streams and terminal goes through systemCalls, so that a test can make any
// of them fail with any errno. The signal handlers and the setting of signal actions call the
// system directly: they cannot fail in ways the program could meet.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <utility>

namespace platform {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int directory, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*fstat)(int fd, struct stat* status);
  int (*fstatat)(int directory, const char* path, struct stat* status, int flags);
  int (*statx)(int directory, const char* path, int flags, unsigned mask, struct statx* status);
  int (*fstatfs)(int fd, struct statfs* status);
  int (*fchmod)(int fd, mode_t mode);
  mode_t (*umask)(mode_t mask);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  int (*pipe2)(int* fds, int flags);
  int (*fcntl)(int fd, int command, int argument);
  int (*dup2)(int fd, int to);
  int (*isatty)(int fd);
  char* (*ttyname)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, termios* modes);
  int (*tcsetattr)(int fd, int when, const termios* modes);
  int (*tcflush)(int fd, int queue);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* entries);
  int (*closedir)(DIR* entries);
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
  int (*inotify_rm_watch)(int fd, int watch);
  int (*nanosleep)(const timespec* duration, timespec* left);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*readlinkat)(int directory, const char* path, char* buffer, size_t size);
  int (*linkat)(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
  int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to);
  int (*unlinkat)(int directory, const char* path, int flags);
};

// Every entry of the table by name, for whoever must visit each: the fault simulation.
#define VELMORA_FOR_EACH_SYSTEM_CALL(CALL) \
  CALL(open)                               \
  CALL(openat)                             \
  CALL(close)                              \
  CALL(read)                               \
  CALL(write)                              \
  CALL(fstat)                              \
  CALL(fstatat)                            \
  CALL(statx)                              \
  CALL(fstatfs)                            \
  CALL(fchmod)                             \
  CALL(umask)                              \
  CALL(lseek)                              \
  CALL(poll)                               \
  CALL(pipe2)                              \
  CALL(fcntl)                              \
  CALL(dup2)                               \
  CALL(isatty)                             \
  CALL(ttyname)                            \
  CALL(ioctl)                              \
  CALL(tcgetattr)                          \
  CALL(tcsetattr)                          \
  CALL(tcflush)                            \
  CALL(fdopendir)                          \
  CALL(readdir)                            \
  CALL(closedir)                           \
  CALL(inotify_init1)                      \
  CALL(inotify_add_watch)                  \
  CALL(inotify_rm_watch)                   \
  CALL(nanosleep)                          \
  CALL(faccessat)                          \
  CALL(fchown)                             \
  CALL(readlinkat)                         \
  CALL(linkat)                             \
  CALL(renameat)                           \
  CALL(unlinkat)

// The names of the entries; the list names every one, as all are function pointers of one size.
#define VELMORA_NAME_OF_SYSTEM_CALL(name) #name,
inline constexpr const char* kSystemCallNames[] = {
    VELMORA_FOR_EACH_SYSTEM_CALL(VELMORA_NAME_OF_SYSTEM_CALL)};
#undef VELMORA_NAME_OF_SYSTEM_CALL
static_assert(sizeof(SystemCalls) == std::size(kSystemCallNames) * sizeof(void (*)()));

// The table in use; a test may replace its entries and put kSystemCalls back after.
extern SystemCalls systemCalls;
extern const SystemCalls kSystemCalls;

// A call made again for as long as a signal interrupts it (-1 with EINTR), for the calls whose
// retry is what is meant: a wait whose time limit must not start again does its own loop.
template <typename Call>
auto retryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// A file descriptor owned: closed when its owner goes. A negative one owns nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) systemCalls.close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
