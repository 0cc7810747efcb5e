// A FUSE passthrough mount of a backing directory (tests/passthrough_fs.c), for as long as the
// object lives: changes made in the backing directory reach the mount as changes made on
// another machine reach a network file system, without a change notification.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

constexpr decltype(statfs::f_type) kFuseType = 0x65735546;

class PassthroughMount {
 public:
  PassthroughMount(const std::filesystem::path& backing, const std::filesystem::path& point) {
#ifndef VELMORA_PASSTHROUGH
    refusal_ = "libfuse3 was not found when the tests were built";
    static_cast<void>(backing);
    static_cast<void>(point);
#else
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
      refusal_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    close(device);
    std::vector<std::string> words = {VELMORA_PASSTHROUGH, backing.string(), point.string(), "-f",
                                      "-s"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid_ > 0 && !isMounted(point)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
        refusal_ = "the passthrough file system could not be mounted";
        stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pid_ < 0) refusal_ = "the passthrough file system could not be started";
#endif
  }
  ~PassthroughMount() { stop(); }
  PassthroughMount(const PassthroughMount&) = delete;
  PassthroughMount& operator=(const PassthroughMount&) = delete;

  bool mounted() const { return refusal_.empty(); }
  // Why there is no mount.
  const std::string& refusal() const { return refusal_; }

 private:
  static bool isMounted(const std::filesystem::path& point) {
    struct statfs status {};
    return statfs(point.c_str(), &status) == 0 && status.f_type == kFuseType;
  }
  // The file system unmounts itself at SIGTERM.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string refusal_;
};

}  // namespace velmora_test
