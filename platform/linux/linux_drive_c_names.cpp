// Drive C:'s names: DOS paths matched to the entries of its directories without regard to case,
// the listings kept of the directories, and the change notifications that keep them current.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_drive_c.h"

namespace platform {
namespace {

// A listing read is trusted for this long at most, so that a change by others which left the
// directory's time stamps as they were (one in the same clock tick as ours) is seen in the end.
constexpr auto kListingLifetime = std::chrono::seconds(1);
// File time stamps come from a clock that lags the system clock by up to one tick (10 ms at
// most), so a change can get the stamp of the change before it.
constexpr auto kClockTick = std::chrono::milliseconds(20);

// The changes a watched directory is notified of: its entries coming and going, and the
// directory itself moved, gone or given another mode (its set-group-ID bit is kept).
constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;

// The file systems whose changes all come through this kernel, so that the change notifications
// tell every one, by their type as fstatfs gives it. On any other (network and FUSE file
// systems, 9p and virtiofs) a change made elsewhere is never notified here. The magic numbers are
// 32 bits; f_type is a signed int on some 32-bit machines, so both are compared as 32 bits.
constexpr uint32_t kNotifyingFileSystems[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    TMPFS_MAGIC,
    RAMFS_MAGIC,
    F2FS_SUPER_MAGIC,
    OVERLAYFS_SUPER_MAGIC,
    REISERFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC,  // vfat
    EXFAT_SUPER_MAGIC,
    NILFS_SUPER_MAGIC,
    0x482b,      // hfsplus
    0x3153464a,  // jfs
    0x2fc12fc1,  // zfs
    0xca451a4e,  // bcachefs
    0x5346544e,  // ntfs
};

bool changesAllNotified(int directoryFd) {
  struct statfs status {};
  return systemCalls.fstatfs(directoryFd, &status) == 0 &&
         std::find(std::begin(kNotifyingFileSystems), std::end(kNotifyingFileSystems),
                   static_cast<uint32_t>(status.f_type)) != std::end(kNotifyingFileSystems);
}

// The mask and flags of a directory's stamps: the change time asked of the file system itself
// where it keeps a copy (network and FUSE file systems), so that changes made elsewhere show.
constexpr unsigned kStampMask =
    STATX_TYPE | STATX_MODE | STATX_GID | STATX_INO | STATX_MTIME | STATX_CTIME;
constexpr int kStampFlags = AT_STATX_FORCE_SYNC;

std::string lowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

constexpr size_t kSlotSize = 12;
using Slot = std::array<char, kSlotSize>;

// A slot's bytes as two words, the second of its last four bytes.
struct Words {
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const Words&) const = default;
};

Words wordsOf(const Slot& slot) {
  Words words;
  uint32_t last = 0;
  std::memcpy(&words.first, slot.data(), sizeof words.first);
  std::memcpy(&last, slot.data() + sizeof words.first, sizeof last);
  words.second = last;
  return words;
}

// A name of up to kSlotSize bytes in a slot, zero past its end.
Slot slotOf(std::string_view name) {
  Slot slot{};
  std::copy(name.begin(), name.end(), slot.begin());
  return slot;
}

// Eight bytes of a name from at, zero past its end.
uint64_t wordAt(std::string_view name, size_t at) {
  uint64_t word = 0;
  std::memcpy(&word, name.data() + at, std::min<size_t>(8, name.size() - at));
  return word;
}

// The eight bytes of a word with the letters from first to last given the other case, all at
// once: a byte's high bit is set in from when its low seven bits are first or more, in past when
// they are past last, and neither counts for a byte whose own high bit is set.
template <char kFirst, char kLast>
uint64_t otherCase(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const uint64_t low = word & ~kHigh;
  const uint64_t from = low + kOnes * (0x80 - kFirst);
  const uint64_t past = low + kOnes * (0x80 - kLast - 1);
  return word ^ ((from & ~past & ~word & kHigh) >> 2);
}
uint64_t foldWord(uint64_t word) { return otherCase<'a', 'z'>(word); }
Words folded(Words words) { return {foldWord(words.first), foldWord(words.second)}; }
Words lowered(Words words) {
  return {otherCase<'A', 'Z'>(words.first), otherCase<'A', 'Z'>(words.second)};
}

uint64_t mixed(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0xbf58476d1ce4e5b9;
  return hash ^ (hash >> 31);
}
constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15;
constexpr uint64_t kHashEnd = 0x94d049bb133111eb;  // the high bits of the product choose the slot

// The hash of a name held in its slot, and of a longer one; the two kinds never compare equal.
uint64_t foldedHash(Words words) {
  const Words fold = folded(words);
  return mixed(mixed(kHashSeed, fold.first), fold.second) * kHashEnd;
}
uint64_t foldedHash(std::string_view longName) {
  uint64_t hash = ~kHashSeed;
  for (size_t at = 0; at < longName.size(); at += 8)
    hash = mixed(hash, foldWord(wordAt(longName, at)));
  return hash * kHashEnd;
}

bool foldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); at += 8) {
    if (foldWord(wordAt(a, at)) != foldWord(wordAt(b, at))) return false;
  }
  return true;
}

// A file time stamp in nanoseconds since 1970.
int64_t stampNs(const statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct DirectoryCloser {
  void operator()(DIR* entries) const { systemCalls.closedir(entries); }
};

}  // namespace

void LinuxDriveC::Entries::insert(std::string_view name) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const Slot held = name.size() <= kSlotSize ? slotOf(name) : Slot{'/'};
  size_t at = held[0] != '/' ? homeOf(held) : home(name);
  for (; slots_[at][0] != 0; at = next(at)) {
    if (held[0] != '/' ? wordsOf(slots_[at]) == wordsOf(held) : nameOf(slots_[at]) == name) return;
  }
  slots_[at] = held;
  if (held[0] == '/') {
    uint32_t place = static_cast<uint32_t>(long_.size());
    if (freeLong_.empty()) {
      long_.emplace_back(name);
    } else {
      place = freeLong_.back();
      long_[place] = name;
      freeLong_.pop_back();
    }
    std::memcpy(slots_[at].data() + 4, &place, sizeof place);
  }
  ++count_;
}

// The slots after the one emptied that belong nearer their home move back into it, so that no
// name is ever past an empty slot from its home.
void LinuxDriveC::Entries::erase(std::string_view name) {
  if (slots_.empty()) return;
  const Slot held = name.size() <= kSlotSize ? slotOf(name) : Slot{'/'};
  size_t at = held[0] != '/' ? homeOf(held) : home(name);
  for (; slots_[at][0] != 0; at = next(at)) {
    if (held[0] != '/' ? wordsOf(slots_[at]) == wordsOf(held) : nameOf(slots_[at]) == name) break;
  }
  Slot& slot = slots_[at];
  if (slot[0] == 0) return;
  if (slot[0] == '/') {
    uint32_t place = 0;
    std::memcpy(&place, slot.data() + 4, sizeof place);
    long_[place] = std::string();
    freeLong_.push_back(place);
  }
  slot = Slot{};
  --count_;
  const size_t mask = slots_.size() - 1;
  size_t hole = at;
  for (size_t later = next(at); slots_[later][0] != 0; later = next(later)) {
    const size_t itsHome = homeOf(slots_[later]);
    if (((later - itsHome) & mask) >= ((later - hole) & mask)) {
      slots_[hole] = slots_[later];
      slots_[later] = Slot{};
      hole = later;
    }
  }
}

// A name held in its slot is compared a word at a time; a slot of a longer name never matches
// a shorter one, as its first byte is '/'.
std::optional<std::string_view> LinuxDriveC::Entries::match(std::string_view dosName) const {
  if (slots_.empty()) return std::nullopt;
  if (dosName.size() > kSlotSize) {
    std::optional<std::string_view> lowerMatch;
    std::optional<std::string_view> firstMatch;
    const std::string lower = lowerName(dosName);
    for (size_t at = home(dosName); slots_[at][0] != 0; at = next(at)) {
      if (slots_[at][0] != '/') continue;
      const std::string_view name = nameOf(slots_[at]);
      if (!foldedEqual(name, dosName)) continue;
      if (name == dosName) return name;
      if (name == lower) lowerMatch = name;
      if (!firstMatch || name < *firstMatch) firstMatch = name;
    }
    return lowerMatch ? lowerMatch : firstMatch;
  }
  const Words exact = wordsOf(slotOf(dosName));
  const Words fold = folded(exact);
  const Words lower = lowered(exact);
  const Slot* lowerMatch = nullptr;
  const Slot* firstMatch = nullptr;
  for (size_t at = home(dosName); slots_[at][0] != 0; at = next(at)) {
    const Slot& slot = slots_[at];
    const Words words = wordsOf(slot);
    if (folded(words) != fold) continue;
    if (words == exact) return nameOf(slot);
    if (words == lower) lowerMatch = &slot;
    if (firstMatch == nullptr || slot < *firstMatch) firstMatch = &slot;
  }
  if (lowerMatch != nullptr) return nameOf(*lowerMatch);
  if (firstMatch != nullptr) return nameOf(*firstMatch);
  return std::nullopt;
}

std::vector<std::string> LinuxDriveC::Entries::names() const {
  std::vector<std::string> all;
  all.reserve(count_);
  for (const Slot& slot : slots_) {
    if (slot[0] != 0) all.emplace_back(nameOf(slot));
  }
  return all;
}

std::string_view LinuxDriveC::Entries::nameOf(const Slot& slot) const {
  if (slot[0] != '/') return {slot.data(), ::strnlen(slot.data(), slot.size())};
  uint32_t place = 0;
  std::memcpy(&place, slot.data() + 4, sizeof place);
  return long_[place];
}

size_t LinuxDriveC::Entries::home(std::string_view name) const {
  const uint64_t hash =
      name.size() <= kSlotSize ? foldedHash(wordsOf(slotOf(name))) : foldedHash(name);
  return static_cast<size_t>(hash >> shift_);
}

size_t LinuxDriveC::Entries::homeOf(const Slot& slot) const {
  const uint64_t hash = slot[0] != '/' ? foldedHash(wordsOf(slot)) : foldedHash(nameOf(slot));
  return static_cast<size_t>(hash >> shift_);
}

// Twice the slots, each name moved to the first empty one from its new home.
void LinuxDriveC::Entries::grow() {
  std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
  old.swap(slots_);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
  for (const Slot& slot : old) {
    if (slot[0] == 0) continue;
    size_t at = homeOf(slot);
    while (slots_[at][0] != 0) at = next(at);
    slots_[at] = slot;
  }
}

LinuxDriveC::HostPath LinuxDriveC::hostPath(const std::string& dosPath, Lookup lookup) {
  bool changesTaken = lookup == Lookup::changesTaken;
  std::string_view rest(dosPath.c_str());  // a DOS path ends at its first zero byte
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') return {errors_.refuse(kPathNotFound, ENOENT), {}};
    rest.remove_prefix(2);
  }
  // The path grows by one matched part at a time; up to each part it is the directory that
  // holds the part.
  HostPath host{{}, "."};  // relative to drive C:
  while (!rest.empty()) {
    const size_t end = static_cast<size_t>(
        std::find_if(rest.begin(), rest.end(), [](char c) { return c == '\\' || c == '/'; }) -
        rest.begin());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty()) continue;
    // A directory on the path is missing.
    if (!host.exists) return {errors_.refuse(kPathNotFound, ENOENT), {}};
    // The last part as given, which wins over any other case, is left to the open to find
    // when no listing is kept or a watched one holds it; any other answer of a watched listing
    // waits for its changes. Without a listing, or with a watched one whose changes were lost,
    // the exact forms are looked up before the directory is read.
    const auto held = listings_.find(host.path);
    Listings::value_type* listing = held != listings_.end() ? &*held : nullptr;
    const bool watched = listing != nullptr && listing->second.watch >= 0;
    std::optional<std::string> entry;
    if (lookup == Lookup::openTells && rest.find_first_not_of("\\/") == std::string_view::npos) {
      std::optional<std::string_view> matched;
      if (watched && listing->second.current) matched = listing->second.entries.match(part);
      if (listing == nullptr || matched == part) {
        entry = part;
        host.trusted = true;
      }
    }
    if (watched && !entry && !changesTaken) {
      takeChanges();
      changesTaken = true;
    }
    const bool lookedDirectly =
        !entry && (listing == nullptr || (watched && !listing->second.current));
    if (lookedDirectly) entry = directEntry(host.path, part);
    if (!entry) {
      const DosResult<Listings::value_type*> read = listingOf(host.path);
      if (read.status == DosStatus::refused(kAccessDenied)) {
        // A directory that may be written but not read (a drop box): no listing is kept, and
        // the part is found by its exact forms alone.
        const auto unreadable = listings_.find(host.path);
        if (unreadable != listings_.end()) listings_.erase(unreadable);
        listing = nullptr;
        if (!lookedDirectly) entry = directEntry(host.path, part);
      } else if (!read.status.done()) {
        return {read.status, {}};
      } else {
        listing = read.value;
        if (const auto matched = listing->second.entries.match(part)) entry = std::string(*matched);
      }
    }
    host.exists = entry.has_value();
    host.listing = listing;
    host.path += '/';
    host.nameStart = host.path.size();
    host.path += entry ? std::string_view(*entry) : part;
  }
  host.changesTaken = changesTaken;
  return host;
}

DosResult<std::vector<std::string>> LinuxDriveC::listDirectory(const std::string& dosPath) {
  const HostPath host = hostPath(dosPath, Lookup::fresh);
  if (!host.status.done()) return {host.status};
  if (!host.exists) return {errors_.refuse(kPathNotFound, ENOENT)};
  takeChanges();
  const DosResult<Listings::value_type*> read = listingOf(host.path);
  if (!read.status.done()) return {read.status};
  return {{}, dosListing(read.value->second.entries.names())};
}

// The entry of a part's upper-case form (as DOS gives it), else of its lower-case form, found
// without a listing; none when neither exists.
std::optional<std::string> LinuxDriveC::directEntry(const std::string& directory,
                                                    std::string_view part) {
  const std::string forms[] = {std::string(part), lowerName(part)};
  for (const std::string& form : forms) {
    if (&form != forms && form == forms[0]) break;
    std::string path = directory;
    path += '/';
    path += form;
    struct stat status {};
    if (systemCalls.fstatat(directory_.get(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return form;
    if (errno != ENOENT) break;
  }
  return std::nullopt;
}

// The listing kept of a directory. A watched one is read again only when its notifications
// were lost. One without a watch is read again unless the directory is as it was then: same
// identity and time stamps, the listing settled and younger than kListingLifetime.
DosResult<LinuxDriveC::Listings::value_type*> LinuxDriveC::listingOf(const std::string& directory) {
  auto& kept = *listings_.try_emplace(directory).first;
  DirectoryListing& listing = kept.second;
  if (listing.watch >= 0) {
    if (listing.current) return {{}, &kept};
  } else {
    const auto now = std::chrono::steady_clock::now();
    const DosResult<DirectoryStamp> found = directoryStamp(directory);
    if (!found.status.done()) return {found.status};
    if (listing.stamp == found.value && listing.settled && now - listing.readAt < kListingLifetime)
      return {{}, &kept};
  }
  const DosStatus read = readListing(directory, listing);
  if (!read.done()) return {read};
  return {{}, &kept};
}

// A directory on a file system whose changes all come through this kernel is watched before it
// is read, so that no change made meanwhile goes unseen; any other is read with its stamps
// taken before, so that a change after them gets later ones.
DosStatus LinuxDriveC::readListing(const std::string& directory, DirectoryListing& listing) {
  Descriptor opened(openInDriveC(directory, O_RDONLY | O_DIRECTORY));
  if (opened.get() < 0) return unreachableDirectory(errno);
  const int fd = opened.get();
  listing.current = false;
  listing.writable = false;
  const int watch = mayWatch_ && changesAllNotified(fd) ? watchDirectory(fd) : -1;
  if (listing.watch >= 0 && watch != listing.watch && watchFd_.get() >= 0)
    systemCalls.inotify_rm_watch(watchFd_.get(), listing.watch);
  listing.watch = watch;
  const auto now = std::chrono::steady_clock::now();
  const int64_t settledBeforeNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch() - kClockTick)
          .count();
  struct statx stamp {};
  if (systemCalls.statx(fd, "", AT_EMPTY_PATH | kStampFlags, kStampMask, &stamp) != 0)
    return errors_.failWithErrno(errno);
  const std::unique_ptr<DIR, DirectoryCloser> entries(systemCalls.fdopendir(fd));
  if (entries == nullptr) return errors_.failWithErrno(errno);
  opened.release();
  listing.entries = Entries();
  try {
    while (const dirent* entry = systemCalls.readdir(entries.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") listing.entries.insert(name);
    }
  } catch (const std::bad_alloc&) {
    listing.entries = Entries();  // the memory back for what follows the failure
    listing.settled = false;
    throw;
  }
  listing.stamp = stampOf(stamp);
  if (watch >= 0) {
    listing.current = true;
    return {};
  }
  // Younger stamps may stay as they are through a change: such a listing serves this lookup
  // alone.
  listing.settled = std::max(listing.stamp.modifiedNs, listing.stamp.changedNs) < settledBeforeNs;
  listing.readAt = now;
  return {};
}

// The watch of the directory open on directoryFd, made with the first; -1 without one.
int LinuxDriveC::watchDirectory(int directoryFd) {
  if (watchFd_.get() < 0) watchFd_.reset(systemCalls.inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watchFd_.get() < 0) return -1;
  // The directory itself, wherever it is moved.
  const std::string watched = "/proc/self/fd/" + std::to_string(directoryFd);
  return systemCalls.inotify_add_watch(watchFd_.get(), watched.c_str(), kWatchedChanges);
}

void LinuxDriveC::markStale(DirectoryListing& listing) {
  listing.current = false;
  listing.settled = false;
}

void LinuxDriveC::stopWatching() {
  watchFd_.reset();
  mayWatch_ = false;
  for (auto& [directory, listing] : listings_) {
    listing.watch = -1;
    markStale(listing);
  }
}

// Applies the changes notified since the last look, without waiting for any.
void LinuxDriveC::takeChanges() {
  if (watchFd_.get() < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = systemCalls.read(watchFd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno != EAGAIN && errno != EINTR) stopWatching();
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto& change = *reinterpret_cast<const inotify_event*>(buffer + at);
      applyChange(change);
      at += static_cast<ssize_t>(sizeof(inotify_event) + change.len);
    }
    // A read that left room for one more change of the longest name took all there were.
    if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
  }
}

void LinuxDriveC::applyChange(const inotify_event& change) {
  if (change.mask & IN_Q_OVERFLOW) {  // changes were lost: every listing is read again
    for (auto& [directory, listing] : listings_) listing.current = false;
    return;
  }
  // A folder's right to make files in it depends on the folders above it too: a change to any
  // watched directory itself has every right asked again.
  if ((change.mask & IN_ATTRIB) != 0 && change.len == 0) {
    for (auto& [directory, listing] : listings_) listing.writable = false;
  }
  for (auto& kept : listings_) {
    DirectoryListing& listing = kept.second;
    if (listing.watch != change.wd) continue;
    if (change.mask & IN_IGNORED) listing.watch = -1;  // the directory is gone
    // Moved or gone, the directory may no longer be the one of its path; given another mode,
    // its stamp is taken again.
    if (change.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) listing.current = false;
    if ((change.mask & IN_ATTRIB) != 0 && change.len == 0) listing.current = false;
    if (change.len == 0 || !listing.current) continue;
    // The new files of our own replacements come and go without a place in the listing: no DOS
    // name reaches theirs.
    const std::string_view name(change.name);
    if (isOwnTemporary(name)) continue;
    if (change.mask & (IN_CREATE | IN_MOVED_TO)) listing.entries.insert(name);
    if (change.mask & (IN_DELETE | IN_MOVED_FROM)) listing.entries.erase(name);
    if (change.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
      // A directory on the path replaced: the listing kept of it is of another directory.
      std::string path = kept.first;
      path += '/';
      path += name;
      const auto below = listings_.find(path);
      if (below != listings_.end()) below->second.current = false;
    }
  }
}

// Our own new entry joins the listing; one without a watch takes the stamps our change left.
void LinuxDriveC::noteCreated(Listings::value_type& kept, std::string_view name) {
  DirectoryListing& listing = kept.second;
  if (listing.watch >= 0) {
    if (listing.current) listing.entries.insert(name);
    return;
  }
  const DosResult<DirectoryStamp> stamp = directoryStamp(kept.first);
  if (!stamp.status.done()) {
    listing.settled = false;  // read again at the next lookup
    return;
  }
  listing.entries.insert(name);
  listing.stamp = stamp.value;
  listing.settled = true;
}

// Path not found when the directory is missing or is no directory.
DosResult<LinuxDriveC::DirectoryStamp> LinuxDriveC::directoryStamp(const std::string& directory) {
  struct statx status {};
  if (systemCalls.statx(directory_.get(), directory.c_str(), kStampFlags, kStampMask, &status) != 0)
    return {unreachableDirectory(errno)};
  if (!S_ISDIR(status.stx_mode)) return {errors_.refuse(kPathNotFound, ENOTDIR)};
  return {{}, stampOf(status)};
}

LinuxDriveC::DirectoryStamp LinuxDriveC::stampOf(const struct statx& status) {
  return {makedev(status.stx_dev_major, status.stx_dev_minor),
          status.stx_ino,
          stampNs(status.stx_mtime),
          stampNs(status.stx_ctime),
          (status.stx_mode & S_ISGID) != 0,
          status.stx_gid};
}

DosStatus LinuxDriveC::unreachableDirectory(int error) {
  return error == ENOENT || error == ENOTDIR ? errors_.refuse(kPathNotFound, error)
                                             : errors_.failWithErrno(error);
}

}  // namespace platform
