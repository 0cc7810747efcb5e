// Opening a file for output on Linux: the platform's own one-call form against the DOS steps
// (open for writing; on "file not found" create, close, open again) taken by the same platform's
// four calls. Each situation is made afresh in a temporary directory for each form, and both
// must end at the same step with the same status, extended error and reason, and leave the same
// files once a script is written through the handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "tests/support/test_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using velmora_test::readFile;
using velmora_test::writeFile;

constexpr uid_t kOtherUser = 65534;

// What a form of the opening gave, and what it left in the directory.
struct Result {
  OutputOpening opening;
  uint16_t extendedError = 0;
  std::string reason;
  // Each entry by name: its bytes (or its target, for a link), mode and links.
  std::map<std::string, std::string> files;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* out) {
  *out << "step " << static_cast<int>(result.opening.step) << ", status "
       << static_cast<int>(result.opening.status.kind) << "/" << result.opening.status.code
       << ", handle " << result.opening.handle << ", extended " << result.extendedError << ", \""
       << result.reason << "\"";
  for (const auto& [name, file] : result.files) *out << "\n  " << name << ": " << file;
}

std::map<std::string, std::string> filesIn(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    std::string description = "mode " + std::to_string(status.st_mode & 07777) + ", links " +
                              std::to_string(status.st_nlink) + ", uid " +
                              std::to_string(status.st_uid) + ": ";
    if (S_ISREG(status.st_mode)) description += readFile(entry.path());
    if (S_ISLNK(status.st_mode)) description += "-> " + fs::read_symlink(entry.path()).string();
    if (S_ISDIR(status.st_mode)) description += "directory";
    if (S_ISFIFO(status.st_mode)) description += "FIFO";
    files[entry.path().lexically_relative(directory).string()] = description;
  }
  return files;
}

struct Situation {
  const char* name;
  std::function<void(const fs::path& driveC)> make;
  const char* path = "C:\\000D0013.SCR";
  int handlesTaken = 0;  // file handles opened before, of the 15
};

class LinuxOutputOpeningTest : public ::testing::Test {
 protected:
  LinuxOutputOpeningTest() { nullFd_ = open("/dev/null", O_RDWR | O_CLOEXEC); }
  ~LinuxOutputOpeningTest() override {
    for (const fs::path& point : mounts_) umount2(point.c_str(), MNT_DETACH);
    close(nullFd_);
  }

  // The situation made in a new directory, opened by one form, and a script written through the
  // handle when it opened.
  Result run(const Situation& situation, bool inDosSteps) {
    const fs::path driveC = temporary.path() / (inDosSteps ? "steps" : "request");
    fs::create_directory(driveC);
    situation.make(driveC);
    Result result;
    {
      LinuxPlatform os(nullFd_, nullFd_, driveC.string());
      for (int i = 0; i < situation.handlesTaken; ++i) {
        EXPECT_TRUE(os.openFile("C:\\CONFIG.QX", Access::read).status.done());
      }
      result.opening = inDosSteps ? os.Platform::openForOutput(situation.path)
                                  : os.openForOutput(situation.path);
      result.extendedError = os.extendedError();
      result.reason = os.failureReason();
      if (result.opening.status.done()) {
        const Handle handle = result.opening.handle;
        EXPECT_TRUE(os.writeFile(handle, {}).status.done());
        EXPECT_EQ(os.writeFile(handle, bytesOf("script")).value, 6);
        EXPECT_TRUE(os.closeFile(handle).done());
      }
    }
    result.files = filesIn(driveC);
    for (const fs::path& point : mounts_) umount2(point.c_str(), MNT_DETACH);
    mounts_.clear();
    fs::remove_all(driveC);
    return result;
  }

  // A tmpfs mounted read-only on a new directory; false when mounting is refused.
  bool mountReadOnly(const fs::path& point) {
    fs::create_directory(point);
    if (mount("tmpfs", point.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) return false;
    mounts_.push_back(point);
    return true;
  }

  const velmora_test::TemporaryDirectory temporary{"velmora-output"};

 private:
  int nullFd_ = -1;
  std::vector<fs::path> mounts_;
};

TEST_F(LinuxOutputOpeningTest, TheRequestEndsAsTheDosStepsDo) {
  const auto config = [](const fs::path& c) { writeFile(c / "config.qx", "id,pw"); };
  const auto script = [](const fs::path& c, const std::string& name, mode_t mode) {
    writeFile(c / "config.qx", "id,pw");
    writeFile(c / name, "an old and longer script");
    chmod((c / name).c_str(), mode);
  };
  const bool root = geteuid() == 0;
  std::vector<Situation> situations = {
      {"a new file", config},
      {"an existing file", [&](const fs::path& c) { script(c, "000D0013.SCR", 0600); }},
      {"an existing file in lower case",
       [&](const fs::path& c) { script(c, "000d0013.scr", 0600); }},
      {"an existing file that others may read",
       [&](const fs::path& c) { script(c, "000D0013.SCR", 0664); }},
      {"a read-only file", [&](const fs::path& c) { script(c, "000D0013.SCR", 0444); }},
      {"a directory in the way",
       [&](const fs::path& c) {
         config(c);
         fs::create_directory(c / "000D0013.SCR");
       }},
      {"a missing directory", config, "C:\\NOWHERE\\000D0013.SCR"},
      {"a file on the path", config, "C:\\CONFIG.QX\\000D0013.SCR"},
      {"another drive", config, "D:\\000D0013.SCR"},
      {"a linked file",
       [&](const fs::path& c) {
         script(c, "000D0013.SCR", 0600);
         fs::create_hard_link(c / "000D0013.SCR", c / "backup");
       }},
      {"a link of one's own",
       [&](const fs::path& c) {
         script(c, "target", 0600);
         fs::create_symlink("target", c / "000D0013.SCR");
       }},
      {"a link of one's own to nothing",
       [&](const fs::path& c) {
         config(c);
         fs::create_symlink("nothing", c / "000D0013.SCR");
       }},
      {"a FIFO",
       [&](const fs::path& c) {
         config(c);
         mkfifo((c / "000D0013.SCR").c_str(), 0600);
       }},
      {"no free handle, a new file", config, "C:\\000D0013.SCR", 15},
      {"no free handle, an existing file",
       [&](const fs::path& c) { script(c, "000D0013.SCR", 0600); }, "C:\\000D0013.SCR", 15},
      {"the last free handle", config, "C:\\000D0013.SCR", 14},
  };
  if (root) {
    situations.push_back({"another user's file", [&](const fs::path& c) {
                            script(c, "000D0013.SCR", 0600);
                            ASSERT_EQ(chown((c / "000D0013.SCR").c_str(), kOtherUser, kOtherUser),
                                      0);
                          }});
    situations.push_back({"another user's link", [&](const fs::path& c) {
                            script(c, "target", 0600);
                            fs::create_symlink("target", c / "000D0013.SCR");
                            ASSERT_EQ(lchown((c / "000D0013.SCR").c_str(), kOtherUser, kOtherUser),
                                      0);
                          }});
  }
  bool readOnlyDisk = false;
  situations.push_back({"a read-only disk",
                        [&](const fs::path& c) {
                          config(c);
                          readOnlyDisk = mountReadOnly(c / "DISK");
                        },
                        "C:\\DISK\\000D0013.SCR"});
  std::set<OutputStep> ends;  // the steps that ended the sequence, which the table must cover
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.name);
    const Result steps = run(situation, true);
    const Result request = run(situation, false);
    EXPECT_EQ(request, steps);
    ends.insert(steps.opening.step);
  }
  EXPECT_EQ(ends, (std::set<OutputStep>{OutputStep::open, OutputStep::create, OutputStep::reopen}));
  if (!root) GTEST_LOG_(INFO) << "not root: the files of another user were not made";
  if (!readOnlyDisk) GTEST_LOG_(INFO) << "mounting a tmpfs is refused: no read-only disk";
}

}  // namespace
}  // namespace platform
