// A FUSE file system that passes every call through to a backing directory: a file system whose
// changes need not come through the kernel that watches it, since the backing directory can be
// changed behind the mount, as on another machine.
// Usage: passthrough_fs BACKING MOUNTPOINT [FUSE OPTIONS]
#define _GNU_SOURCE
// fuse.h reads this on inclusion, so it must come first. It selects the libfuse 3 interface, in
// which getattr, truncate, chmod, chown and utimens also take a fuse_file_info.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Set once in main before fuse_main runs; path-based handlers resolve names against it. The *at
// calls ignore the descriptor for an absolute path, so relative() must drop the leading slash:
// "/a/b" becomes "a/b", and "/" becomes ".".
static int backing = -1;

// A path of the mount as a path relative to the backing directory.
static const char* relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// FUSE expects a negated errno on failure. Pass the system call directly, with nothing in between
// that could change errno.
static int result(int done) { return done < 0 ? -errno : 0; }

static int doGetattr(const char* path, struct stat* status, struct fuse_file_info* file) {
  // With an open handle the descriptor is used, so the answer holds even after the name was moved
  // or removed.
  if (file != NULL) return result(fstat((int)file->fh, status));
  return result(fstatat(backing, relative(path), status, AT_SYMLINK_NOFOLLOW));
}

static int doReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info* file, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  // Opened afresh on each call, so the listing includes entries changed directly in the backing
  // directory.
  const int fd = openat(backing, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* entries = fdopendir(fd);
  if (entries == NULL) {
    // close may overwrite errno, so the cause is saved first.
    const int error = errno;
    close(fd);
    return -error;
  }
  for (struct dirent* entry; (entry = readdir(entries)) != NULL;) {
    // Offset 0 tells FUSE that the whole listing is given in one call, which is why the offset
    // parameter can be ignored.
    if (fill(buffer, entry->d_name, NULL, 0, 0) != 0) break;
  }
  // After fdopendir succeeds the stream owns fd, so this closes both.
  closedir(entries);
  return 0;
}

static int doOpen(const char* path, struct fuse_file_info* file) {
  const int fd = openat(backing, relative(path), file->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  // The handle carries the descriptor to the read, write and attribute handlers until doRelease
  // closes it.
  file->fh = (uint64_t)fd;
  return 0;
}

static int doCreate(const char* path, mode_t mode, struct fuse_file_info* file) {
  const int fd = openat(backing, relative(path), file->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int doRead(const char* path, char* buffer, size_t size, off_t offset,
                  struct fuse_file_info* file) {
  (void)path;
  // pread takes its own offset, so requests on one handle share no file position; 0 means end of
  // file.
  const ssize_t n = pread((int)file->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int doWrite(const char* path, const char* bytes, size_t size, off_t offset,
                   struct fuse_file_info* file) {
  (void)path;
  const ssize_t n = pwrite((int)file->fh, bytes, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int doRelease(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static int doTruncate(const char* path, off_t size, struct fuse_file_info* file) {
  if (file != NULL) return result(ftruncate((int)file->fh, size));
  const int fd = openat(backing, relative(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // Turned into a result before close, which could change errno.
  const int done = result(ftruncate(fd, size));
  close(fd);
  return done;
}

static int doChmod(const char* path, mode_t mode, struct fuse_file_info* file) {
  if (file != NULL) return result(fchmod((int)file->fh, mode));
  return result(fchmodat(backing, relative(path), mode, 0));
}

static int doChown(const char* path, uid_t user, gid_t group, struct fuse_file_info* file) {
  if (file != NULL) return result(fchown((int)file->fh, user, group));
  return result(fchownat(backing, relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

static int doUtimens(const char* path, const struct timespec times[2],
                     struct fuse_file_info* file) {
  if (file != NULL) return result(futimens((int)file->fh, times));
  return result(utimensat(backing, relative(path), times, AT_SYMLINK_NOFOLLOW));
}

static int doUnlink(const char* path) { return result(unlinkat(backing, relative(path), 0)); }

static int doRmdir(const char* path) {
  return result(unlinkat(backing, relative(path), AT_REMOVEDIR));
}

static int doMkdir(const char* path, mode_t mode) {
  return result(mkdirat(backing, relative(path), mode));
}

static int doMknod(const char* path, mode_t mode, dev_t device) {
  return result(mknodat(backing, relative(path), mode, device));
}

static int doRename(const char* from, const char* to, unsigned int flags) {
  // renameat takes no flags, so a request such as "do not replace" is refused rather than carried
  // out as a plain rename.
  if (flags != 0) return -EINVAL;
  return result(renameat(backing, relative(from), backing, relative(to)));
}

static int doLink(const char* from, const char* to) {
  return result(linkat(backing, relative(from), backing, relative(to), 0));
}

// The target is stored exactly as given; only the link's own path is made relative to the backing
// directory.
static int doSymlink(const char* target, const char* path) {
  return result(symlinkat(target, backing, relative(path)));
}

static int doReadlink(const char* path, char* buffer, size_t size) {
  // readlinkat writes no terminator, so one byte is kept for it: with size 5, "abcdef" is cut to
  // "abcd" and buffer[4] gets the zero. Success returns 0, not the length.
  const ssize_t n = readlinkat(backing, relative(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

static int doStatfs(const char* path, struct statvfs* status) {
  (void)path;
  return result(fstatvfs(backing, status));
}

static const struct fuse_operations kOperations = {
    .getattr = doGetattr,
    .readlink = doReadlink,
    .mknod = doMknod,
    .mkdir = doMkdir,
    .unlink = doUnlink,
    .rmdir = doRmdir,
    .symlink = doSymlink,
    .rename = doRename,
    .link = doLink,
    .chmod = doChmod,
    .chown = doChown,
    .truncate = doTruncate,
    .open = doOpen,
    .read = doRead,
    .write = doWrite,
    .statfs = doStatfs,
    .release = doRelease,
    .readdir = doReaddir,
    .create = doCreate,
    .utimens = doUtimens,
};

int main(int argc, char* argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  // Opened before fuse_main, which may move to the background and change the working directory; a
  // relative BACKING must be resolved by then.
  backing = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  // Drops BACKING from what FUSE parses: "passthrough_fs /b /m -f" is passed on as "passthrough_fs
  // /m -f", with argc going from 4 to 3.
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &kOperations, NULL);
}
