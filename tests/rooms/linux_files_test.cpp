// Text files on the Linux platform, in real temporary directories: the names matched without
// regard to case, the cut before the first write, and the host's refusals as failure numbers,
// including a full and a read-only disk on a small tmpfs of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "tests/support/directory_calls.h"
#include "tests/support/fake_dos.h"
#include "tests/support/passthrough_mount.h"
#include "tests/support/test_files.h"
#include "textio/channels.h"
#include "textio/failure.h"

namespace textio {
namespace {

// The machine the host platforms run as.
constexpr platform::DosMachine kHostMachine{};

namespace fs = std::filesystem;

using velmora_test::readFile;
using velmora_test::writeFile;

class LinuxFilesTest : public ::testing::Test {
 protected:
  LinuxFilesTest() {
    nullFd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    start(dir);
  }
  ~LinuxFilesTest() override {
    closeChannelsLeft();
    channels_.reset();
    linux_.reset();
    for (const fs::path& point : mounts_) umount2(point.c_str(), MNT_DETACH);
    close(nullFd_);
  }

  // A fresh platform whose drive C: is driveC.
  void start(const fs::path& driveC, bool notifiedOfChanges = true) {
    closeChannelsLeft();
    channels_.reset();
    linux_.reset();
    linux_.emplace(nullFd_, nullFd_, driveC.string(), notifiedOfChanges);
    channels_.emplace(*linux_, kHostMachine);
  }

  // A tmpfs with these options on a new directory in dir; false when mounting is refused.
  bool mountTmpfs(const std::string& name, const std::string& options) {
    const fs::path point = dir / name;
    fs::create_directory(point);
    if (mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      refusal = std::strerror(errno);
      return false;
    }
    mounts_.push_back(point);
    return true;
  }

  // One script pass: the text written as one line to a file opened for output, then closed.
  int writeScript(std::string_view name, std::string_view text) {
    return failureOf([&] {
      openChannel(channels(), "O", 1, name, -1);
      writeTextLine(channels(), 1, text);
      closeChannels(channels(), {1});
    });
  }

  // The bytes of a file read through an input channel, up to the end of its data.
  std::string readThroughChannel(std::string_view name) {
    std::string bytes;
    openChannel(channels(), "I", 2, name, -1);
    selectInputChannel(channels(), 2);
    while (const auto byte = readChannelByte(channels())) bytes += static_cast<char>(*byte);
    closeChannels(channels(), {2});
    return bytes;
  }

  std::vector<std::string> entries(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::LinuxPlatform& linux() { return *linux_; }
  textio::Channels& channels() { return *channels_; }
  int openChannelCount() const { return static_cast<int>(channels_->open.size()); }
  // behind: where the other program sees the directory of drive C:.
  void changeNamesBehindTheProgramsBack(const fs::path& behind);

  const velmora_test::TemporaryDirectory temporary{"velmora-files"};
  const fs::path dir = temporary.path();
  std::string refusal;  // why the last mount was refused

 private:
  void closeChannelsLeft() {
    if (!channels_) return;
    deselectChannels(channels());
    while (openChannelCount() > 0) failureOf([this] { closeAllChannels(channels()); });
  }

  int nullFd_ = -1;
  std::optional<platform::LinuxPlatform> linux_;
  std::optional<textio::Channels> channels_;  // on linux_
  std::vector<fs::path> mounts_;
};

// --- Names --------------------------------------------------------------------------------------

TEST_F(LinuxFilesTest, NamesMatchWithoutRegardToCaseAndAnExactMatchWins) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    const char* name;                                        // as the program gives it
    const char* read;
  };
  const Case cases[] = {
      {{{"config.qx", "lower"}}, "CONFIG.QX", "lower"},
      {{{"CONFIG.QX", "upper"}}, "config.qx", "upper"},
      {{{"Config.Qx", "mixed"}}, "config.qx", "mixed"},
      // The name as resolved is upper case, so that is the exact match; without it the
      // lower-case form wins, and without either the first in byte order.
      {{{"config.qx", "lower"}, {"CONFIG.QX", "upper"}, {"Config.Qx", "mixed"}},
       "config.qx",
       "upper"},
      {{{"config.qx", "lower"}, {"Config.Qx", "mixed"}}, "CONFIG.QX", "lower"},
      {{{"cONFIG.QX", "second"}, {"Config.Qx", "first"}}, "config.qx", "first"},
  };
  int number = 0;
  for (const Case& c : cases) {
    // Each case in its own directory, itself found whatever its case.
    const std::string directory = "case" + std::to_string(number++);
    fs::create_directory(dir / directory);
    for (const auto& [name, content] : c.files) writeFile(dir / directory / name, content);
    SCOPED_TRACE(directory);
    EXPECT_EQ(readThroughChannel("CASE" + directory.substr(4) + "\\" + c.name), c.read);
  }
}

TEST_F(LinuxFilesTest, AScriptReplacesAnExistingFileOfAnyCaseAndNoSecondOneAppears) {
  writeFile(dir / "000d0013.scr", std::string(1000, 'o'));
  EXPECT_EQ(writeScript("000D0013.SCR", "new"), 0);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"000d0013.scr"});
  EXPECT_EQ(readFile(dir / "000d0013.scr"), "new\r\n");
}

TEST_F(LinuxFilesTest, NewFilesTakeTheResolvedNameAndOnlyTheirOwnerMayReadThem) {
  for (const mode_t mask : {0000U, 0022U, 0277U}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    start(dir);  // the umask of a run is the one it starts with
    const std::string name = "new" + std::to_string(mask) + ".scr";
    EXPECT_EQ(writeScript(name, "x"), 0);
    umask(before);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(fs::exists(dir / upper));
    EXPECT_FALSE(fs::exists(dir / name));
    struct stat status {};
    ASSERT_EQ(stat((dir / upper).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

// --- The replacement at the close -------------------------------------------------------------

// The new script goes to a file of its own beside the old one, which keeps its bytes until the
// close puts the new one in its place; nothing else is left in the directory.
TEST_F(LinuxFilesTest, AnOutputFileKeepsItsBytesUntilTheClose) {
  const fs::path script = dir / "000D0013.SCR";
  const std::string old(1000, 'o');
  struct Case {
    size_t length;  // of the line written; 0 for none
    std::string left;
  };
  const Case cases[] = {
      {3, std::string(3, 'n') + "\r\n"},      // waits in the buffer until the close
      {600, std::string(600, 'n') + "\r\n"},  // the 513th byte sends the first 512 out
      {0, ""},                                // closed without a byte written: an empty script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    writeFile(script, old);
    openChannel(channels(), "O", 1, "000D0013.SCR", -1);
    if (c.length > 0) writeTextLine(channels(), 1, std::string_view(std::string(c.length, 'n')));
    EXPECT_EQ(readFile(script), old);
    closeChannels(channels(), {1});
    EXPECT_EQ(readFile(script), c.left);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"000D0013.SCR"});
  }
}

// --- Refusals -----------------------------------------------------------------------------------

TEST_F(LinuxFilesTest, TheHostsRefusalsBecomeFailures) {
  writeFile(dir / "config.qx", "id,pw");
  writeFile(dir / "locked.scr", "old");
  chmod((dir / "locked.scr").c_str(), 0444);
  writeFile(dir / "none.scr", "old");
  chmod((dir / "none.scr").c_str(), 0000);
  fs::create_directory(dir / "000d0013.scr");
  const struct {
    const char* mode;
    const char* name;
    int failure;
  } cases[] = {
      // No write permission bit is a DOS read-only file, for root as well.
      {"O", "LOCKED.SCR", kPathFileAccessError},
      {"O", "none.scr", kPathFileAccessError},
      {"I", "locked.scr", 0},
      // A directory of that name.
      {"O", "000D0013.SCR", kPathFileAccessError},
      {"I", "000D0013.SCR", kPathFileAccessError},
      // A directory on the path that is missing, or that is a file.
      {"O", "nowhere\\x.scr", kPathNotFound},
      {"I", "nowhere\\config.qx", kPathNotFound},
      {"O", "config.qx\\x.scr", kPathNotFound},
      {"I", "missing.qx", kFileNotFound},
      // C: is the only drive.
      {"I", "D:config.qx", kDeviceUnavailable},
      {"O", "D:\\x.scr", kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.name);
    EXPECT_EQ(failureOf([&] {
                openChannel(channels(), c.mode, 1, c.name, -1);
                closeChannels(channels(), {1});
              }),
              c.failure);
    EXPECT_EQ(openChannelCount(), 0);
  }
  EXPECT_EQ(readFile(dir / "locked.scr"), "old");
  EXPECT_EQ(entries(dir),
            (std::vector<std::string>{"000d0013.scr", "config.qx", "locked.scr", "none.scr"}));
}

// --- Whose file a script goes into ------------------------------------------------------------

constexpr uid_t kOtherUser = 65534;

// The password goes only into a regular file of the effective user's with one link; anything
// else is refused as DOS refuses access, with the reason and the remedy, and is left as it was.
TEST_F(LinuxFilesTest, AScriptGoesOnlyIntoARegularFileOfItsOwnUserWithOneLink) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another user are made as root only";
  const std::string other = getpwuid(kOtherUser) ? getpwuid(kOtherUser)->pw_name : "65534";
  const fs::path elsewhere = dir / "elsewhere";
  int reader = -1;  // of a FIFO, which would get the script were it opened
  struct Case {
    const char* name;
    std::function<void(const fs::path& script)> make;
    std::string reason;  // empty: written
  };
  const Case cases[] = {
      {"another user's file",
       [](const fs::path& script) {
         writeFile(script, "theirs");
         chmod(script.c_str(), 0666);
         ASSERT_EQ(chown(script.c_str(), kOtherUser, kOtherUser), 0);
       },
       "owned by " + other + ", not by you: remove it or run as " + other},
      {"a file with a second link",
       [&](const fs::path& script) {
         writeFile(script, "theirs");
         fs::create_hard_link(script, elsewhere);
       },
       "has 2 links: a hard-linked backup? copy it instead"},
      {"a FIFO nobody reads", [](const fs::path& script) { mkfifo(script.c_str(), 0666); },
       "a FIFO, not a regular file: remove it"},
      {"another user's FIFO with a reader",
       [&](const fs::path& script) {
         mkfifo(script.c_str(), 0666);
         ASSERT_EQ(chown(script.c_str(), kOtherUser, kOtherUser), 0);
         reader = open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       "a FIFO, not a regular file: remove it"},
      {"a device behind a link of our own",
       [](const fs::path& script) { fs::create_symlink("/dev/null", script); },
       "a device, not a regular file: remove it"},
      {"another user's link to a file of ours",
       [&](const fs::path& script) {
         writeFile(elsewhere, "theirs");
         fs::create_symlink(elsewhere, script);
         ASSERT_EQ(lchown(script.c_str(), kOtherUser, kOtherUser), 0);
       },
       "a symbolic link owned by " + other + ", not by you: remove it or run as " + other},
      {"our link to another user's file",
       [&](const fs::path& script) {
         writeFile(elsewhere, "theirs");
         ASSERT_EQ(chown(elsewhere.c_str(), kOtherUser, kOtherUser), 0);
         fs::create_symlink(elsewhere, script);
       },
       "owned by " + other + ", not by you: remove it or run as " + other},
      {"our link to a file of ours",
       [&](const fs::path& script) {
         writeFile(elsewhere, "theirs");
         fs::create_symlink(elsewhere, script);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    const fs::path script = dir / "000D0013.SCR";
    c.make(script);
    struct stat before {};
    lstat(script.c_str(), &before);
    start(dir);
    // Both ways a script's name is opened for writing: as an existing file, and as one that
    // appeared after the open found none.
    EXPECT_EQ(writeScript("000D0013.SCR", "secret"), c.reason.empty() ? 0 : kPathFileAccessError);
    const auto created = linux().createFile("C:\\000D0013.SCR");
    if (c.reason.empty()) {
      EXPECT_TRUE(created.status.done());
      if (created.status.done()) {
        EXPECT_TRUE(linux().closeFile(created.value).done());
      }
      EXPECT_EQ(readFile(elsewhere), "");
      continue;
    }
    EXPECT_EQ(created.status, platform::DosStatus::refused(platform::kAccessDenied));
    EXPECT_EQ(linux().failureReason(), c.reason);
    struct stat after {};
    lstat(script.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(readFile(script), "theirs");
    }
    if (fs::is_regular_file(elsewhere)) {
      EXPECT_EQ(readFile(elsewhere), "theirs");
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
      reader = -1;
    }
  }
}

// Others lose every permission before the first write into an existing file, the group keeps
// its own; a file only opened keeps its mode, and a new file is the owner's alone.
TEST_F(LinuxFilesTest, OthersLoseTheirPermissionsBeforeTheFirstWrite) {
  const fs::path script = dir / "000D0013.SCR";
  for (const mode_t mode : {0644U, 0666U, 0604U, 0640U}) {
    SCOPED_TRACE(mode);
    writeFile(script, "old");
    chmod(script.c_str(), mode);
    openChannel(channels(), "O", 1, "000D0013.SCR", -1);
    struct stat status {};
    stat(script.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, mode);
    writeTextLine(channels(), 1, "new");
    closeChannels(channels(), {1});
    stat(script.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, mode & 0770);
    EXPECT_EQ(readFile(script), "new\r\n");
  }
}

// A replaced script keeps its group; a new one in a set-group-ID folder takes the folder's group
// and lets it read, for a mailer that reads the scripts through it.
TEST_F(LinuxFilesTest, AScriptKeepsItsGroupAndANewOneSharesTheFoldersGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "groups of one's choice are given as root only";
  const fs::path script = dir / "000D0013.SCR";
  writeFile(script, "old");
  ASSERT_EQ(chown(script.c_str(), 0, 4242), 0);
  EXPECT_EQ(writeScript("000D0013.SCR", "new"), 0);
  struct stat status {};
  stat(script.c_str(), &status);
  EXPECT_EQ(status.st_gid, 4242U);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), 0, 4343), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
  EXPECT_EQ(writeScript("shared\\000D0014.SCR", "new"), 0);
  stat((shared / "000D0014.SCR").c_str(), &status);
  EXPECT_EQ(status.st_gid, 4343U);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
}

// A new script in a folder whose set-group-ID bit is set or cleared during the run follows the
// bit as it is, with change notifications and with the time stamps alike.
TEST_F(LinuxFilesTest, ANewScriptFollowsTheFoldersSetGroupIdBitAsItChanges) {
  struct Step {
    mode_t folderMode;
    const char* name;
    mode_t scriptMode;
  };
  const Step steps[] = {
      {0700, "000D0013.SCR", 0600}, {02770, "000D0014.SCR", 0640}, {0700, "000D0015.SCR", 0600}};
  for (const bool notified : {true, false}) {
    SCOPED_TRACE(notified);
    const std::string folder = notified ? "notified" : "stamped";
    fs::create_directory(dir / folder);
    start(dir, notified);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // A later clock tick than the last script's, as a change by hand would be.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(chmod((dir / folder).c_str(), step.folderMode), 0);
      EXPECT_EQ(writeScript(folder + "\\" + step.name, "new"), 0);
      struct stat status {};
      ASSERT_EQ(stat((dir / folder / step.name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, step.scriptMode);
    }
  }
}

// A file renamed over the script's name, or over its link's target, between the open and the
// checks is not taken for a hard-linked backup: the refusal says what happened.
TEST_F(LinuxFilesTest, AFileReplacedWhileItIsOpenedIsRefusedAsSuch) {
  static fs::path from;
  static fs::path to;
  static int checksLeft = 0;  // of descriptors opened with O_PATH, until the rename
  const fs::path script = dir / "000D0013.SCR";
  const fs::path target = dir / "target";
  struct Case {
    const char* name;
    fs::path from, to;
    int check;
  };
  const Case cases[] = {
      {"the link", dir / "another link", script, 1},
      {"its target", dir / "another file", target, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    writeFile(target, "old");
    writeFile(dir / "another file", "another");
    fs::create_symlink(target, script);
    fs::create_symlink(target, dir / "another link");
    start(dir);
    from = c.from;
    to = c.to;
    checksLeft = c.check;
    platform::systemCalls.fstat = [](int fd, struct stat* status) {
      if ((fcntl(fd, F_GETFL) & O_PATH) != 0 && --checksLeft == 0) fs::rename(from, to);
      return platform::kSystemCalls.fstat(fd, status);
    };
    const platform::OutputOpening opened = linux().openForOutput("C:\\000D0013.SCR");
    platform::systemCalls = platform::kSystemCalls;
    EXPECT_EQ(opened.status, platform::DosStatus::refused(platform::kAccessDenied));
    EXPECT_EQ(linux().failureReason(), "replaced while it was being opened: try again");
    EXPECT_EQ(readFile(target), c.check == 2 ? "another" : "old");
  }
}

// --- A small disk of our own --------------------------------------------------------------------

constexpr const char* kNoMount =
    "mounting a tmpfs is refused here, so the full and read-only disk cases cannot run: ";

// A disk that fills while the new script is written leaves the old one whole and no other file.
TEST_F(LinuxFilesTest, AFullDiskIsFailure61AndTheOldScriptStays) {
  // Two pages of 4096 bytes for file data, one taken by another file and one by the old script.
  if (!mountTmpfs("disk", "size=12k")) GTEST_SKIP() << kNoMount << refusal;
  start(dir / "disk");
  const fs::path script = dir / "disk" / "000D0013.SCR";
  writeFile(dir / "disk" / "filler", std::string(4096, 'f'));
  writeFile(script, "old");
  // Full while the line is written: the 9th block of 512 finds no room.
  EXPECT_EQ(writeScript("000D0013.SCR", std::string(5000, 'a')), kDiskFull);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(readFile(script), "old");
  // Full while the channel is closed: 4096 bytes went out on the way, the last 406 do not fit.
  EXPECT_EQ(writeScript("000D0013.SCR", std::string(4500, 'b')), kDiskFull);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(readFile(script), "old");
  // A new script that does not fit leaves no name at all.
  EXPECT_EQ(writeScript("000D0014.SCR", std::string(5000, 'a')), kDiskFull);
  EXPECT_EQ(entries(dir / "disk"), (std::vector<std::string>{"000D0013.SCR", "filler"}));
}

TEST_F(LinuxFilesTest, ADirectoryWithoutRoomForANewEntryIsFailure67) {
  // Two inodes: the root and one file.
  if (!mountTmpfs("disk", "size=64k,nr_inodes=2")) GTEST_SKIP() << kNoMount << refusal;
  start(dir / "disk");
  EXPECT_EQ(writeScript("000D0013.SCR", "one"), 0);
  EXPECT_EQ(writeScript("000D0014.SCR", "two"), kTooManyFiles);
  // A replacement needs a new file too: refused at the open, the old script kept.
  EXPECT_EQ(writeScript("000d0013.scr", "again"), kPathFileAccessError);
  EXPECT_EQ(readFile(dir / "disk" / "000D0013.SCR"), "one\r\n");
  EXPECT_EQ(entries(dir / "disk"), std::vector<std::string>{"000D0013.SCR"});
}

TEST_F(LinuxFilesTest, AReadOnlyDiskIsWriteProtected) {
  if (!mountTmpfs("disk", "size=64k")) GTEST_SKIP() << kNoMount << refusal;
  const fs::path disk = dir / "disk";
  writeFile(disk / "config.qx", "id,pw");
  writeFile(disk / "000D0013.SCR", "old");
  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  start(disk);
  EXPECT_EQ(writeScript("000D0013.SCR", "new"), kPermissionDenied);
  EXPECT_EQ(writeScript("000D0014.SCR", "new"), kPermissionDenied);
  EXPECT_EQ(readThroughChannel("config.qx"), "id,pw");
  EXPECT_EQ(readFile(disk / "000D0013.SCR"), "old");
}

// --- The names kept between opens ---------------------------------------------------------------

// Changes by another program between the program's opens, seen both with change notifications
// and with the time stamps that stand in for them where the system gives none.
void LinuxFilesTest::changeNamesBehindTheProgramsBack(const fs::path& behind) {
  writeFile(behind / "config.qx", "lower");
  // Older than the clock's tick, so the listing read next is kept and used.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readThroughChannel("config.qx"), "lower");
  EXPECT_EQ(writeScript("000D0013.SCR", "first"), 0);

  // Created by another program: an exact match wins, and a file of another case is replaced.
  writeFile(behind / "CONFIG.QX", "upper");
  EXPECT_EQ(readThroughChannel("config.qx"), "upper");
  writeFile(behind / "000d0014.scr", "old");
  EXPECT_EQ(writeScript("000D0014.SCR", "second"), 0);
  EXPECT_EQ(readFile(behind / "000d0014.scr"), "second\r\n");

  // Removed and renamed by another program.
  fs::remove(behind / "CONFIG.QX");
  EXPECT_EQ(readThroughChannel("config.qx"), "lower");
  fs::rename(behind / "000D0013.SCR", behind / "000d0015.scr");
  EXPECT_EQ(failureOf([this] { readThroughChannel("000D0013.SCR"); }), kFileNotFound);
  EXPECT_EQ(writeScript("000D0015.SCR", "third"), 0);
  EXPECT_EQ(entries(behind),
            (std::vector<std::string>{"000d0014.scr", "000d0015.scr", "config.qx"}));
  EXPECT_EQ(readFile(behind / "000d0015.scr"), "third\r\n");
  // Renamed to another case: still the one file of that name.
  fs::rename(behind / "000d0015.scr", behind / "000D0015.scr");
  EXPECT_EQ(writeScript("000D0015.SCR", "fourth"), 0);
  EXPECT_EQ(entries(behind),
            (std::vector<std::string>{"000D0015.scr", "000d0014.scr", "config.qx"}));
  EXPECT_EQ(readFile(behind / "000D0015.scr"), "fourth\r\n");

  // The same path made anew as another directory.
  fs::create_directory(behind / "sub");
  writeFile(behind / "sub" / "a.scr", "a");
  EXPECT_EQ(readThroughChannel("SUB\\A.SCR"), "a");
  fs::rename(behind / "sub", behind / "gone");
  fs::create_directory(behind / "sub");
  writeFile(behind / "sub" / "B.SCR", "b");
  EXPECT_EQ(failureOf([this] { readThroughChannel("SUB\\A.SCR"); }), kFileNotFound);
  EXPECT_EQ(readThroughChannel("SUB\\B.SCR"), "b");
}

TEST_F(LinuxFilesTest, NamesChangedBehindTheProgramsBackAreSeenAtTheNextOpen) {
  const velmora_test::DirectoryCalls calls;
  changeNamesBehindTheProgramsBack(dir);
  EXPECT_TRUE(calls.watched());
}

TEST_F(LinuxFilesTest, WithoutChangeNotificationsTheTimeStampsTellTheChanges) {
  start(dir, false);
  const velmora_test::DirectoryCalls calls;
  changeNamesBehindTheProgramsBack(dir);
  EXPECT_FALSE(calls.watched());
}

// A FUSE file system whose backing directory is changed behind the mount, as another machine
// changes a network file system: no change is notified, and the stamps tell them all.
TEST_F(LinuxFilesTest, OnAFileSystemWhoseChangesComeFromElsewhereTheStampsTellThem) {
  const fs::path backing = dir / "backing";
  const fs::path point = dir / "mount";
  fs::create_directory(backing);
  fs::create_directory(point);
  const velmora_test::PassthroughMount mount(backing, point);
  if (!mount.mounted()) GTEST_SKIP() << mount.refusal();
  start(point);
  const velmora_test::DirectoryCalls calls;
  changeNamesBehindTheProgramsBack(backing);
  EXPECT_FALSE(calls.watched());
  start(dir);  // the mount is given up before it goes
}

// A directory's entries are read only for a name that has no entry of its upper- or lower-case
// form, and then once: the changes are notified from then on.
TEST_F(LinuxFilesTest, TheDirectoryIsReadOnlyForANameWithoutAnEntryOfItsOwnCase) {
  writeFile(dir / "config.qx", "id,pw");
  writeFile(dir / "000D0013.SCR", "old");
  for (int i = 0; i < 2000; ++i) writeFile(dir / ("other" + std::to_string(i)), "");
  start(dir);
  const velmora_test::DirectoryCalls calls;
  EXPECT_EQ(readThroughChannel("config.qx"), "id,pw");
  EXPECT_EQ(writeScript("000D0013.SCR", "new"), 0);
  EXPECT_EQ(calls.reads(), 0);
  // New names, over more than a second, and a case variant made by another program meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  for (int node = 0x20; std::chrono::steady_clock::now() < until; ++node) {
    char name[32];
    std::snprintf(name, sizeof name, "000D%04X.SCR", node);
    ASSERT_EQ(writeScript(name, "script"), 0) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writeFile(dir / "000d0014.scr", "theirs");
  EXPECT_EQ(writeScript("000D0014.SCR", "ours"), 0);
  EXPECT_EQ(readFile(dir / "000d0014.scr"), "ours\r\n");
  EXPECT_FALSE(fs::exists(dir / "000D0014.SCR"));
  EXPECT_EQ(calls.reads(), 1);
}

// More changes than the notification queue holds: the listing is read again, and right.
TEST_F(LinuxFilesTest, LostChangeNotificationsHaveTheDirectoryReadAgain) {
  const velmora_test::DirectoryCalls calls;
  EXPECT_EQ(writeScript("000D0013.SCR", "first"), 0);
  ASSERT_EQ(calls.reads(), 1);
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  int queued = 16384;
  limit >> queued;
  for (int i = 0; i <= queued / 2; ++i) {
    writeFile(dir / "churn", "");
    fs::remove(dir / "churn");
  }
  // A case that only the listing finds.
  writeFile(dir / "000D0014.scr", "theirs");
  EXPECT_EQ(writeScript("000D0014.SCR", "ours"), 0);
  EXPECT_EQ(readFile(dir / "000D0014.scr"), "ours\r\n");
  EXPECT_EQ(calls.reads(), 2);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"000D0013.SCR", "000D0014.scr"}));
}

// --- A new file from its creation to its use ----------------------------------------------------

// The open for writing that follows the creation and closing of a new file, with another
// program at work on the name in between: the outcome of a fresh open in each case. Opened for
// output in one request, a new file is written without a name and linked whole at the close, so
// that a watcher never sees the name closed after writing.
TEST_F(LinuxFilesTest, ANewFileChangedBetweenItsCreationAndItsOpenIsOpenedAfresh) {
  using platform::Access;
  const fs::path script = dir / "000D0013.SCR";
  struct Case {
    const char* change;
    std::function<void()> make;
    uint16_t refusal;        // of the open, 0 when it opens
    std::string left;        // in the script's name afterwards, when it opens
    int closedAfterWriting;  // as a watcher sees it, where the change leaves that certain
    bool inOneRequest;       // opened for output in one request, the change before the write
  };
  const Case cases[] = {
      {"nothing", [] {}, 0, "new", -1, false},
      {"nothing, in one request", [] {}, 0, "new", 0, true},
      {"removed", [&] { fs::remove(script); }, platform::kFileNotFound, "", -1, false},
      {"renamed away", [&] { fs::rename(script, dir / "moved"); }, platform::kFileNotFound, "", -1,
       false},
      {"replaced",
       [&] {
         writeFile(dir / "theirs", "a longer file of theirs");
         fs::rename(dir / "theirs", script);
       },
       0, "new", -1, false},
      {"made read-only", [&] { chmod(script.c_str(), 0444); }, platform::kAccessDenied, "", -1,
       false},
      {"written", [&] { writeFile(script, "a longer file of theirs"); }, 0, "new", -1, false},
      {"linked", [&] { fs::create_hard_link(script, dir / "link"); }, platform::kAccessDenied, "",
       -1, false},
      {"written, in one request", [&] { writeFile(script, "a longer file of theirs"); }, 0, "new",
       -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    start(dir);
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The opens keep two closes apart, which the notifications would otherwise merge.
    ASSERT_GE(inotify_add_watch(watcher, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
    platform::LinuxPlatform& os = linux();
    const std::string path = "C:\\000D0013.SCR";
    platform::DosResult<platform::Handle> opened;
    if (c.inOneRequest) {
      const platform::OutputOpening output = os.openForOutput(path);
      c.make();
      opened = {output.status, output.handle};
    } else {
      ASSERT_EQ(os.openFile(path, Access::write).status,
                platform::DosStatus::refused(platform::kFileNotFound));
      const auto created = os.createFile(path);
      ASSERT_TRUE(created.status.done());
      ASSERT_TRUE(os.closeFile(created.value).done());
      c.make();
      opened = os.openFile(path, Access::write);
    }
    if (c.refusal != 0) {
      EXPECT_EQ(opened.status, platform::DosStatus::refused(c.refusal));
    } else {
      ASSERT_TRUE(opened.status.done());
      const std::string bytes = "new";
      EXPECT_TRUE(os.writeFile(opened.value, {}).status.done());
      EXPECT_EQ(os.writeFile(opened.value, platform::bytesOf(bytes)).value, 3);
      EXPECT_TRUE(os.closeFile(opened.value).done());
      EXPECT_EQ(readFile(script), c.left);
    }
    if (c.change == std::string_view("renamed away")) {
      EXPECT_EQ(readFile(dir / "moved"), "");
    }
    int closed = 0;
    alignas(inotify_event) char changes[4096];
    for (ssize_t n = 0; (n = read(watcher, changes, sizeof changes)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto& change = *reinterpret_cast<const inotify_event*>(changes + at);
        closed += (change.mask & IN_CLOSE_WRITE) && std::string_view(change.name) == "000D0013.SCR";
        at += static_cast<ssize_t>(sizeof(inotify_event) + change.len);
      }
    }
    close(watcher);
    if (c.closedAfterWriting >= 0) {
      EXPECT_EQ(closed, c.closedAfterWriting);
    }
  }
}

TEST_F(LinuxFilesTest, NewNamesAreMatchedWithoutReadingTheDirectoryForEveryOpen) {
  writeFile(dir / "config.qx", "id,pw");
  for (int i = 0; i < 300; ++i) writeFile(dir / ("other" + std::to_string(i)), "");
  const int passes = 200;
  const velmora_test::DirectoryCalls calls;
  const int readsAtStart = calls.reads();
  for (int node = 0; node < passes; ++node) {
    char name[16];
    std::snprintf(name, sizeof name, "000D%04X.SCR", node);
    ASSERT_EQ(writeScript(name, "script"), 0) << name;
  }
  // Each pass opens three times; the directory is read once while its changes are notified,
  // and by the time stamps only when the listing is new, unsettled or older than a second.
  EXPECT_LT(calls.reads() - readsAtStart, passes / 4);
  EXPECT_EQ(entries(dir).size(), 1u + 300u + passes);
  EXPECT_EQ(readThroughChannel("000D00C7.SCR"), "script\r\n");
}

}  // namespace
}  // namespace textio
