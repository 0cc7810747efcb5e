// How the Linux layer records a call that did not complete: the errno of the host as a DOS
// refusal or critical error, kept as the extended error, with the host's words for it as the
// failure's reason. The platform owns one; each room records its failures through it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_handles.h"
#include "platform/platform.h"

namespace platform {

class LinuxErrors {
 public:
  // A refusal with its DOS code, the words of errno error as its reason; the extended error is
  // the code unless one is given.
  DosStatus refuse(uint16_t code, int error, uint16_t extended = 0);
  // Access denied, for a reason of the program's own (a file the scripts may not go into).
  DosStatus refuseFor(std::string reason);
  // The DOS refusal or critical error that errno error stands for; a critical error on fd is
  // on a character device when fd is one.
  DosStatus failWithErrno(int error, int fd = -1);

  uint16_t extendedError() const { return extended_.code(); }
  // The words of the errno are looked up when they are asked for, not at every refusal: most
  // refusals (a name not found) are answered by the program without them.
  const std::string& failureReason() const;

 private:
  ExtendedError extended_;
  int reasonError_ = 0;         // the errno whose words are the reason; 0 for reason_ as it is
  mutable std::string reason_;  // of the last refused or abandoned call
};

// Whether fd is open on a character device.
bool isCharDevice(int fd);

}  // namespace platform
