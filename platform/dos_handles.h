// What every platform keeps as DOS does for a process: the handle table and the extended error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/conventions.h"
#include "platform/platform.h"

namespace platform {

// The 20 handles of a process, each with what the platform keeps of it while it is open. Handles
// 0 to 4 are the standard ones; a file opened gets the lowest free handle from 5 to 19.
template <typename Entry>
class HandleTable {
 public:
  // The lowest file handle not in use; none when all are, which DOS refuses with "too many open
  // files".
  std::optional<Handle> freeHandle() const {
    for (Handle handle = kFirstFileHandle; handle <= kLastFileHandle; ++handle) {
      if (!entries_[handle]) return handle;
    }
    return std::nullopt;
  }
  // A free handle put to use.
  Entry& open(Handle handle, Entry entry) { return entries_.at(handle).emplace(std::move(entry)); }
  // The entry of an open handle; nullptr for a handle not open or out of range.
  Entry* find(Handle handle) {
    return handle < entries_.size() && entries_[handle] ? &*entries_[handle] : nullptr;
  }
  const Entry* find(Handle handle) const {
    return handle < entries_.size() && entries_[handle] ? &*entries_[handle] : nullptr;
  }
  // The handle made free; its entry, none when it was not open.
  std::optional<Entry> close(Handle handle) {
    if (find(handle) == nullptr) return std::nullopt;
    std::optional<Entry> entry = std::move(entries_[handle]);
    entries_[handle].reset();
    return entry;
  }
  // Each open handle of a file, lowest first.
  template <typename Visit>
  void forEachFile(Visit visit) {
    for (Handle handle = kFirstFileHandle; handle <= kLastFileHandle; ++handle) {
      if (entries_[handle]) visit(handle, *entries_[handle]);
    }
  }

 private:
  std::array<std::optional<Entry>, kLastFileHandle + 1> entries_{};
};

// The extended error (DOS 59h): the code of the last refused call, or of the last critical
// error as DOS numbers those.
class ExtendedError {
 public:
  // A refusal with its DOS error code; the extended error is its own code unless one is given.
  DosStatus refuse(uint16_t code, uint16_t extended = 0) {
    code_ = extended != 0 ? extended : code;
    return DosStatus::refused(code);
  }
  DosStatus critical(uint16_t code, bool onCharDevice = false) {
    code_ = criticalExtendedError(code);
    return DosStatus::critical(code, onCharDevice);
  }
  // A refusal or critical error as it was found; the extended error is the one given, or else
  // DOS's own for it.
  DosStatus report(const DosStatus& status, uint16_t extended = 0) {
    code_ = extended != 0                              ? extended
            : status.kind == DosStatus::Kind::critical ? criticalExtendedError(status.code)
                                                       : status.code;
    return status;
  }
  uint16_t code() const { return code_; }

 private:
  uint16_t code_ = 0;
};

}  // namespace platform
