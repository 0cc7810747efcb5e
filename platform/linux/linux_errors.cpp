#include "platform/linux/linux_errors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "platform/linux/linux_calls.h"

namespace platform {
namespace {

// How an errno becomes a DOS refusal or critical error. The extended error of a refusal is its
// code unless given; that of a critical error is 19 plus its code, as DOS reports it.
struct ErrnoMapping {
  int error;
  DosStatus status;
  uint16_t extendedError = 0;
};
constexpr auto kRefused = DosStatus::Kind::refused;
constexpr auto kCritical = DosStatus::Kind::critical;
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, {kRefused, kFileNotFound}},
    {ENOTDIR, {kRefused, kPathNotFound}},
    {ENAMETOOLONG, {kRefused, kPathNotFound}},
    {ELOOP, {kRefused, kPathNotFound}},
    {EACCES, {kRefused, kAccessDenied}},
    {EPERM, {kRefused, kAccessDenied}},
    {EISDIR, {kRefused, kAccessDenied}},
    {EEXIST, {kRefused, kAccessDenied}},
    {EBADF, {kRefused, kAccessDenied}},                       // a handle used against its access
    {ETXTBSY, {kRefused, kAccessDenied}, kSharingViolation},  // a program running from it
    {EMFILE, {kRefused, kTooManyOpenFiles}},
    {ENFILE, {kRefused, kTooManyOpenFiles}},
    {ENOSPC, {kRefused, kAccessDenied}, kCannotMakeEntry},
    {EDQUOT, {kRefused, kAccessDenied}, kCannotMakeEntry},
    {EROFS, {kCritical, kWriteProtected}},
    {ENXIO, {kCritical, kDriveNotReady, true}},  // a FIFO with nobody at the other end
};
constexpr DosStatus kOtherErrno{kCritical, kGeneralFailure};

}  // namespace

DosStatus LinuxErrors::refuse(uint16_t code, int error, uint16_t extended) {
  reasonError_ = error;
  return extended_.refuse(code, extended);
}

DosStatus LinuxErrors::refuseFor(std::string reason) {
  reason_ = std::move(reason);
  reasonError_ = 0;
  return extended_.refuse(kAccessDenied);
}

const std::string& LinuxErrors::failureReason() const {
  if (reasonError_ != 0) reason_ = std::strerror(reasonError_);
  return reason_;
}

DosStatus LinuxErrors::failWithErrno(int error, int fd) {
  const auto mapping = std::find_if(std::begin(kErrnoMappings), std::end(kErrnoMappings),
                                    [&](const ErrnoMapping& m) { return m.error == error; });
  if (mapping != std::end(kErrnoMappings) && mapping->status.kind == kRefused) {
    return refuse(mapping->status.code, error, mapping->extendedError);
  }
  reasonError_ = error;
  const uint16_t code =
      mapping != std::end(kErrnoMappings) ? mapping->status.code : kOtherErrno.code;
  return extended_.critical(code, isCharDevice(fd));
}

bool isCharDevice(int fd) {
  struct stat status {};
  return fd >= 0 && systemCalls.fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace platform
