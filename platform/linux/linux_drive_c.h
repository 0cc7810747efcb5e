// Drive C: on Linux: a directory, held open wherever it is moved, whose DOS names are matched to
// its entries without regard to case. The entries of each directory are kept in a listing that
// change notifications keep up to date, or, on a file system whose changes may come from
// elsewhere, that its time stamps tell stale. A script goes only in place of a regular file that
// the effective user owns, with one link: it is written into a new file beside that name, which
// its close puts in place whole, or not at all.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_handles.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_signals.h"
#include "platform/platform.h"

namespace platform {

class LinuxDriveC {
 public:
  // A script written beside its name: the file open is new, and its close puts it at the name in
  // place of the file there, unless a write into it failed or a termination request came first.
  struct Replacement {
    int directory = -1;  // of the name: drive C:'s own, or one owned (the target of a link)
    bool ownsDirectory = false;
    std::string folder;     // the name's folder, relative to directory: "" or ending in "/"
    std::string entry;      // the name in its folder
    std::string matched;    // the entry the DOS name matched (the link's, for a link's target)
    std::string temporary;  // the new file's own name, relative to directory; "" while it has none
    bool replaces = false;  // a file is at the name
    mode_t mode = 0;        // the new file's
    bool failed = false;    // a write into the new file failed or fell short
    std::string listing;    // of the name's folder, by host directory; "" for none
  };
  // What stays known of a file open on a handle: its type, which never changes, and its position,
  // which only the reads and writes through the handle move. The fd is closed by whoever closes
  // the handle, through close() for a file of drive C:.
  struct OpenFile {
    int fd = -1;
    bool isCharDevice = false;
    int64_t position = 0;
    std::optional<Replacement> replacement;
  };
  using Handles = HandleTable<OpenFile>;

  // The files opened go into handles, the failures into errors; a wait for another writer's
  // lock or for a pipe to take bytes ends at a termination request that signals tells of. Without
  // notifiedOfChanges, the listings are checked by the directories' time stamps.
  LinuxDriveC(const std::string& directory, bool notifiedOfChanges, Handles& handles,
              LinuxErrors& errors, const LinuxSignals& signals);
  LinuxDriveC(const LinuxDriveC&) = delete;
  LinuxDriveC& operator=(const LinuxDriveC&) = delete;

  DosResult<Handle> openFile(const std::string& path, Access access);
  DosResult<Handle> createFile(const std::string& path);
  OutputOpening openForOutput(const std::string& path);
  DosResult<Handle> openHostFile(const std::string& hostPath);
  // The entry that a script of the path would replace, "" when there is none.
  DosResult<std::string> checkOutputFile(const std::string& path);
  // The names of a directory's entries, from its listing, brought up to date first.
  DosResult<std::vector<std::string>> listDirectory(const std::string& dosPath);
  // Reads the open handle's file; when nothing can be read yet, waitForFile(fd) waits, and a
  // false from it (a termination request) ends the read with nothing.
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> into,
                               const std::function<bool(int fd)>& waitForFile);
  // Writes to the open handle's file; an empty run cuts it at the current position, where a
  // script's new file always ends.
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> run);
  // The entry that the DOS name of a script open on the handle matched; "" for any other file.
  std::string hostName(Handle handle) const;
  // Closes a file taken from the handles: a script's new file goes in place of its name first,
  // unless it is to be abandoned (see Replacement). Abandoning closes it and removes any name it
  // was given.
  DosStatus close(OpenFile file);
  void abandon(OpenFile& file);

 private:
  // What tells one state of a directory from another.
  struct DirectoryStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool setGroupId = false;  // a new file takes the directory's group
    gid_t group = 0;
    bool operator==(const DirectoryStamp&) const = default;
  };
  // The names of a directory's entries, compared with a to z folded to upper case: one flat
  // table of 12-byte slots, probed in turn from the slot of a name's folded hash and at most
  // three quarters full, so that a name is found, or found missing, in a few slots of one or
  // two cache lines. A name of up to 12 bytes, as every DOS name is, is held in its slot; a
  // longer one in a list beside, its slot holding '/' (which no entry's name holds) and its
  // place in the list.
  class Entries {
   public:
    // A name joins once, whoever reports it.
    void insert(std::string_view name);
    void erase(std::string_view name);
    // The entry a DOS name (upper case) stands for: the one of exactly that name, else the one
    // of its lower-case form, else the first, in byte order, of those that differ only in case;
    // none when there is none. Valid until the next change.
    std::optional<std::string_view> match(std::string_view dosName) const;
    std::vector<std::string> names() const;

   private:
    using Slot = std::array<char, 12>;  // an empty one begins with a zero byte
    std::string_view nameOf(const Slot& slot) const;
    size_t home(std::string_view name) const;
    size_t homeOf(const Slot& slot) const;
    size_t next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
    void grow();

    std::vector<Slot> slots_;  // a power of two of them, or none
    unsigned shift_ = 64;      // of a hash, to the place of its home slot
    size_t count_ = 0;
    std::vector<std::string> long_;  // the names longer than a slot; "" where one left
    std::vector<uint32_t> freeLong_;
  };
  // The entries of a directory as last read, kept so that a name is matched without reading
  // the directory again. A watched listing takes the changes as they are notified; one without
  // a watch (on a file system whose changes may come from elsewhere) is checked by the
  // directory's time stamps.
  struct DirectoryListing {
    int watch = -1;        // the change notification on the directory
    bool current = false;  // watched, with every change notified so far applied
    // The effective user may make files there: found since the listing was read, and kept
    // until a change to a watched directory itself (its mode, owner or ACL) is notified.
    bool writable = false;
    DirectoryStamp stamp;
    bool settled = false;  // read in a later clock tick than its stamp, or our creation is last
    std::chrono::steady_clock::time_point readAt;
    Entries entries;
  };
  using Listings = std::unordered_map<std::string, DirectoryListing>;  // by host directory
  // A DOS path as a path on the host: the entries that exist matched case-insensitively.
  struct HostPath {
    DosStatus status;
    std::string path;      // each part as the entry it matched; a last part matching none as given
    size_t nameStart = 0;  // where the last part begins in path
    Listings::value_type* listing = nullptr;  // of the directory that holds the last part
    bool exists = true;
    // The last part left for the open to find: taken as given from a watched listing without
    // its latest changes, or without any lookup where no listing is kept.
    bool trusted = false;
    bool changesTaken = false;  // the notified changes were applied for this lookup
  };
  // How far a lookup may go on what is known: fresh takes the notified changes first;
  // changesTaken takes the watched listings as they stand (they were just brought up to date);
  // openTells also leaves the last part as given to the open that follows, where that part
  // would win.
  enum class Lookup : uint8_t { fresh, changesTaken, openTells };

  // Names and listings (linux_drive_c_names.cpp).
  HostPath hostPath(const std::string& dosPath, Lookup lookup);
  std::optional<std::string> directEntry(const std::string& directory, std::string_view part);
  DosResult<Listings::value_type*> listingOf(const std::string& directory);
  DosStatus readListing(const std::string& directory, DirectoryListing& listing);
  int watchDirectory(int directoryFd);
  // An answer of the file system contradicted the listing: it is read again at the next lookup.
  static void markStale(DirectoryListing& listing);
  // Any failure to get or use the notifications: every listing is checked by its time stamps.
  void stopWatching();
  void takeChanges();
  void applyChange(const inotify_event& change);
  void noteCreated(Listings::value_type& kept, std::string_view name);
  DosResult<DirectoryStamp> directoryStamp(const std::string& directory);
  static DirectoryStamp stampOf(const struct statx& status);
  DosStatus unreachableDirectory(int error);  // path not found when it is missing

  // Files (linux_drive_c.cpp).
  // The open of a file that exists; where the lookup finds none, missing is what it found.
  DosResult<Handle> openFound(const std::string& path, Access access,
                              std::optional<HostPath>& missing);
  DosResult<Handle> create(const std::string& path, Lookup lookup);
  DosResult<Handle> create(const HostPath& host);
  static DirectoryListing* folderListing(const HostPath& host);  // null where none is kept
  void noteListing(Handle handle, const HostPath& host);
  // Opens a path in drive C:; when the descriptor table is full, the change notifications give
  // their descriptor up for it.
  int openInDriveC(const std::string& path, int flags);
  // The folder's listing, where one is kept, tells a script's new file what the folder gives it.
  DosResult<Handle> openHost(const std::string& path, int flags,
                             DirectoryListing* folder = nullptr);
  // The file that a script of the path replaces, checked on what was looked at: an own symbolic
  // link is followed through its own descriptor to a target checked on its descriptor.
  struct Target {
    Replacement place;
    struct stat status {};
    DirectoryListing* folder = nullptr;  // the listing of the name's folder, where one is kept
  };
  Replacement placeOf(const std::string& path) const;     // in drive C:'s directory
  static std::string folderOf(const Replacement& place);  // "." for the directory itself
  DosResult<Target> scriptTarget(const std::string& path, DirectoryListing* folder = nullptr);
  DosResult<Target> linkTarget(const std::string& path, const Target& link);
  // The effective user's right to make files in the folder of a script's place.
  DosStatus checkFolderWritable(const Target& target, bool changesTaken);
  // The new file of a script on the free handle, for the place of an existing file or of none.
  DosResult<Handle> openReplacement(Handle handle, Target target);
  DosStatus carryOver(int fd, const struct stat& replaced, mode_t madeWith,
                      const DirectoryListing* folder);
  std::optional<gid_t> newFileGroup(const DirectoryListing& folder) const;
  DosStatus setModeOf(int fd, mode_t mode, bool needed);
  int openNewFile(Replacement& place, mode_t mode);
  std::string temporaryName(const Replacement& place, int attempt) const;
  bool isOwnTemporary(std::string_view entry) const;
  int nameNewFile(int fd, int directory, const std::string& name);
  DosStatus putInPlace(OpenFile& file);
  DosStatus refuseUnlessOwnLink(const struct stat& status);
  DosStatus refuseUnlessOwnFile(const struct stat& status);

  Handles& handles_;
  LinuxErrors& errors_;
  const LinuxSignals& signals_;
  Descriptor directory_;  // the directory, or AT_FDCWD when it cannot be opened
  Listings listings_;
  bool mayWatch_ = true;
  Descriptor watchFd_;  // the change notifications, made with the first watch
  mode_t umaskAtStart_ = 0;
  // Whether a new file can be made without a name (O_TMPFILE) and named later through
  // /proc/self/fd: found at the first script.
  std::optional<bool> namesLater_;
  // Whether such a file is named through its own descriptor: found at the first naming.
  std::optional<bool> namesByDescriptor_;
  const uid_t effectiveUser_ = geteuid();  // the owner of every file a script goes into
  const gid_t effectiveGroup_ = getegid();
  const std::string process_ = std::to_string(getpid());  // in the names of new files
};

}  // namespace platform
