// The machine a run believes it is on: the DOS version, the memory DOS grants the program, the
// current drive and the keyboard's enhanced functions. The hosts run as the defaults say; the
// tests' fake sets others.
#pragma once

#include <cstdint>

namespace platform {

struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
  uint16_t word() const { return static_cast<uint16_t>(major * 256 + minor); }
};

struct DosMachine {
  DosVersion version;
  uint32_t grantedMemory = 65536;  // bytes above the start of the data area
  uint8_t currentDrive = 2;        // 0 is A:, 2 is C:
  bool enhancedKeyboard = true;
};

}  // namespace platform
