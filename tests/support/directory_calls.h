// The system calls by which drive C: reads and watches its directories, counted while the object
// lives: a directory's entries are read through one fdopendir, and its changes are notified
// through a watch that inotify_add_watch gives. The table is given back at the end.
#pragma once

#include <dirent.h>

#include <cstdint>

#include "platform/linux/linux_calls.h"

namespace velmora_test {

class DirectoryCalls {
 public:
  DirectoryCalls() {
    reads_ = 0;
    watches_ = 0;
    platform::systemCalls.fdopendir = [](int fd) {
      ++reads_;
      return platform::kSystemCalls.fdopendir(fd);
    };
    platform::systemCalls.inotify_add_watch = [](int fd, const char* path, uint32_t mask) {
      const int watch = platform::kSystemCalls.inotify_add_watch(fd, path, mask);
      if (watch >= 0) ++watches_;
      return watch;
    };
  }
  ~DirectoryCalls() {
    platform::systemCalls.fdopendir = platform::kSystemCalls.fdopendir;
    platform::systemCalls.inotify_add_watch = platform::kSystemCalls.inotify_add_watch;
  }
  DirectoryCalls(const DirectoryCalls&) = delete;
  DirectoryCalls& operator=(const DirectoryCalls&) = delete;

  // How often the entries of a directory were read.
  int reads() const { return reads_; }
  // Whether changes are notified: a directory is watched.
  bool watched() const { return watches_ > 0; }

 private:
  static inline int reads_ = 0;
  static inline int watches_ = 0;
};

}  // namespace velmora_test
