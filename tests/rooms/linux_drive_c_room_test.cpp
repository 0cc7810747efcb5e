// Drive C: on Linux as a room of its own, without the rest of the platform: its own handle
// table, failures and wake pipe, on a temporary directory, a FIFO, and a FUSE mount whose changes
// come from behind it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "platform/linux/linux_drive_c.h"
#include "tests/support/directory_calls.h"
#include "tests/support/passthrough_mount.h"
#include "tests/support/test_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using velmora_test::readFile;
using velmora_test::writeFile;

class LinuxDriveCRoomTest : public ::testing::Test {
 protected:
  LinuxDriveCRoomTest() { start(dir); }
  ~LinuxDriveCRoomTest() override { closeAll(); }

  // A fresh room on directory.
  void start(const fs::path& directory, bool notifiedOfChanges = true) {
    closeAll();
    driveC_.reset();
    driveC_.emplace(directory.string(), notifiedOfChanges, handles, errors, signals);
  }
  void closeAll() {
    handles.forEachFile([&](Handle handle, LinuxDriveC::OpenFile& file) {
      driveC().abandon(file);
      static_cast<void>(handles.close(handle));
    });
  }

  LinuxDriveC& driveC() { return *driveC_; }

  // The file a DOS name stands for, written as a script is: opened for output, cut, written,
  // closed.
  DosStatus writeScript(const std::string& dosPath, const std::string& text) {
    const OutputOpening opened = driveC().openForOutput(dosPath);
    if (!opened.status.done()) return opened.status;
    const DosStatus cut = driveC().writeFile(opened.handle, {}).status;
    const DosStatus written = driveC().writeFile(opened.handle, bytesOf(text)).status;
    const DosStatus closed = driveC().close(*handles.close(opened.handle));
    return !cut.done() ? cut : !written.done() ? written : closed;
  }

  std::string readThrough(const std::string& dosPath) {
    const DosResult<Handle> opened = driveC().openFile(dosPath, Access::read);
    if (!opened.status.done()) return "refused";
    std::string bytes(64, '\0');
    const auto read =
        driveC().readFile(opened.value, std::span(reinterpret_cast<uint8_t*>(bytes.data()), 64),
                          [](int) { return false; });
    close(handles.close(opened.value)->fd);
    bytes.resize(read.value);
    return bytes;
  }

  const velmora_test::TemporaryDirectory temporary{"velmora-drive-c"};
  const fs::path dir = temporary.path();
  LinuxDriveC::Handles handles;
  LinuxErrors errors;
  LinuxSignals signals;

 private:
  std::optional<LinuxDriveC> driveC_;
};

// A DOS name stands for the entry of exactly its form, else of its lower-case form, else the
// first of its case variants in byte order; a name without an entry is made as given.
TEST_F(LinuxDriveCRoomTest, NamesMatchTheirEntriesWithoutRegardToCase) {
  const velmora_test::DirectoryCalls calls;
  writeFile(dir / "EXACT.TXT", "exact");
  writeFile(dir / "exact.txt", "lower");
  writeFile(dir / "lower.txt", "lower");
  writeFile(dir / "Lower.txt", "mixed");
  writeFile(dir / "mIxEd.TxT", "second");
  writeFile(dir / "MiXeD.tXt", "first");
  fs::create_directory(dir / "sub");
  writeFile(dir / "sub" / "Deep.Txt", "deep");
  // The first lookup that needs the listing reads it; the others then go through it.
  EXPECT_EQ(readThrough("C:\\MIXED.TXT"), "first");
  EXPECT_EQ(readThrough("C:\\EXACT.TXT"), "exact");
  EXPECT_EQ(readThrough("C:\\LOWER.TXT"), "lower");
  EXPECT_EQ(calls.reads(), 1);
  EXPECT_EQ(readThrough("C:\\SUB\\DEEP.TXT"), "deep");
  EXPECT_EQ(readThrough("\\SUB\\DEEP.TXT"), "deep");
  EXPECT_EQ(readThrough("C:\\MISSING.TXT"), "refused");
  EXPECT_EQ(errors.extendedError(), kFileNotFound);
  EXPECT_EQ(readThrough("C:\\NOWHERE\\DEEP.TXT"), "refused");
  EXPECT_EQ(errors.extendedError(), kPathNotFound);
  EXPECT_TRUE(writeScript("C:\\SUB\\NEW.SCR", "new").done());
  EXPECT_EQ(readFile(dir / "sub" / "NEW.SCR"), "new");
  EXPECT_TRUE(writeScript("C:\\SUB\\DEEP.TXT", "over").done());
  EXPECT_EQ(readFile(dir / "sub" / "Deep.Txt"), "over");
  EXPECT_FALSE(fs::exists(dir / "sub" / "DEEP.TXT"));
}

// The listing of a directory is read once while its changes are notified, and a case variant
// made behind the room's back is still seen.
TEST_F(LinuxDriveCRoomTest, AWatchedListingIsReadOnceAndFollowsTheChanges) {
  const velmora_test::DirectoryCalls calls;
  for (int node = 0; node < 50; ++node) {
    ASSERT_TRUE(writeScript("C:\\000D00" + std::to_string(10 + node) + ".SCR", "s").done());
  }
  EXPECT_TRUE(calls.watched());
  // Names that exist in neither form are found through the listing, read once.
  EXPECT_EQ(calls.reads(), 1);
  writeFile(dir / "000d0099.Scr", "theirs");
  EXPECT_TRUE(writeScript("C:\\000D0099.SCR", "ours").done());
  EXPECT_EQ(readFile(dir / "000d0099.Scr"), "ours");
  EXPECT_EQ(calls.reads(), 1);
}

// Many names, in several cases and some longer than any DOS name, made and removed behind the
// room's back after its listing was read: each lookup then finds what the directory holds by
// the rule of cases, from the listing kept up to date by the changes, not read again.
TEST_F(LinuxDriveCRoomTest, AWatchedListingKeepsUpWithManyNamesComingAndGoing) {
  const std::string forms[] = {"N%03d.TXT", "n%03d.txt",         "N%03d.tXt",
                               "n%03d.TxT", "LONGNAME%03d.TEXT", "longname%03d.text"};
  const auto nameOf = [](const std::string& form, int number) {
    char name[32];
    std::snprintf(name, sizeof name, form.c_str(), number);
    return std::string(name);
  };
  std::mt19937 random(29);
  std::set<std::string> present;
  for (int number = 0; number < 400; ++number) {
    for (const std::string& form : forms) {
      if (random() % 2 == 0) continue;
      writeFile(dir / nameOf(form, number), nameOf(form, number));
      present.insert(nameOf(form, number));
    }
  }
  const velmora_test::DirectoryCalls calls;
  EXPECT_EQ(readThrough("C:\\MISSING.TXT"), "refused");
  for (int number = 0; number < 400; ++number) {
    for (const std::string& form : forms) {
      const std::string name = nameOf(form, number);
      if (random() % 3 == 0) continue;
      if (present.erase(name) > 0) {
        fs::remove(dir / name);
      } else {
        writeFile(dir / name, name);
        present.insert(name);
      }
    }
  }
  EXPECT_EQ(readThrough("C:\\MISSING.TXT"), "refused");  // takes the changes
  for (int number = 0; number < 400; ++number) {
    for (const int upper : {0, 4}) {
      const std::string dosName = nameOf(forms[upper], number);
      SCOPED_TRACE(dosName);
      std::string expected = "refused";
      if (present.contains(dosName)) {
        expected = dosName;
      } else if (present.contains(nameOf(forms[upper + 1], number))) {
        expected = nameOf(forms[upper + 1], number);
      } else {
        for (const std::string& name : present) {
          if (name.size() == dosName.size() &&
              std::equal(name.begin(), name.end(), dosName.begin(),
                         [](char a, char b) { return std::toupper(a) == b; })) {
            expected = name;
            break;  // the first in byte order
          }
        }
      }
      EXPECT_EQ(readThrough("C:\\" + dosName), expected);
    }
  }
  EXPECT_EQ(calls.reads(), 1);
}

// On a FUSE file system changed behind the mount no change is notified: the directory's time
// stamps tell the listing stale.
TEST_F(LinuxDriveCRoomTest, WithoutNotificationsTheStampsTellTheChanges) {
  const fs::path backing = dir / "backing";
  const fs::path point = dir / "mount";
  fs::create_directory(backing);
  fs::create_directory(point);
  {
    const velmora_test::PassthroughMount mount(backing, point);
    if (!mount.mounted()) GTEST_SKIP() << mount.refusal();
    start(point);
    const velmora_test::DirectoryCalls calls;
    EXPECT_TRUE(writeScript("C:\\000D0013.SCR", "first").done());
    EXPECT_FALSE(calls.watched());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeFile(backing / "000d0014.Scr", "theirs");
    EXPECT_TRUE(writeScript("C:\\000D0014.SCR", "ours").done());
    EXPECT_EQ(readFile(backing / "000d0014.Scr"), "ours");
    EXPECT_FALSE(fs::exists(backing / "000D0014.SCR"));
    start(dir);  // the mount is given up before it goes
  }
}

// A script goes only into a regular file of one link, and others lose their permissions at the
// first write; a new file is the owner's alone.
TEST_F(LinuxDriveCRoomTest, TheFilesPolicyHoldsForEveryOpenForWriting) {
  writeFile(dir / "LINKED.SCR", "kept");
  fs::create_hard_link(dir / "LINKED.SCR", dir / "backup");
  EXPECT_EQ(writeScript("C:\\LINKED.SCR", "new"), DosStatus::refused(kAccessDenied));
  EXPECT_EQ(errors.failureReason(), "has 2 links: a hard-linked backup? copy it instead");
  EXPECT_EQ(readFile(dir / "backup"), "kept");
  ASSERT_EQ(mkfifo((dir / "FIFO.SCR").c_str(), 0600), 0);
  EXPECT_EQ(writeScript("C:\\FIFO.SCR", "new"), DosStatus::refused(kAccessDenied));
  EXPECT_EQ(errors.failureReason(), "a FIFO, not a regular file: remove it");
  writeFile(dir / "SHARED.SCR", "old");
  chmod((dir / "SHARED.SCR").c_str(), 0666);
  EXPECT_TRUE(writeScript("C:\\SHARED.SCR", "new").done());
  EXPECT_EQ(fs::status(dir / "SHARED.SCR").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
  const mode_t before = umask(0);
  EXPECT_TRUE(writeScript("C:\\NEW.SCR", "new").done());
  umask(before);
  EXPECT_EQ(fs::status(dir / "NEW.SCR").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// The old script stays whole at its name until the close puts the new one there with one rename;
// a write that fell short, or a termination request before the close, leaves the old one, and
// no other name is left behind either way.
TEST_F(LinuxDriveCRoomTest, TheNewScriptTakesTheNameWholeAtTheClose) {
  writeFile(dir / "000D0013.SCR", "old script");
  const auto entries = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  };
  const OutputOpening opened = driveC().openForOutput("C:\\000D0013.SCR");
  ASSERT_TRUE(opened.status.done()) << errors.failureReason();
  EXPECT_TRUE(driveC().writeFile(opened.handle, {}).status.done());
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "old script");
  EXPECT_EQ(driveC().writeFile(opened.handle, bytesOf("new")).value, 3);
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "old script");
  EXPECT_TRUE(driveC().close(*handles.close(opened.handle)).done());
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "new");
  EXPECT_EQ(entries(), std::set<std::string>{"000D0013.SCR"});

  systemCalls.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const OutputOpening full = driveC().openForOutput("C:\\000D0013.SCR");
  ASSERT_TRUE(full.status.done());
  EXPECT_EQ(driveC().writeFile(full.handle, bytesOf("partial")).value, 0);
  systemCalls = kSystemCalls;
  EXPECT_TRUE(driveC().close(*handles.close(full.handle)).done());
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "new");

  const OutputOpening ended = driveC().openForOutput("C:\\NEW.SCR");
  ASSERT_TRUE(ended.status.done());
  EXPECT_EQ(driveC().writeFile(ended.handle, bytesOf("new")).value, 3);
  signals.requestTermination(SIGTERM);
  EXPECT_TRUE(driveC().close(*handles.close(ended.handle)).done());
  EXPECT_EQ(entries(), std::set<std::string>{"000D0013.SCR"});
}

// A file made at a new script's name between the lookup and the close is replaced only once it
// passes the checks of any existing file: another user's stays theirs.
TEST_F(LinuxDriveCRoomTest, AFileMadeAtTheNewNameMeanwhileIsCheckedAtTheClose) {
  for (const bool theirs : {false, true}) {
    fs::remove(dir / "NEW.SCR");
    const OutputOpening opened = driveC().openForOutput("C:\\NEW.SCR");
    ASSERT_TRUE(opened.status.done());
    EXPECT_EQ(driveC().writeFile(opened.handle, bytesOf("ours")).value, 4);
    writeFile(dir / "NEW.SCR", "made meanwhile");
    if (theirs) {
      ASSERT_EQ(chown((dir / "NEW.SCR").c_str(), 65534, 65534), 0);
    }
    const DosStatus closed = driveC().close(*handles.close(opened.handle));
    EXPECT_EQ(closed.done(), !theirs);
    EXPECT_EQ(readFile(dir / "NEW.SCR"), theirs ? "made meanwhile" : "ours");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

// A replaced script keeps its group whether the folder would give a new file that group or
// another: a set-group-ID folder's own, or the user's.
TEST_F(LinuxDriveCRoomTest, AReplacedScriptKeepsItsGroupWhateverTheFolderGives) {
  if (geteuid() != 0) GTEST_SKIP() << "groups of one's choice are given as root only";
  struct Case {
    mode_t folderMode;
    gid_t folderGroup;
    gid_t scriptGroup;
  };
  const Case cases[] = {
      {0700, getegid(), getegid()}, {0700, getegid(), 4242}, {0700, 4343, 4242},
      {0700, 4343, getegid()},      {02770, 4343, 4343},     {02770, 4343, 4242},
      {02770, 4343, getegid()},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string folder = "folder" + std::to_string(number++);
    SCOPED_TRACE(folder);
    fs::create_directory(dir / folder);
    ASSERT_EQ(chown((dir / folder).c_str(), 0, c.folderGroup), 0);
    ASSERT_EQ(chmod((dir / folder).c_str(), c.folderMode), 0);
    const fs::path script = dir / folder / "000D0013.SCR";
    writeFile(script, "old");
    ASSERT_EQ(chown(script.c_str(), 0, c.scriptGroup), 0);
    ASSERT_EQ(chmod(script.c_str(), 0640), 0);
    // The folder is listed and watched first, as a batch finds it.
    ASSERT_TRUE(writeScript("C:\\" + folder + "\\000D0014.SCR", "new").done());
    ASSERT_TRUE(writeScript("C:\\" + folder + "\\000D0013.SCR", "new").done());
    struct stat status {};
    ASSERT_EQ(stat(script.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, c.scriptGroup);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(readFile(script), "new");
  }
}

// Where the kernel refuses to name a new file through its descriptor (before Linux 6.10, for
// a user without the capability), the file is named through /proc/self/fd, new or replacing.
TEST_F(LinuxDriveCRoomTest, ANewFileIsNamedThroughProcWhereItsDescriptorIsRefused) {
  static int refused = 0;
  systemCalls.linkat = [](int from, const char* path, int to, const char* name, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0) {
      ++refused;
      errno = ENOENT;
      return -1;
    }
    return kSystemCalls.linkat(from, path, to, name, flags);
  };
  writeFile(dir / "000D0014.SCR", "old");
  const DosStatus created = writeScript("C:\\000D0013.SCR", "new");
  const DosStatus replaced = writeScript("C:\\000D0014.SCR", "new");
  systemCalls = kSystemCalls;
  EXPECT_TRUE(created.done()) << errors.failureReason();
  EXPECT_TRUE(replaced.done()) << errors.failureReason();
  EXPECT_EQ(refused, 1);  // tried once, then not again
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "new");
  EXPECT_EQ(readFile(dir / "000D0014.SCR"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A FIFO opened by its host path is read as it fills: the read waits through waitForFile, and
// a false from it ends the read with nothing.
TEST_F(LinuxDriveCRoomTest, AFifoIsReadThroughTheWaitItIsGiven) {
  const fs::path fifo = dir / "answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const DosResult<Handle> opened = driveC().openHostFile(fifo.string());
  ASSERT_TRUE(opened.status.done());
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  uint8_t buffer[16];
  int waits = 0;
  const auto nothing = driveC().readFile(opened.value, buffer, [&](int) {
    ++waits;
    return false;
  });
  EXPECT_TRUE(nothing.status.done());
  EXPECT_EQ(nothing.value, 0);
  EXPECT_EQ(waits, 1);
  const auto read = driveC().readFile(opened.value, buffer, [&](int fd) {
    ++waits;
    EXPECT_EQ(write(writer, "13\r\n", 4), 4);
    pollfd readable{fd, POLLIN, 0};
    return poll(&readable, 1, 1000) == 1;
  });
  EXPECT_EQ(read.value, 4);
  EXPECT_EQ(waits, 2);
  close(writer);
  close(handles.close(opened.value)->fd);
}

// Handles 5 to 19 hold files; with all of them open, an open is refused as DOS refuses it.
TEST_F(LinuxDriveCRoomTest, AFullHandleTableRefusesTheOpen) {
  writeFile(dir / "config.qx", "id,pw");
  for (Handle expected = 5; expected <= 19; ++expected) {
    const DosResult<Handle> opened = driveC().openFile("C:\\CONFIG.QX", Access::read);
    ASSERT_TRUE(opened.status.done());
    EXPECT_EQ(opened.value, expected);
  }
  EXPECT_EQ(driveC().openFile("C:\\CONFIG.QX", Access::read).status,
            DosStatus::refused(kTooManyOpenFiles));
  EXPECT_EQ(driveC().openForOutput("C:\\NEW.SCR").status, DosStatus::refused(kTooManyOpenFiles));
  EXPECT_FALSE(fs::exists(dir / "NEW.SCR"));
  EXPECT_EQ(driveC().readFile(4, {}, [](int) { return false; }).status,
            DosStatus::refused(kInvalidHandle));
}

// The folder's write right, as the dry run checks it row after row: kept by a watched listing,
// it is asked again once the folder's mode changes, for a name the listing holds (which needs no
// other look at the changes) and for a new one; without notifications it is asked every time.
// The checks run as a second user where the test runs as root, for whom no mode denies a write.
TEST_F(LinuxDriveCRoomTest, AChangeOfTheFoldersModeBetweenChecksIsSeen) {
  const bool asRoot = geteuid() == 0;
  for (const bool notified : {true, false}) {
    SCOPED_TRACE(notified ? "watched" : "without notifications");
    const velmora_test::TemporaryDirectory folder{"velmora-drive-c-mode"};
    const fs::path& place = folder.path();
    if (asRoot) {
      ASSERT_EQ(chown(place.c_str(), 65534, 65534), 0);
    }
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const pid_t checker = fork();
    if (checker == 0) {
      if (asRoot && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                     setresuid(65534, 65534, 65534) != 0)) {
        _exit(2);
      }
      start(place, notified);
      std::string told;
      const auto check = [&](const std::string& dosPath) {
        const DosResult<std::string> checked = driveC().checkOutputFile(dosPath);
        told += checked.status.done()                                 ? "writable " + checked.value
                : checked.status == DosStatus::refused(kAccessDenied) ? std::string("denied")
                                                                      : std::string("failed");
        told += ';';
      };
      told += writeScript("C:\\HELD.SCR", "s").done() ? "written;" : "not written;";
      check("C:\\HELD.SCR");
      check("C:\\NEW1.SCR");
      chmod(place.c_str(), 0555);
      check("C:\\HELD.SCR");
      chmod(place.c_str(), 0755);
      check("C:\\NEW2.SCR");
      chmod(place.c_str(), 0555);
      check("C:\\NEW3.SCR");
      check("C:\\HELD.SCR");
      chmod(place.c_str(), 0755);
      _exit(write(results[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0
                                                                                             : 3);
    }
    ASSERT_GT(checker, 0);
    close(results[1]);
    std::string told(256, '\0');
    const ssize_t n = read(results[0], told.data(), told.size());
    close(results[0]);
    told.resize(n > 0 ? static_cast<size_t>(n) : 0);
    int status = 0;
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(told, "written;writable HELD.SCR;writable ;denied;writable ;denied;denied;");
  }
}

}  // namespace
}  // namespace platform
