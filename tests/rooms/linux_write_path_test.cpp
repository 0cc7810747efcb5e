// The write path of the Linux platform on real files: a write of zero bytes cuts the file at
// the current position, and is left undone where the file already ends there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/linux/linux_platform.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::LinuxPlatform;

constexpr time_t kLongAgo = 946684800;  // 2000-01-01, a stamp no write of ours can leave

class LinuxWritePathTest : public ::testing::Test {
 protected:
  void SetUp() override { nullFd = open("/dev/null", O_RDWR | O_CLOEXEC); }
  void TearDown() override { close(nullFd); }

  // A file of these bytes whose time stamps lie long ago.
  void makeOldFile(const std::string& name, const std::string& bytes) {
    velmora_test::writeFile(dir / name, bytes);
    const timespec stamps[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), stamps, 0), 0);
  }
  struct stat statusOf(const std::string& name) const {
    struct stat status {};
    stat((dir / name).c_str(), &status);
    return status;
  }
  std::string bytesOf(const std::string& name) const { return velmora_test::readFile(dir / name); }

  const velmora_test::TemporaryDirectory temporary{"velmora-write"};
  const fs::path dir = temporary.path();
  int nullFd = -1;
};

TEST_F(LinuxWritePathTest, ACutWhereTheFileAlreadyEndsIsLeftUndone) {
  LinuxPlatform os(nullFd, nullFd, dir.string());
  makeOldFile("000D0013.SCR", "");
  const auto opened = os.openFile("C:\\000D0013.SCR", Access::write);
  ASSERT_TRUE(opened.status.done());

  const auto cut = os.writeFile(opened.value, {});
  EXPECT_TRUE(cut.status.done());
  EXPECT_EQ(cut.value, 0);
  // A cut that was made, even one that changes nothing, leaves a new modification time.
  EXPECT_EQ(statusOf("000D0013.SCR").st_mtime, kLongAgo);
  EXPECT_EQ(statusOf("000D0013.SCR").st_size, 0);
  EXPECT_TRUE(os.closeFile(opened.value).done());
}

TEST_F(LinuxWritePathTest, ACutDropsEverythingPastThePosition) {
  struct Case {
    std::string old;
    std::string writtenFirst;  // before the cut
    std::string left;
  };
  const Case cases[] = {
      {"a longer script from before", "", ""},
      {"a longer script from before", "new", "new"},
      {"", "new", "new"},  // already ending at the position: nothing to cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("old \"" + c.old + "\", written \"" + c.writtenFirst + "\"");
    LinuxPlatform os(nullFd, nullFd, dir.string());
    makeOldFile("000D0013.SCR", c.old);
    const auto opened = os.openFile("C:\\000D0013.SCR", Access::write);
    ASSERT_TRUE(opened.status.done());
    const auto& bytes = c.writtenFirst;
    const auto written = os.writeFile(opened.value, platform::bytesOf(bytes));
    EXPECT_EQ(static_cast<size_t>(written.value), bytes.size());
    EXPECT_TRUE(os.writeFile(opened.value, {}).status.done());
    EXPECT_TRUE(os.closeFile(opened.value).done());
    EXPECT_EQ(bytesOf("000D0013.SCR"), c.left);
  }
}

}  // namespace
