// Conventions of DOS and the PC BIOS that both sides of the platform interface follow: the file
// handles, the bell, the case folding of names, the extended errors of critical errors, and the
// character codes that mark keys without a character; and the output burst of the platforms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The handles DOS gives a process for its files; 0 to 4 are the standard handles.
inline constexpr Handle kFirstFileHandle = 5;
inline constexpr Handle kLastFileHandle = 19;

// The character that sounds the bell when it is written to the console.
inline constexpr uint8_t kBell = 7;

// What the platforms gather of standard output before it goes out, within a burst of output.
inline constexpr size_t kBurstLimit = 16384;

// DOS folds names and letters by ASCII alone: a to z become A to Z, every other byte stays.
constexpr char foldToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// DOS reports a critical error as the extended error 19 plus its critical-error code (0 to 12).
constexpr uint16_t criticalExtendedError(uint16_t criticalCode) {
  return static_cast<uint16_t>(19 + criticalCode);
}

// With the enhanced keyboard functions, characters 224 and 240 mark keys without a character;
// no typed character gives them.
constexpr bool marksKeyWithoutCharacter(uint8_t character) {
  return character == 224 || character == 240;
}

}  // namespace platform
